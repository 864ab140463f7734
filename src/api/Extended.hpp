// The bodies behind the extended calls of the public header (options and reports): the C
// boundary, which checks the arguments, reads the options and catches every exception, so that
// none leaves these functions. What they warn about and report is made in Warnings.hpp,
// DoubtfulReading.hpp and ReportWriter.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravelkin/ravelkin.h"

namespace ravelkin::api {

ravelkin_bool convert(const char* sourceFile, const char* targetFile,
                      const ravelkin_options* options, ravelkin_report* report) noexcept;
ravelkin_bool convertA2L(const char* baseFile, const char* sourceFile, const char* targetFile,
                         const ravelkin_options* options, ravelkin_report* report) noexcept;
ravelkin_bool cleanFile(const char* sourceFile, const char* targetFile,
                        const ravelkin_options* options, ravelkin_report* report) noexcept;
ravelkin_bool convertBuffer(const void* data, std::size_t size, ravelkin_write_fn write,
                            void* writeUser, const ravelkin_options* options,
                            ravelkin_report* report) noexcept;
ravelkin_bool convertA2LBuffer(const char* baseFile, const void* data, std::size_t size,
                               ravelkin_write_fn write, void* writeUser,
                               const ravelkin_options* options, ravelkin_report* report) noexcept;
void reportRelease(ravelkin_report* report) noexcept;
std::int32_t codePageFromName(const char* name) noexcept;
const char* codePageName(std::int32_t codePage) noexcept;
const ravelkin_code_page_info* codePageAt(std::size_t index) noexcept;

}  // namespace ravelkin::api
