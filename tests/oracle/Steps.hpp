// Steps of the conversion taken on their own, as tests call them: the library runs them only
// inside its passes (one attempt of the trial, the second stage, a temporary file's name, a file
// read whole).
#pragma once

#include <cstdint>
#include <string>

#include "units/uFileEncoding.hpp"

namespace ravelkin::oracle {

// One attempt: decodes `sourceFile` with `codePage` and writes `targetFile` in the UTF-8 file
// form. Returns true on success; on any failure sends one diagnostic line and returns false, the
// target left as it was.
bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report = nullptr);

// The second stage on its own: streams the target (read as UTF-8) through the include merge and
// the clean-up and replaces it with the result. Any error costs one diagnostic line and leaves
// the target as it was. ConvertToUtf8_A2L runs the same stages in its one pass. With
// `targetAlias`, an include of the file the target stands for reads the target; the report keeps
// the name the line gave.
void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report = nullptr,
                       CodePageList codePages = CandidateCodePages,
                       const std::string* targetAlias = nullptr);

// The path of a new, empty temporary file, created for the caller. Throws TempFileError.
std::string MakeTempFileName(const platform::Services& services);

// Reads a whole file into memory. Throws FileOpenError or FileReadError.
std::string readWholeFile(const std::string& path, const platform::SysCalls& sys);

}  // namespace ravelkin::oracle
