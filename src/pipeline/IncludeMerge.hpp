// An include line's file, as the include stage puts it in place of the line: converted by a trial
// of its own into a temporary file, then read back as UTF-8 into the next stage.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "convert/Report.hpp"
#include "pipeline/A2LReport.hpp"
#include "platform/Piece.hpp"
#include "platform/Services.hpp"

namespace ravelkin::convert {
struct AttemptCodePage;
}

namespace ravelkin::platform {
class Error;
class SpillFile;
class SpillRoom;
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
// With `room`, an include for which the temporary directory takes no temporary file, or not all
// of its text, is converted into spill files instead (see platform::SpillFile: beside the target,
// else in memory up to the room's budget), its attempts and lines as if the temporary file had
// taken it. Only where none of them can hold its text, or without a room where the temporary
// file cannot, is it left out for want of room: `report->lost` then says so.
// An include whose file is there but cannot be opened or converted for want of the system's
// resources (open files, memory; see platform::forWantOfResources) is lost alike.
// With `convertFrom`, that file is converted in place of `includePath` (which the report still
// names); with `staged`, the bytes that spill file holds are, and `convertFrom` (else
// `includePath`) names them. Pieces are at most `pieceSize` bytes. The bytes the conversion reads
// are told to `services.progress` (its read(), under `includePath`), its progress is not.
bool mergeIncludeFile(const std::string& includePath, text::TextSink& output,
                      const platform::Services& services, IncludeReport* report,
                      CodePageList codePages, const std::string* convertFrom = nullptr,
                      std::size_t pieceSize = platform::kPieceSize,
                      platform::SpillRoom* room = nullptr, platform::SpillFile* staged = nullptr);

// `source` decoded with `codePage`, in the UTF-8 file form, as convert::convertFile writes it, in
// a spill file of `room`: beside the target, else (where the file there takes no more) in memory
// up to the room's budget. Throws what decoding `source` throws, and a TargetError where neither
// can hold the text.
std::unique_ptr<platform::SpillFile> convertIntoSpill(const std::string& source,
                                                      const convert::AttemptCodePage& codePage,
                                                      const platform::SysCalls& sys,
                                                      platform::SpillRoom& room,
                                                      std::size_t pieceSize);

// An include line whose name no file can have (see IncludeMerger::drop): `why` as its one
// diagnostic line, and in `report` the include under `shown`, not merged.
void dropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report = nullptr);

}  // namespace ravelkin::pipeline
