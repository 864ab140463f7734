// An include line's file, as the include stage puts it in place of the line: converted by a trial
// of its own into a temporary file, then read back as UTF-8 into the next stage.
#pragma once

#include <cstddef>
#include <string>

#include "convert/Report.hpp"
#include "pipeline/A2LReport.hpp"
#include "platform/Services.hpp"

namespace ravelkin::platform {
class Error;
}

namespace ravelkin::text {
class TextSink;
}

namespace ravelkin::pipeline {

// Converts the included file by its own trial of `codePages` into a fresh temporary file, then
// streams the text form from there to `output`. Returns true if the conversion succeeded. The
// temporary file is gone when this returns. Diagnostic lines: one per failed attempt, one if no
// temporary file can be had, one if the temporary file cannot be read back before any of it went
// on (it is then left out). Throws what `output` throws, and a read error of the temporary file
// once part of it went on.
// With `convertFrom`, that file is converted in place of `includePath` (which the report still
// names); pieces are at most `pieceSize` bytes. The bytes the conversion reads are told to
// `services.progress` (its read(), under `includePath`), its progress is not.
bool mergeIncludeFile(const std::string& includePath, text::TextSink& output,
                      const platform::Services& services, IncludeReport* report,
                      CodePageList codePages, const std::string* convertFrom = nullptr,
                      std::size_t pieceSize = std::size_t{1} << 20);

// An include line whose name no file can have (see IncludeMerger::drop): `why` as its one
// diagnostic line, and in `report` the include under `shown`, not merged.
void dropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report = nullptr);

}  // namespace ravelkin::pipeline
