// Text re-encoding: the code-page trial that rewrites a file of unknown encoding as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Services.hpp"

namespace ravelkin {

// The code pages tried, in this order. The last entry, 0, is no fixed code page: the file's
// byte-order mark decides, else the system's ANSI code page.
inline constexpr std::array<std::int32_t, 13> CandidateCodePages = {
    65001,  // UTF-8, strict
    54936,  // GB18030
    28591,  // ISO-8859-1
    51936,  // EUC, simplified Chinese
    51949,  // EUC, Korean
    51950,  // EUC, traditional Chinese
    65000,  // UTF-7
    51932,  // EUC, Japanese
    50227,  // ISO-2022, simplified Chinese
    20127,  // US-ASCII
    12000,  // UTF-32, little-endian
    12001,  // UTF-32, big-endian
    0,      // byte-order mark, else the ANSI code page
};

namespace platform {
class StringList;
}

// What a conversion found out, for the extension API.
struct ConversionReport {
  std::int32_t codePage = -1;  // the winning code page, -1 if none won
  unsigned attempts = 0;       // code pages tried, the winner included
  std::uint64_t crlf = 0;      // line breaks of the winning decoding, by style
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  bool durable = false;        // the target was flushed to disk (it replaced a file's content)
};

// The code pages a trial goes through; the default is the table above.
using CodePageList = std::span<const std::int32_t>;

// What an A2L conversion found out about its includes, for the extension API.
struct IncludeReport {
  std::string path;            // the resolved path that was tried
  bool merged = false;         // converted and put in place of its include line
  ConversionReport conversion;
};
struct A2LReport {
  ConversionReport main;
  std::vector<IncludeReport> includes;
  std::array<std::size_t, 4> cleanup{};  // matches replaced per clean-up rule
  bool rewritten = false;      // the second stage wrote the merged, cleaned text
};

// One attempt: decodes `sourceFile` with `codePage` and writes `targetFile` in the UTF-8 file
// form. Returns true on success; on any failure sends one diagnostic line and returns false, the
// target left as it was.
// With `convertedText`, also hands over the text form written (when the attempt succeeds).
bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report = nullptr,
                             std::string* convertedText = nullptr);

// The trial: every candidate in order until one succeeds. Returns true if one did.
bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report = nullptr,
                   CodePageList codePages = CandidateCodePages,
                   std::string* convertedText = nullptr);

// The A2L conversion: the trial on `sourceFile`, then, if it succeeded, the second stage on the
// target. Returns true whenever the first stage succeeded; nothing in the second stage changes it.
// With `targetAlias`, the target is a stand-in for that file (a dry run writing elsewhere): an
// include that names it reads what the first stage wrote to the target, as it would if the call
// wrote there.
bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report = nullptr, CodePageList codePages = CandidateCodePages,
                       const std::string* targetAlias = nullptr);

// The second stage: reads the target back, puts the lines of every included file in place of its
// include line, applies the clean-up and writes the target again. Any error costs one diagnostic
// line and leaves the target as the first stage wrote it.
// `convertedText`, if given, is the text form the first stage wrote to the target; it is used
// instead of reading the target back.
// `targetAlias` as for ConvertToUtf8_A2L.
void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report = nullptr,
                       CodePageList codePages = CandidateCodePages,
                       std::string* convertedText = nullptr,
                       const std::string* targetAlias = nullptr);

// If `line` is an include line ("/include" in any letter case, followed later on the line by a
// name in double quotes), the name resolved against the directory of `baseFile`; else nothing.
std::optional<std::string> ParseIncludeLine(std::string_view line, std::string_view baseFile);

// A name that carries a drive (or, on POSIX, is absolute) unchanged, else the name joined to
// `baseDirectory`.
std::string ResolveIncludePath(std::string_view name, std::string_view baseDirectory);

// Joins a directory and a name with this platform's path rules; the empty path if the result
// does not fit the platform's limit.
std::string CombinePath(std::string_view directory, std::string_view name);

// Converts the included file through a fresh temporary file and appends its lines to `output`.
// Returns true if the conversion succeeded. The temporary file is gone when this returns.
bool MergeIncludeFile(const std::string& includePath, platform::StringList& output,
                      const platform::Services& services, IncludeReport* report = nullptr,
                      CodePageList codePages = CandidateCodePages);

// The path of a new, empty temporary file, created for the caller. Throws TempFileError.
std::string MakeTempFileName(const platform::Services& services);

}  // namespace ravelkin
