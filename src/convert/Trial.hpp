// The trial: a file decoded with each code page of a list in turn and written in the UTF-8 file
// form, until one reads the whole file. The main file's conversion and each include's run it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/Report.hpp"
#include "platform/Services.hpp"

namespace ravelkin::platform {
class TempFile;
}
namespace ravelkin::text {
class TextSink;
}

namespace ravelkin::convert {

// Where a trial writes: the file `path`, or the temporary file `into` (whose path it is), which
// the writer is then told it writes (see platform::ReplacingFileWriter::writesInto).
struct TrialTarget {
  const std::string& path;
  const platform::TempFile* into = nullptr;
};

// One attempt: decodes `source` with `codePage` and writes `target`. Returns true on success; on
// any failure sends one diagnostic line and returns false, the target left as it was.
bool convertWithCodePage(const std::string& source, const TrialTarget& target,
                         std::int32_t codePage, const platform::Services& services,
                         ConversionReport* report = nullptr);

// Every code page of `codePages` in order until one succeeds; returns true if one did. Each
// failed attempt sends one diagnostic line. Once the target itself has failed, the remaining code
// pages fail untried with the same line; `targetFailed`, if given, then tells so.
bool runTrial(const std::string& source, const TrialTarget& target,
              const platform::Services& services, ConversionReport* report,
              CodePageList codePages, bool* targetFailed = nullptr);

// The trial over `bytes` in memory (`name` in messages), its winner's UTF-8 file form handed to
// `out` in pieces, then out.finish(). Each code page first decodes the bytes without handing
// anything on (a failed attempt sends its one diagnostic line, as over a file); the first that
// reads them whole decodes them once more, into `out`, which therefore takes the winner's text
// and nothing else. If that second pass fails (in practice only because `out` throws), `out` may
// have taken part of the text: its line is sent, and the remaining code pages fail untried with
// the same line, as for a target that failed. Returns true if a code page converted the bytes.
bool runTrialInMemory(std::string_view bytes, const std::string& name, text::TextSink& out,
                      const platform::Services& services, ConversionReport* report,
                      CodePageList codePages);

}  // namespace ravelkin::convert
