// Text re-encoding: the code-page trial that rewrites a file of unknown encoding as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

namespace text {
class TextSink;
}
namespace platform {
class Error;
}

// One attempt: decodes `sourceFile` with `codePage` and writes `targetFile` in the UTF-8 file
// form. Returns true on success; on any failure sends one diagnostic line and returns false, the
// target left as it was.
bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report = nullptr);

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

// The second stage on its own: streams the target (read as UTF-8) through the include merge and
// the clean-up and replaces it with the result. Any error costs one diagnostic line and leaves
// the target as it was. ConvertToUtf8_A2L does not call this: it runs the same stages in its one
// pass. With `targetAlias`, an include of the file the target stands for reads the target; the
// report keeps the name the line gave.
void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report = nullptr,
                       CodePageList codePages = CandidateCodePages,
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

// Converts the included file by its own trial into a fresh temporary file, then streams the text
// form from there to `output`. Returns true if the conversion succeeded. The temporary file is
// gone when this returns. Diagnostic lines: one per failed attempt, one if no temporary file can
// be had, one if the temporary file cannot be read back before any of it went on (it is then left
// out). Throws what `output` throws, and a read error of the temporary file once part of it went
// on.
// With `convertFrom`, that file is converted in place of `includePath` (which the report still
// names); pieces are at most `pieceSize` bytes.
bool MergeIncludeFile(const std::string& includePath, text::TextSink& output,
                      const platform::Services& services, IncludeReport* report = nullptr,
                      CodePageList codePages = CandidateCodePages,
                      const std::string* convertFrom = nullptr,
                      std::size_t pieceSize = std::size_t{1} << 20);

// An include line whose name no file can have (see pipeline::IncludeMerger::drop): `why` as its
// one diagnostic line, and in `report` the include under `shown`, not merged.
void DropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report = nullptr);

// The path of a new, empty temporary file, created for the caller. Throws TempFileError.
std::string MakeTempFileName(const platform::Services& services);

}  // namespace ravelkin
