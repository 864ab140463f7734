// The bodies behind the exported C functions: argument handling and the C boundary. No C++
// exception leaves these functions.
#pragma once

#include "ravelkin/ravelkin.h"

namespace ravelkin::api {

ravelkin_bool convertToUtf8(const char* sourceFile, const char* targetFile) noexcept;
ravelkin_bool convert(const char* sourceFile, const char* targetFile,
                      const ravelkin_options* options, ravelkin_report* report) noexcept;

ravelkin_bool convertToUtf8A2L(const char* baseFile, const char* sourceFile,
                              const char* targetFile) noexcept;
ravelkin_bool convertA2L(const char* baseFile, const char* sourceFile, const char* targetFile,
                         const ravelkin_options* options, ravelkin_report* report) noexcept;

}  // namespace ravelkin::api
