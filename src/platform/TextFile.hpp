// Loading a string list from a file in a given code page, and saving one in the UTF-8 file form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Services.hpp"
#include "platform/StringList.hpp"

namespace ravelkin::pipeline {
class TextSink;
}

namespace ravelkin::platform {

class TempFile;

// Code page 0: no fixed encoding, the byte-order mark decides (see detectByMark).
inline constexpr std::int32_t kDetectByMark = 0;

// Loads the lines of the file `path` decoded with `codePage`.
//  - For a code page other than 0 the decoder is obtained first (CodePageError if there is none);
//    only the UTF-8 code page skips a leading mark (EF BB BF, once); other code pages decode any
//    leading mark bytes as text.
//  - For code page 0 the mark decides, and is skipped.
//  - A lenient decoding of non-empty input that gives no characters at all is an EncodingError.
// Throws FileOpenError, FileReadError, CodePageError or EncodingError.
StringList loadStringList(const std::string& path, std::int32_t codePage, const SysCalls& sys);

// Writes the UTF-8 file form: EF BB BF, then the list's text form. The target is replaced only
// when the whole content is written (see ReplacingFileWriter). Throws FileOpenError or
// FileWriteError.
// With `mayFlush` false the new file is never flushed to disk before the rename (for replacing a
// file this very call wrote).
void saveStringList(const StringList& list, const std::string& path, const SysCalls& sys,
                    bool mayFlush = true);

// How a replacing write ended.
struct WriteOutcome {
  bool synced = false;  // the new content was flushed to disk before it replaced the target
};

// loadStringList followed by saveStringList, without holding the text: the file is decoded and
// written piece by piece. The target is replaced only when the whole source has been decoded and
// written; until the first megabyte of output nothing is created, so a small source that fails to
// decode never touches the target's directory.
// With `lineEnds`, counts the line breaks of the decoded text; with `progress`, reports the bytes
// read.
WriteOutcome convertFile(const std::string& source, const std::string& target,
                         std::int32_t codePage, const SysCalls& sys,
                         LineEndCounts* lineEnds = nullptr, Progress* progress = nullptr);
// convertFile into the temporary file `target` (its path()), which the writer is told it writes
// (see ReplacingFileWriter::writesInto).
WriteOutcome convertFile(const std::string& source, const TempFile& target,
                         std::int32_t codePage, const SysCalls& sys,
                         LineEndCounts* lineEnds = nullptr, Progress* progress = nullptr);

// The size of the pieces decodeFileTo hands on unless told otherwise.
inline constexpr std::size_t kTextPieceSize = std::size_t{1} << 20;

// Decodes the file `path` as loadStringList does and hands its text form to `sink` in pieces of
// at most `pieceSize` bytes (a piece may end anywhere, even inside a character or a CR LF). Does
// not finish the sink: the caller decides, once the whole file has decoded, what follows. Throws
// what loadStringList throws, and whatever the sink throws.
// With `lineEnds`, counts the line breaks; with `progress`, reports the bytes read.
void decodeFileTo(const std::string& path, std::int32_t codePage, const SysCalls& sys,
                  pipeline::TextSink& sink, LineEndCounts* lineEnds = nullptr,
                  Progress* progress = nullptr, std::size_t pieceSize = kTextPieceSize);

// The bytes EF BB BF.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace ravelkin::platform
