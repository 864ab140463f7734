// Text re-encoding: the code-page trial that rewrites a file of unknown encoding as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "codecs/Registry.hpp"
#include "convert/Report.hpp"
#include "pipeline/A2LReport.hpp"
#include "platform/Services.hpp"

namespace ravelkin {

// The code pages tried, in this order (the registry's trial entries, codecs/Registry.hpp): UTF-8
// (strict), GB18030, ISO-8859-1, EUC-CN, EUC-KR, EUC-TW, UTF-7, EUC-JP, ISO-2022-CN, US-ASCII,
// UTF-32LE, UTF-32BE, and 0: no fixed code page, the file's byte-order mark decides, else the
// system's ANSI code page.
inline constexpr std::array<std::int32_t, 13> CandidateCodePages = codecs::trialCodePages();

// The trial: every candidate in order until one succeeds. Returns true if one did.
bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report = nullptr,
                   CodePageList codePages = CandidateCodePages);

// The A2L conversion in one pass: each candidate of the trial decodes `sourceFile` and streams
// its text through the include merge and the clean-up to `targetFile`, which is written once, by
// the first candidate that reads the whole source (see pipeline/A2LPipeline.hpp for the stages).
// Returns true whenever that first stage succeeded; nothing in the second stage (merge, clean-up,
// writing) changes it. A second-stage error costs one diagnostic line and leaves the target as
// the first stage alone makes it (`rewritten` false in the report).
// With `targetAlias`, the target is a stand-in for that file (a dry run writing elsewhere): an
// include that names it reads what the first stage makes of the source, as it would if the call
// wrote there.
// With `allOrNothing` (the extension API's option; never for the export), a second-stage error
// writes nothing instead: the target stays as it was and the result is false, the error's line
// in the report's secondStageError.
bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report = nullptr, CodePageList codePages = CandidateCodePages,
                       const std::string* targetAlias = nullptr, bool allOrNothing = false);

}  // namespace ravelkin
