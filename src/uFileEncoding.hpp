// Text re-encoding: the code-page trial that rewrites a file of unknown encoding as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// What a conversion found out, for the extension API.
struct ConversionReport {
  std::int32_t codePage = -1;  // the winning code page, -1 if none won
  unsigned attempts = 0;       // code pages tried, the winner included
};

// One attempt: decodes `sourceFile` with `codePage` and writes `targetFile` in the UTF-8 file
// form. Returns true on success; on any failure sends one diagnostic line and returns false, the
// target left as it was.
bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services);

// The trial: every candidate in order until one succeeds. Returns true if one did.
bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report = nullptr);

}  // namespace ravelkin
