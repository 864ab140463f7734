#include "convert/TextFile.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "codecs/Decoder.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/ReadAhead.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "simd/ByteScan.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::convert {

using codecs::Decoder;
using codecs::MarkDetection;
using codecs::TextOut;
using platform::Error;
using platform::ErrorKind;
using platform::FileReader;
using platform::Progress;
using platform::ReadAhead;
using platform::ReplacingFileWriter;
using platform::SpillFile;
using platform::SpillRoom;
using platform::SysCalls;
using platform::TempFile;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Turns decoded UTF-8 pieces into a text form and hands it on: every CR LF, lone CR and lone LF
// becomes CR LF, and a last line without a break gains one. Text with CR LF breaks only (the
// usual A2L file) is its own text form and goes on uncopied, also where a piece ends between the
// CR and the LF of a pair.
class TextFormBuilder {
 public:
  // The text form of `piece`, valid until the next call; `breaks`, if known, are those of
  // `piece`.
  std::string_view append(std::string_view piece, simd::LineEndCounts* counts,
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
    dst = simd::writeTextForm(piece, dst, false, counts);
    if (!piece.empty() && piece.back() == '\r') tail_ = Tail::crWritten;
    return {start, static_cast<std::size_t>(dst - start)};
  }
  // After the last piece: what closes the text, if anything: the LF of a CR that ended it (a
  // lone CR) or the break of an open last line.
  std::string_view close(simd::LineEndCounts* counts) noexcept {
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
                     simd::LineEndCounts* counts) noexcept {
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

// Decodes the file `path` with `codePage` (0: by mark) piece by piece and calls sink(textForm)
// with the text form of each piece (and the file's size, if it has one), then, if the last line
// is open, once more with the CR LF that closes it. Obtains the decoder before opening the file;
// the UTF-8 code page skips a leading mark, and so does a UTF-16 or UTF-32 one told to skip its
// own. With `lineEnds`, counts the breaks; with `progress`, reports the bytes read.
// With `straight`, a piece whose text needs no rewriting, and whose decoder can say so before
// decoding it (see Decoder::breaksAhead), is decoded straight into `straight` instead, which
// must lead where `sink` does.
// With `in`, its bytes are read from their start in place of the file's (`path` names them).
template <class Sink>
void decodeFile(const std::string& path, AttemptCodePage attempt, const SysCalls& sys,
                Sink&& sink, simd::LineEndCounts* lineEnds = nullptr,
                Progress* progress = nullptr, TextOut* straight = nullptr,
                SpillFile* in = nullptr) {
  const std::int32_t codePage = attempt.codePage;
  std::unique_ptr<Decoder> decoder = fixedDecoder(attempt);

  std::optional<FileReader> file;
  if (in != nullptr)
    in->rewind();
  else
    file.emplace(openSource(path, sys));
  const std::size_t sizeHint = file ? file->sizeHint() : 0;
  // A megabyte at a time, into pages that are not zeroed (a small file would pay for clearing a
  // megabyte on every attempt); past the first 16, the next is read while one is decoded.
  ReadAhead chunks(
      [&file, in](char* buffer, std::size_t size) {
        return file ? file->read(buffer, size) : in->read(buffer, size);
      },
      kChunk, platform::backgroundIo(sys), 16);
  std::string_view piece = chunks.next();
  std::size_t got = piece.size();
  std::string_view raw = piece;  // the piece as read, its mark included

  std::size_t markLength = 0;
  if (!decoder) {
    MarkDetection detection = codecs::detectByMark(piece);
    decoder = std::move(detection.decoder);
    markLength = detection.markLength;
  } else if (codePage == 65001 && piece.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    markLength = kUtf8Mark.size();
  }
  piece.remove_prefix(markLength);
  const bool contentAfterMark = !piece.empty();

  TextFormBuilder builder;
  std::string scratch;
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
    std::optional<simd::LineBreaks> ahead;
    if (straight != nullptr) ahead = decoder->breaksAhead(bytes);
    if (ahead && builder.passesThrough(*ahead)) {
      decoding([&] { decoder->decodeTo(bytes, last, *straight); });
      builder.passedThrough(bytes.back(), *ahead, lineEnds);
    } else {
      std::string_view decoded;
      std::optional<simd::LineBreaks> breaks;
      decoding([&] { decoded = decoder->decodeViewScanned(bytes, last, scratch, breaks); });
      const std::string_view textForm = builder.append(decoded, lineEnds, breaks);
      if (last && contentAfterMark && !builder.any() && codePage != 65001 &&
          !decoder->skippedMark())
        throw Error(ErrorKind::EncodingError, "cannot decode \"" + path + "\" as " +
                                                  std::string(decoder->name()) +
                                                  ": no characters decoded");
      sink(textForm, sizeHint);
    }
    if (last) {
      const std::string_view closing = builder.close(lineEnds);
      if (!closing.empty()) sink(closing, sizeHint);
    }
  };
  std::uint64_t done = got;
  for (;;) {
    const bool last = got < kChunk;
    decode(piece, last);
    if (progress != nullptr) {
      progress->read(path, codePage, done - raw.size(), raw, last);
      progress->advance(path, done, sizeHint);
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
}

}  // namespace

void decodeFileTo(const std::string& path, AttemptCodePage codePage, const SysCalls& sys,
                  text::TextSink& sink, simd::LineEndCounts* lineEnds, Progress* progress,
                  std::size_t pieceSize, SpillFile* in) {
  if (pieceSize == 0) pieceSize = kTextPieceSize;
  decodeFile(
      path, codePage, sys,
      [&](std::string_view textForm, std::size_t) {
        while (textForm.size() > pieceSize) {
          sink.write(textForm.substr(0, pieceSize));
          textForm.remove_prefix(pieceSize);
        }
        if (!textForm.empty()) sink.write(textForm);
      },
      lineEnds, progress, nullptr, in);
}

void obtainDecoder(AttemptCodePage codePage) { (void)fixedDecoder(codePage); }

namespace {

// convertFile into `target`, which is the temporary file `into` if that is given.
WriteOutcome convertInto(const std::string& source, const std::string& target,
                         const TempFile* into, AttemptCodePage codePage, const SysCalls& sys,
                         simd::LineEndCounts* lineEnds, Progress* progress, SpillFile* in) {
  SpillRoom room = SpillRoom::besideFile(target);
  ReplacingFileWriter writer(target, sys);
  writer.contentComesFrom(source);
  if (into != nullptr) writer.writesInto(*into);
  writer.spillInto(room);
  writer.write(kUtf8Mark);
  // Most of the text of a code page like GB18030 is ASCII: it goes from the piece read straight
  // into the writer's buffer.
  struct IntoWriter final : TextOut {
    explicit IntoWriter(ReplacingFileWriter& w) noexcept : writer(w) {}
    void write(std::string_view text) override { writer.write(text); }
    std::span<char> room() noexcept override { return writer.room(); }
    void wrote(std::size_t size) override { writer.wrote(size); }
    ReplacingFileWriter& writer;
  } straight(writer);
  decodeFile(
      source, codePage, sys,
      [&](std::string_view textForm, std::size_t) { writer.write(textForm); }, lineEnds,
      progress, &straight, in);
  writer.commit();
  return {writer.synced()};
}

}  // namespace

WriteOutcome convertFile(const std::string& source, const std::string& target,
                         AttemptCodePage codePage, const SysCalls& sys,
                         simd::LineEndCounts* lineEnds, Progress* progress, SpillFile* in) {
  return convertInto(source, target, nullptr, codePage, sys, lineEnds, progress, in);
}

WriteOutcome convertFile(const std::string& source, const TempFile& target,
                         AttemptCodePage codePage, const SysCalls& sys,
                         simd::LineEndCounts* lineEnds, Progress* progress, SpillFile* in) {
  return convertInto(source, target.path(), &target, codePage, sys, lineEnds, progress, in);
}

}  // namespace ravelkin::convert
