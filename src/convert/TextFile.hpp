// Reading a text file through a decoder, and writing one in the UTF-8 file form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "detect/Detector.hpp"
#include "convert/LineEndCounts.hpp"
#include "platform/Piece.hpp"
#include "platform/Services.hpp"

namespace ravelkin::platform {
class ReplacingFileWriter;
class SpillFile;
class TempFile;
}
namespace ravelkin::text {
class TextSink;
}

namespace ravelkin::convert {

// Code page 0: no fixed encoding, the byte-order mark decides (see detectByMark).
inline constexpr std::int32_t kDetectByMark = 0;
// The entry of a list of code pages that stands for the code page the content chooses (see
// detectFileCodePage); no code page has this number.
inline constexpr std::int32_t kAutoCodePage = -2;

// The code page an attempt reads with (0: by mark) and, with `skipOwnMark`, whether a UTF-16 or
// UTF-32 code page skips a byte-order mark of its own encoding at the start of the file (see
// makeDecoderSkippingOwnMark); without it, such a mark is read as a character.
// A bare code page stands for itself, reading any mark as a character.
struct AttemptCodePage {
  AttemptCodePage(std::int32_t page, bool skip = false) noexcept
      : codePage(page), skipOwnMark(skip) {}
  std::int32_t codePage;
  bool skipOwnMark;
};

// What the decoding of a file tells besides its line breaks.
struct TextFacts {
  // U+FFFD characters in the text: one for every sequence a lenient decoder could not map, and
  // any the file itself holds.
  std::uint64_t replacements = 0;
  // The code page whose byte-order mark was skipped at the start of the file (65001, 1200, 1201,
  // 12000 or 12001); 0 if none was.
  std::int32_t markCodePage = 0;
};

// How a replacing write ended.
struct WriteOutcome {
  bool synced = false;  // the new content was flushed to disk before it replaced the target
};

// Writes the start of a target in `form`: the mark EF BB BF, unless the form drops it.
void writeStart(platform::ReplacingFileWriter& writer, const platform::OutputForm& form);
// Writes a piece of a text form (every line followed by CR LF, no other CR) in `form`: as it is,
// or with every CR left out where the lines end with LF alone.
void writeInForm(platform::ReplacingFileWriter& writer, std::string_view textForm,
                 const platform::OutputForm& form);

// Rewrites `source` in the UTF-8 file form (EF BB BF, then its text form) as `target`, decoded
// as decodeFileTo decodes it and written piece by piece. The target is replaced only when the
// whole source has been decoded and written; until the first megabyte of output nothing is
// created, so a small source that fails to decode never touches the target's directory.
// With `lineEnds`, counts the line breaks of the decoded text; with `progress`, reports the bytes
// read; with `facts`, tells what else the decoding found. The target takes `form` (by default the
// UTF-8 file form). With `in`, the bytes it holds are read (see decodeFileTo) in place of the file
// `source`.
WriteOutcome convertFile(const std::string& source, const std::string& target,
                         AttemptCodePage codePage, const platform::SysCalls& sys,
                         LineEndCounts* lineEnds = nullptr,
                         platform::Progress* progress = nullptr, TextFacts* facts = nullptr,
                         const platform::OutputForm& form = {},
                         platform::SpillFile* in = nullptr);
// convertFile into the temporary file `target` (its path()), which the writer is told it writes
// (see ReplacingFileWriter::writesInto).
WriteOutcome convertFile(const std::string& source, const platform::TempFile& target,
                         AttemptCodePage codePage, const platform::SysCalls& sys,
                         LineEndCounts* lineEnds = nullptr,
                         platform::Progress* progress = nullptr, TextFacts* facts = nullptr,
                         platform::SpillFile* in = nullptr);

// Decodes the file `path` with `codePage` and hands its text form (every line followed by CR LF)
// to `sink` in pieces of at most `pieceSize` bytes (a piece may end anywhere, even inside a
// character or a CR LF).
//  - For a code page other than 0 the decoder is obtained first (CodePageError if there is none);
//    the UTF-8 code page skips a leading mark (EF BB BF, once), and so does a UTF-16 or UTF-32
//    code page with skipOwnMark (its own mark only); other code pages decode any leading mark
//    bytes as text.
//  - For code page 0 the mark decides, and is skipped.
//  - A lenient decoding of non-empty input that gives no characters at all is an EncodingError;
//    a file that is only a mark that is skipped is empty text.
// Does not finish the sink: the caller decides, once the whole file has decoded, what follows.
// Throws FileOpenError (a platform::SourceError if the file cannot be opened), FileReadError,
// CodePageError or EncodingError, and whatever the sink throws. With `lineEnds`, counts the line
// breaks; with `progress`, reports the bytes read; with `facts`, tells what else the decoding
// found. With `in`, the bytes it holds are read from their start (rewound) in place of the file's,
// which `path` then only names; its errors are its own TempFileErrors.
void decodeFileTo(const std::string& path, AttemptCodePage codePage, const platform::SysCalls& sys,
                  text::TextSink& sink, LineEndCounts* lineEnds = nullptr,
                  platform::Progress* progress = nullptr,
                  std::size_t pieceSize = platform::kPieceSize, TextFacts* facts = nullptr,
                  platform::SpillFile* in = nullptr);

// decodeFileTo over `bytes` in memory, which are read where they are (a megabyte at a time, as a
// file is read, never copied whole) and which messages and `progress` call `name`. Throws
// CodePageError or EncodingError, and whatever the sink throws.
void decodeBytesTo(std::string_view bytes, const std::string& name, AttemptCodePage codePage,
                   text::TextSink& sink, LineEndCounts* lineEnds = nullptr,
                   platform::Progress* progress = nullptr,
                   std::size_t pieceSize = platform::kPieceSize);

// The code page the detector chooses among the registry's candidates (detect::registryCandidates)
// for the file `path` (or, with `in`, the bytes that spill file holds), read once from its start
// a megabyte at a time until the detector is done; its memory is the detector's bounded sample,
// whatever the file's size.
// Throws FileOpenError (a platform::SourceError if the file cannot be opened) or FileReadError.
detect::Detection detectFileCodePage(const std::string& path, const platform::SysCalls& sys,
                                     platform::SpillFile* in = nullptr);
// detectFileCodePage over `bytes` in memory, read where they are.
detect::Detection detectBytesCodePage(std::string_view bytes);
// What detectFileCodePage would choose, where the start of the file decides it: a byte-order mark
// or the zero bytes of UTF-16 or UTF-32 in its first detect::Detector::kHeadSize bytes, or any
// choice for a file shorter than those, which is then read whole. Otherwise none: the choice
// depends on the rest (whether it is all well-formed UTF-8, and if not its scores). Reads the
// first megabyte at most. Throws as detectFileCodePage does.
std::optional<detect::Detection> detectFileStart(const std::string& path,
                                                 const platform::SysCalls& sys,
                                                 platform::SpillFile* in = nullptr);
// detectFileStart over `bytes` in memory.
std::optional<detect::Detection> detectBytesStart(std::string_view bytes);
// The attempt that reads a file as `detection` chose: its code page, skipping the byte-order
// mark it found (UTF-8 skips its own anyway; UTF-16 and UTF-32 skip theirs when told).
AttemptCodePage attemptOf(const detect::Detection& detection) noexcept;

// What decodeFileTo does with `codePage` before it opens the file: obtains the decoder (none for
// code page 0, whose mark decides, nor for kAutoCodePage, whose content does), throwing
// CodePageError where there is none.
void obtainDecoder(AttemptCodePage codePage);

// The bytes EF BB BF.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace ravelkin::convert
