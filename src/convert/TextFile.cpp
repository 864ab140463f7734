#include "convert/TextFile.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "codecs/Decoder.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/Piece.hpp"
#include "platform/ReadAhead.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "simd/Simd.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::convert {

using codecs::Decoder;
using codecs::MarkDetection;
using platform::Error;
using platform::ErrorKind;
using platform::FileReader;
using platform::Progress;
using platform::ReadAhead;
using platform::ReplacingFileWriter;
using platform::kPieceSize;
using platform::SpillFile;
using platform::SpillRoom;
using platform::SysCalls;
using platform::TempFile;

namespace {

// Turns decoded UTF-8 pieces into a text form and hands it on: every CR LF, lone CR and lone LF
// becomes CR LF, and a last line without a break gains one. Text with CR LF breaks only (the
// usual A2L file) is its own text form and goes on uncopied, also where a piece ends between the
// CR and the LF of a pair.
class TextFormBuilder {
 public:
  // The text form of `piece`, valid until the next call; `breaks`, if known, are those of
  // `piece`.
  std::string_view append(std::string_view piece, LineEndCounts* counts,
                          std::optional<simd::LineBreaks> breaks) {
    if (piece.empty()) return {};
    const Tail tail = std::exchange(tail_, Tail::none);
    bool owesLf = false;      // the raw CR that ended the last piece was a lone CR
    bool pairedLf = false;    // the piece starts with the LF of that CR, going out as it is
    if (piece.front() == '\n' && tail == Tail::crWritten) {
      // The CR, written as a break and counted as lone, was the first half of a CR LF.
      piece.remove_prefix(1);
      if (counts != nullptr) {
        --counts->cr;
        ++counts->crlf;
      }
      if (breaks) {
        breaks->startsWithLf = false;  // what follows it was classified after an LF, not a CR:
        --breaks->lineFeeds;           // a second LF there counted as unpaired, as it is now
      }
      if (piece.empty()) return {};
    } else if (piece.front() == '\n' && tail == Tail::crRaw) {
      pairedLf = true;
      if (counts != nullptr) ++counts->crlf;
    } else if (tail == Tail::crRaw) {
      owesLf = true;
      if (counts != nullptr) ++counts->cr;
    }
    lineOpen_ = piece.back() != '\r' && piece.back() != '\n';
    any_ = true;

    if (!owesLf) {
      if (breaks && breaks->paired && breaks->startsWithLf == pairedLf) {
        if (counts != nullptr) counts->crlf += breaks->lineFeeds - (pairedLf ? 1 : 0);
        if (breaks->endsInCr) tail_ = Tail::crRaw;  // its LF is owed unless the next piece has it
        return piece;
      }
      std::uint64_t pairs = 0;
      if (!breaks && !pairedLf && simd::onlyCrLfPairs(piece, &pairs)) {
        if (counts != nullptr) counts->crlf += pairs;
        return piece;
      }
    }
    char* const start = room(2 * piece.size() + 2);
    char* dst = start;
    if (owesLf || pairedLf) *dst++ = '\n';
    if (pairedLf) piece.remove_prefix(1);
    simd::FormedBreaks formed;
    dst = simd::writeTextForm(piece, dst, false, counts != nullptr ? &formed : nullptr);
    if (counts != nullptr) {
      counts->crlf += formed.crlf;
      counts->lf += formed.lf;
      counts->cr += formed.cr;
    }
    if (!piece.empty() && piece.back() == '\r') tail_ = Tail::crWritten;
    return {start, static_cast<std::size_t>(dst - start)};
  }
  // After the last piece: what closes the text, if anything: the LF of a CR that ended it (a
  // lone CR) or the break of an open last line.
  std::string_view close(LineEndCounts* counts) noexcept {
    if (std::exchange(tail_, Tail::none) == Tail::crRaw) {
      if (counts != nullptr) ++counts->cr;
      return "\n";
    }
    return std::exchange(lineOpen_, false) ? std::string_view("\r\n") : std::string_view();
  }
  bool any() const noexcept { return any_; }

  // Whether append() would hand on, unchanged, a non-empty piece that has the line breaks
  // `breaks`: it starts with an LF exactly where that completes the CR that ended the piece
  // before, as it was handed on.
  bool passesThrough(const simd::LineBreaks& breaks) const noexcept {
    return breaks.paired && breaks.startsWithLf == (tail_ == Tail::crRaw);
  }
  // What append() keeps and counts for such a piece, ending with `back`, that went on by other
  // means.
  void passedThrough(char back, const simd::LineBreaks& breaks,
                     LineEndCounts* counts) noexcept {
    // Every LF is one of a pair, the first one too where it completes the CR before.
    if (counts != nullptr) counts->crlf += breaks.lineFeeds;
    lineOpen_ = back != '\r' && back != '\n';
    any_ = true;
    tail_ = breaks.endsInCr ? Tail::crRaw : Tail::none;
  }

 private:
  // How the last piece ended.
  enum class Tail {
    none,
    crWritten,  // with a CR, already written as a break
    crRaw,      // with a CR handed on as it is: the first half of a pair, or a lone CR
  };

  char* room(std::size_t size) {
    if (size > capacity_) {
      out_ = std::make_unique_for_overwrite<char[]>(size);
      capacity_ = size;
    }
    return out_.get();
  }

  std::unique_ptr<char[]> out_;
  std::size_t capacity_ = 0;
  Tail tail_ = Tail::none;
  bool lineOpen_ = false;  // the last piece ended inside a line
  bool any_ = false;       // some text was decoded
};

// The decoder of a code page other than 0; none for 0.
std::unique_ptr<Decoder> fixedDecoder(AttemptCodePage attempt) {
  if (attempt.codePage == kDetectByMark) return nullptr;
  return attempt.skipOwnMark ? codecs::makeDecoderSkippingOwnMark(attempt.codePage)
                             : codecs::makeDecoder(attempt.codePage);
}

// The file to decode, opened; a failure to open it is a SourceError.
FileReader openSource(const std::string& path, const SysCalls& sys) {
  try {
    return FileReader(path, sys);
  } catch (const Error& e) {
    throw platform::SourceError(e);
  }
}

// Counts the U+FFFD characters (EF BF BD) of a text handed over in runs that may end anywhere.
class ReplacementCounter {
 public:
  void feed(std::string_view text) noexcept {
    static constexpr char kBytes[] = "\xEF\xBF\xBD";
    std::size_t at = 0;
    // A character begun at the end of the run before.
    while (matched_ > 0 && at < text.size()) {
      if (text[at] != kBytes[matched_]) {
        matched_ = 0;
        break;
      }
      ++at;
      if (++matched_ == 3) {
        ++count_;
        matched_ = 0;
        break;
      }
    }
    while (at < text.size()) {
      const void* found = std::memchr(text.data() + at, '\xEF', text.size() - at);
      if (found == nullptr) return;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      std::size_t n = 1;
      while (n < 3 && at + n < text.size() && text[at + n] == kBytes[n]) ++n;
      if (n == 3) {
        ++count_;
      } else if (at + n == text.size()) {
        matched_ = n;
        return;
      }
      at += n;
    }
  }
  std::uint64_t count() const noexcept { return count_; }

 private:
  std::uint64_t count_ = 0;
  std::size_t matched_ = 0;  // bytes of EF BF BD that ended the last run
};

// A room for text that does not go straight into the writer: big enough for the text of most
// pieces in one run; its pages are touched only where text goes.
class ScratchRoom {
 public:
  std::span<char> room() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kSize);
    return {buffer_.get(), kSize};
  }

 private:
  static constexpr std::size_t kSize = 3 * kPieceSize + codecs::kMinRoom;
  std::unique_ptr<char[]> buffer_;
};

// The bytes an attempt decodes, a megabyte at a time: those of the file `path`, of a spill file,
// or of a buffer in memory, which are taken where they are.
class SourceChunks {
 public:
  // The file `path`, read into pages that are not zeroed (a small file would pay for clearing a
  // megabyte on every attempt); past the first 16 megabytes the next is read while one is
  // decoded, where the calls of `sys` allow it. Throws FileOpenError.
  SourceChunks(const std::string& path, const SysCalls& sys) {
    reader_.emplace(openSource(path, sys));
    chunks_.emplace(
        [this](char* buffer, std::size_t size) { return reader_->read(buffer, size); }, kPieceSize,
        platform::backgroundIo(sys), 16);
  }
  // The bytes the spill file `in` holds, from their start.
  SourceChunks(SpillFile& in, const SysCalls& sys) {
    in.rewind();
    chunks_.emplace([&in](char* buffer, std::size_t size) { return in.read(buffer, size); },
                    kPieceSize, platform::backgroundIo(sys), 16);
  }
  explicit SourceChunks(std::string_view bytes) noexcept : bytes_(bytes) {}
  SourceChunks(const SourceChunks&) = delete;
  SourceChunks& operator=(const SourceChunks&) = delete;

  // The next chunk, as ReadAhead::next gives it: one shorter than kPieceSize is the last.
  std::string_view next() {
    if (chunks_) return chunks_->next();
    const std::string_view chunk = bytes_.substr(0, kPieceSize);
    bytes_.remove_prefix(chunk.size());
    return chunk;
  }
  // The file's size when it was opened (0 if it has none, and for a spill file), or the buffer's.
  std::size_t sizeHint() const noexcept { return reader_ ? reader_->sizeHint() : size_; }

 private:
  std::optional<FileReader> reader_;
  std::optional<ReadAhead> chunks_;  // after reader_, which it reads
  std::string_view bytes_;           // in memory: what is still to come
  std::size_t size_ = bytes_.size();
};

// Decodes the file `path` (or, with `inMemory`, those bytes, which messages and `progress` call
// `path`) with `codePage` (0: by mark) piece by piece and calls sink(textForm) with the text form
// of each piece (and the source's size, if it has one), then, if the last line is open, once more
// with the CR LF that closes it. Obtains the decoder before opening the file; the UTF-8 code page
// skips a leading mark, and so does a UTF-16 or UTF-32 one told to skip its own. With `lineEnds`,
// counts the breaks; with `progress`, reports the bytes read.
// With `straight`, the text is decoded into the writer's buffer where it has room, and a run of
// it that needs no rewriting stays there instead of going to `sink`, which must write into
// `straight` as it is. With `facts`, tells what else the decoding found.
// With `in`, its bytes are read from their start in place of the file's (`path` names them).
template <class Sink>
void decodeFile(const std::string& path, AttemptCodePage attempt, const SysCalls* sys,
                Sink&& sink, LineEndCounts* lineEnds = nullptr,
                Progress* progress = nullptr, ReplacingFileWriter* straight = nullptr,
                TextFacts* facts = nullptr, const std::string_view* inMemory = nullptr,
                SpillFile* in = nullptr) {
  const std::int32_t codePage = attempt.codePage;
  std::unique_ptr<Decoder> decoder = fixedDecoder(attempt);

  std::optional<SourceChunks> source;
  if (inMemory != nullptr) {
    source.emplace(*inMemory);
  } else if (in != nullptr) {
    source.emplace(*in, *sys);
  } else {
    source.emplace(path, *sys);
  }
  SourceChunks& chunks = *source;
  SourceChunks& reader = *source;
  std::string_view piece = chunks.next();
  std::size_t got = piece.size();
  std::string_view raw = piece;  // the piece as read, its mark included

  std::size_t markLength = 0;
  std::int32_t markCodePage = 0;
  if (!decoder) {
    MarkDetection detection = codecs::detectByMark(piece);
    decoder = std::move(detection.decoder);
    markLength = detection.markLength;
    if (markLength == kUtf8Mark.size()) {
      markCodePage = codecs::kUtf8CodePage;
    } else if (markLength > 0) {
      markCodePage = piece.front() == '\xFF' ? codecs::kUtf16LeCodePage : codecs::kUtf16BeCodePage;
    }
  } else if (codePage == codecs::kUtf8CodePage && piece.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    markLength = kUtf8Mark.size();
    markCodePage = codecs::kUtf8CodePage;
  }
  ReplacementCounter replacements;
  piece.remove_prefix(markLength);
  const bool contentAfterMark = !piece.empty();

  TextFormBuilder builder;
  ScratchRoom scratch;
  // Runs `body`, which decodes; its EncodingError names the file and the code page.
  auto decoding = [&](auto&& body) {
    try {
      body();
    } catch (const Error& e) {
      if (e.kind() != ErrorKind::EncodingError) throw;
      throw Error(e.kind(), "cannot decode \"" + path + "\" as " + std::string(decoder->name()) +
                                ": " + e.what() +
                                (markLength > 0 ? " (counted after the byte-order mark)" : ""));
    }
  };
  auto decode = [&](std::string_view bytes, bool last) {
    codecs::PieceRuns runs(*decoder, bytes, last, true);
    for (;;) {
      // Into the writer's buffer where it has the room, else into the scratch room.
      std::span<char> room;
      if (straight != nullptr) room = straight->room();
      const bool intoWriter = room.size() >= codecs::kMinRoom;
      if (!intoWriter) room = scratch.room();
      std::optional<codecs::TextRun> run;
      decoding([&] { run = runs.next(room); });
      if (!run) break;
      if (facts != nullptr) replacements.feed(run->text);
      const bool inWriter = intoWriter && run->inRoom;
      if (inWriter && run->breaks && builder.passesThrough(*run->breaks)) {
        builder.passedThrough(run->text.back(), *run->breaks, lineEnds);
        straight->wrote(run->text.size());
        continue;
      }
      const std::string_view textForm = builder.append(run->text, lineEnds, run->breaks);
      const std::less<const char*> before;
      if (inWriter && !textForm.empty() && !before(textForm.data(), room.data()) &&
          before(textForm.data(), room.data() + room.size())) {
        // The text form is the run itself, or the run but for an LF that completed the CR
        // before it: it is where it goes already.
        if (textForm.data() != room.data())
          std::memmove(room.data(), textForm.data(), textForm.size());
        straight->wrote(textForm.size());
      } else if (!textForm.empty()) {
        sink(textForm, reader.sizeHint());
      }
    }
    if (last && contentAfterMark && !builder.any() && codePage != codecs::kUtf8CodePage &&
        !decoder->skippedMark())
      throw Error(ErrorKind::EncodingError, "cannot decode \"" + path + "\" as " +
                                                std::string(decoder->name()) +
                                                ": no characters decoded");
    if (last) {
      const std::string_view closing = builder.close(lineEnds);
      if (!closing.empty()) sink(closing, reader.sizeHint());
    }
  };
  std::uint64_t done = got;
  for (;;) {
    const bool last = got < kPieceSize;
    decode(piece, last);
    if (progress != nullptr) {
      progress->read(path, codePage, done - raw.size(), raw, last);
      progress->advance(path, done, reader.sizeHint());
    }
    if (last) break;
    piece = chunks.next();
    raw = piece;
    got = piece.size();
    done += got;
    if (got == 0) {
      decode(piece, true);
      if (progress != nullptr) progress->read(path, codePage, done, {}, true);
      break;
    }
  }
  if (facts != nullptr) {
    facts->replacements = replacements.count();
    facts->markCodePage = decoder->skippedMark() ? codePage : markCodePage;
  }
}

}  // namespace

namespace {

// A sink for decodeFile that hands the text form on to `sink` in pieces of at most `pieceSize`.
auto inPieces(text::TextSink& sink, std::size_t pieceSize) {
  if (pieceSize == 0) pieceSize = kPieceSize;
  return [&sink, pieceSize](std::string_view textForm, std::size_t) {
    while (textForm.size() > pieceSize) {
      sink.write(textForm.substr(0, pieceSize));
      textForm.remove_prefix(pieceSize);
    }
    if (!textForm.empty()) sink.write(textForm);
  };
}

}  // namespace

void decodeFileTo(const std::string& path, AttemptCodePage codePage, const SysCalls& sys,
                  text::TextSink& sink, LineEndCounts* lineEnds, Progress* progress,
                  std::size_t pieceSize, TextFacts* facts, SpillFile* in) {
  decodeFile(path, codePage, &sys, inPieces(sink, pieceSize), lineEnds, progress, nullptr, facts,
             nullptr, in);
}

void decodeBytesTo(std::string_view bytes, const std::string& name, AttemptCodePage codePage,
                   text::TextSink& sink, LineEndCounts* lineEnds, Progress* progress,
                   std::size_t pieceSize) {
  decodeFile(name, codePage, nullptr, inPieces(sink, pieceSize), lineEnds, progress, nullptr,
             nullptr, &bytes);
}

void obtainDecoder(AttemptCodePage codePage) {
  if (codePage.codePage != kAutoCodePage) (void)fixedDecoder(codePage);
}

namespace {

detect::Detection detectChunks(SourceChunks& chunks) {
  detect::Detector detector(detect::registryCandidates());
  for (;;) {
    const std::string_view chunk = chunks.next();
    detector.feed(chunk);
    if (chunk.size() < kPieceSize || detector.done()) break;
  }
  return detector.finish();
}

std::optional<detect::Detection> detectStart(SourceChunks& chunks) {
  constexpr std::size_t kHead = detect::Detector::kHeadSize;
  detect::Detector detector(detect::registryCandidates());
  const std::string_view first = chunks.next();
  if (first.size() < kHead) {
    // The whole file (a chunk shorter than kPieceSize is the last).
    detector.feed(first);
    return detector.finish();
  }
  // The detector decides a mark and the zero bytes from these bytes alone, and nothing else.
  detector.feed(first.substr(0, kHead));
  if (detector.done()) return detector.finish();
  return std::nullopt;
}

}  // namespace

std::optional<detect::Detection> detectFileStart(const std::string& path, const SysCalls& sys,
                                                 SpillFile* in) {
  if (in != nullptr) {
    SourceChunks chunks(*in, sys);
    return detectStart(chunks);
  }
  SourceChunks chunks(path, sys);
  return detectStart(chunks);
}

std::optional<detect::Detection> detectBytesStart(std::string_view bytes) {
  SourceChunks chunks(bytes);
  return detectStart(chunks);
}

detect::Detection detectFileCodePage(const std::string& path, const SysCalls& sys,
                                     SpillFile* in) {
  if (in != nullptr) {
    SourceChunks chunks(*in, sys);
    return detectChunks(chunks);
  }
  SourceChunks chunks(path, sys);
  return detectChunks(chunks);
}

detect::Detection detectBytesCodePage(std::string_view bytes) {
  SourceChunks chunks(bytes);
  return detectChunks(chunks);
}

AttemptCodePage attemptOf(const detect::Detection& detection) noexcept {
  return {detection.codePage, detection.markLength > 0};
}

namespace {

// convertFile into `target`, which is the temporary file `into` if that is given.
WriteOutcome convertInto(const std::string& source, const std::string& target,
                         const TempFile* into, AttemptCodePage codePage, const SysCalls& sys,
                         LineEndCounts* lineEnds, Progress* progress, TextFacts* facts,
                         const platform::OutputForm& form, SpillFile* in) {
  SpillRoom room = SpillRoom::besideFile(target);
  ReplacingFileWriter writer(target, sys);
  writer.contentComesFrom(source);
  if (into != nullptr) writer.writesInto(*into);
  writer.spillInto(room);
  writeStart(writer, form);
  // The text of a code page other than UTF-8 is decoded straight into the writer's buffer, and
  // where it needs no rewriting it goes on from there.
  decodeFile(
      source, codePage, &sys,
      [&](std::string_view textForm, std::size_t) { writeInForm(writer, textForm, form); },
      lineEnds, progress, form.lfLineEnds ? nullptr : &writer, facts, nullptr, in);
  writer.commit();
  return {writer.synced()};
}

}  // namespace

void writeStart(ReplacingFileWriter& writer, const platform::OutputForm& form) {
  if (form.byteOrderMark) writer.write(kUtf8Mark);
}

void writeInForm(ReplacingFileWriter& writer, std::string_view textForm,
                 const platform::OutputForm& form) {
  if (!form.lfLineEnds) {
    writer.write(textForm);
    return;
  }
  // Every CR of a text form is the first half of a line's CR LF.
  while (!textForm.empty()) {
    const std::size_t cr = std::min(textForm.find('\r'), textForm.size());
    if (cr > 0) writer.write(textForm.substr(0, cr));
    textForm.remove_prefix(std::min(cr + 1, textForm.size()));
  }
}

WriteOutcome convertFile(const std::string& source, const std::string& target,
                         AttemptCodePage codePage, const SysCalls& sys,
                         LineEndCounts* lineEnds, Progress* progress, TextFacts* facts,
                         const platform::OutputForm& form, SpillFile* in) {
  return convertInto(source, target, nullptr, codePage, sys, lineEnds, progress, facts, form, in);
}

WriteOutcome convertFile(const std::string& source, const TempFile& target,
                         AttemptCodePage codePage, const SysCalls& sys,
                         LineEndCounts* lineEnds, Progress* progress, TextFacts* facts,
                         SpillFile* in) {
  return convertInto(source, target.path(), &target, codePage, sys, lineEnds, progress, facts,
                     {}, in);
}

}  // namespace ravelkin::convert
