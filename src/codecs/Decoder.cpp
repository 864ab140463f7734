// The decoders of the simple code pages: strict UTF-8, the one table-driven decoder of every
// single-byte code page (its tables in tables/SingleByte.hpp) and UTF-16/UTF-32, and the factory
// over every decoder, which the registry (Registry.hpp) leads to. The multi-byte legacy code pages
// have decoders of their own (Families.hpp); only the system's ANSI code page comes from the
// system (SystemAnsi.hpp).
#include "codecs/Decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "codecs/Families.hpp"
#include "codecs/Registry.hpp"
#include "codecs/SystemAnsi.hpp"
#include "codecs/Utf8Out.hpp"
#include "platform/AnsiCodePage.hpp"
#include "platform/Error.hpp"
#include "simd/Ascii.hpp"
#include "simd/Reference.hpp"
#include "simd/Simd.hpp"

namespace ravelkin::codecs {

using platform::Error;
using platform::ErrorKind;

namespace {

const unsigned char* bytesOf(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool isSurrogate(char32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDFFF; }

// ---------------------------------------------------------------------------------------------
// UTF-8 validation (RFC 3629).

using simd::Utf8Scan;

// The number of bytes of the sequence that lead byte `c` starts, or 0 if it starts none.
std::size_t sequenceLength(unsigned c) noexcept {
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (c < 0xF5) return 4;
  return 0;
}

// The few bytes of a sequence cut by a piece end: the scalar rules.
Utf8Scan scanUtf8Short(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const simd::reference::Run run = simd::reference::validateRun(s, i, n);
    if (run.bad) return {run.end, run.truncated};
    i = run.end;
  }
  return {n, false};
}

// A whole piece: the fastest path.
Utf8Scan scanUtf8(const unsigned char* s, std::size_t n) noexcept {
  return simd::scanPiece(std::string_view(reinterpret_cast<const char*>(s), n)).utf8;
}

class Utf8Strict final : public Decoder {
 public:
  // Well-formed UTF-8 is its own decoding: with an empty room the input is only checked and
  // handed back; the line breaks come from the same pass. What may be cut off the text is the
  // start of a sequence (bytes of 80 or more, no break among them), so CR LF pairs that the
  // bytes scanned show hold for the text; a CR just before such a tail makes them look
  // unpaired, which only costs a rewrite.
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const unsigned char* s = bytesOf(in);
    const std::size_t n = in.size();
    if (carryLength_ > 0) {
      // Complete the sequence that the previous piece ended inside.
      if (room.size() < 4) return {};
      unsigned char seq[4];
      std::memcpy(seq, carry_.data(), carryLength_);
      const std::size_t need = sequenceLength(carry_[0]);
      const std::size_t take = std::min(need - carryLength_, n);
      if (take > 0) std::memcpy(seq + carryLength_, s, take);
      const std::size_t have = carryLength_ + take;
      const Utf8Scan scan = scanUtf8Short(seq, have);
      if (scan.pos < have) {
        if (!scan.truncated) throw illFormed(offset_, false);
        std::memcpy(carry_.data(), seq, have);  // still cut: the whole piece was taken
        carryLength_ = have;
        return {take, 0, std::nullopt};
      }
      std::memcpy(room.data(), seq, have);
      offset_ += have;
      carryLength_ = 0;
      return {take, have, std::nullopt};
    }
    const bool copy = !room.empty();
    const std::size_t limit = copy ? std::min(n, room.size()) : n;
    const simd::PieceScan piece = simd::scanPiece(in.substr(0, limit));
    const Utf8Scan scan = piece.utf8;
    std::size_t read = limit;
    if (scan.pos < limit) {
      if (!scan.truncated) throw illFormed(offset_ + scan.pos, false);
      if (limit == n) {
        // At most 3 bytes: a truncated sequence lacks at least one.
        carryLength_ = n - scan.pos;
        std::memcpy(carry_.data(), s + scan.pos, carryLength_);
      } else {
        read = scan.pos;  // the room cut the sequence: it comes in the next call
      }
    }
    if (copy) std::memcpy(room.data(), in.data(), scan.pos);
    offset_ += scan.pos;
    return {read, scan.pos, piece.lines};
  }

  Finished finish(std::span<char>) override {
    if (carryLength_ > 0) throw illFormed(offset_, true);
    return {};
  }

  bool textIsInput() const noexcept override { return true; }
  std::string_view name() const noexcept override { return "UTF-8"; }

 private:
  static Error illFormed(std::size_t offset, bool truncated) {
    return Error(ErrorKind::EncodingError,
                 std::string(truncated ? "incomplete UTF-8 sequence at the end, byte offset "
                                       : "ill-formed UTF-8 sequence at byte offset ") +
                     std::to_string(offset));
  }

  std::array<unsigned char, 4> carry_{};
  std::size_t carryLength_ = 0;
  std::size_t offset_ = 0;  // stream offset of the first byte not yet decoded
};

// ---------------------------------------------------------------------------------------------
// Single-byte code pages: ASCII below 0x80, a table above (0: no character, one U+FFFD).

// The UTF-8 of one byte, in a 4-byte cell that is copied whole: the unused bytes land in room the
// next character overwrites.
struct ByteMapping {
  char bytes[3];
  unsigned char length;
};
static_assert(sizeof(ByteMapping) == 4);

class SingleByte final : public Decoder {
 public:
  SingleByte(const tables::HighBytes& highBytes, std::string_view name) : name_(name) {
    for (std::size_t b = 0; b < 0x80; ++b) table_[b] = {{static_cast<char>(b), 0, 0}, 1};
    for (std::size_t i = 0; i < highBytes.size(); ++i) {
      const char32_t cp = highBytes[i] == 0 ? 0xFFFD : highBytes[i];
      ByteMapping& m = table_[0x80 + i];
      if (cp < 0x800) {
        m = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
      } else {
        m = {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))},
             3};
      }
    }
  }

  // Runs of ASCII are copied as the vector scan finds them; the bytes between them go eight at a
  // time through the table without a branch, until eight ASCII bytes in a row lead back to the
  // scan. A byte is never cut: the table holds a character for each.
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const unsigned char* s = bytesOf(in);
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    std::size_t i = 0;
    std::size_t used = 0;
    // Eight cells of up to 3 bytes, the last one copied whole.
    constexpr std::size_t kEight = 7 * 3 + sizeof(ByteMapping);
    while (i < n) {
      if (s[i] < 0x80) {
        simd::ascii::copy(s, i, n, dst, used, size);
        if (i < n && s[i] < 0x80) break;  // the room is full
        continue;
      }
      while (n - i >= 8 && size - used >= kEight) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ULL) == 0) break;
        char* p = dst + used;
        for (std::size_t k = 0; k < 8; ++k) p = put(p, s[i + k]);
        used = static_cast<std::size_t>(p - dst);
        i += 8;
      }
      if (n - i < 8) {
        for (; i < n && size - used >= sizeof(ByteMapping); ++i)
          used = static_cast<std::size_t>(put(dst + used, s[i]) - dst);
        if (i < n) break;  // the room is full
      } else if (size - used < kEight) {
        break;
      }
    }
    return {i, used, std::nullopt};
  }

  Finished finish(std::span<char>) override { return {}; }

  std::string_view name() const noexcept override { return name_; }

 private:
  char* put(char* p, unsigned char b) const noexcept {
    const ByteMapping& m = table_[b];
    std::memcpy(p, &m, sizeof m);
    return p + m.length;
  }

  std::array<ByteMapping, 256> table_{};  // the UTF-8 of every byte
  std::string_view name_;
};

// ---------------------------------------------------------------------------------------------
// UTF-32 and UTF-16, lenient.

template <bool BigEndian>
class Utf32Lenient final : public Decoder {
 public:
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const unsigned char* s = bytesOf(in);
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    std::size_t i = 0;
    std::size_t used = 0;
    if (carryLength_ > 0) {
      if (size < 4) return {};
      while (carryLength_ < 4 && i < n) carry_[carryLength_++] = s[i++];
      if (carryLength_ == 4) {
        used += emit(carry_.data(), dst);
        carryLength_ = 0;
      }
    }
    for (; n - i >= 4 && size - used >= 4; i += 4) used += emit(s + i, dst + used);
    if (n - i < 4)
      while (i < n) carry_[carryLength_++] = s[i++];
    return {i, used, std::nullopt};
  }

  Finished finish(std::span<char>) override {
    const unsigned cut = carryLength_ > 0 ? 1 : 0;
    carryLength_ = 0;
    return {0, cut, true};
  }

  std::string_view name() const noexcept override { return BigEndian ? "UTF-32BE" : "UTF-32LE"; }

 private:
  static std::size_t emit(const unsigned char* p, char* dst) noexcept {
    const std::uint32_t v =
        BigEndian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                        (std::uint32_t{p[2]} << 8) | p[3]
                  : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                        (std::uint32_t{p[1]} << 8) | p[0];
    const char32_t cp = static_cast<char32_t>(v);
    if (v > 0x10FFFF || isSurrogate(cp)) return putReplacement(dst);
    return writeUtf8(dst, cp);
  }

  std::array<unsigned char, 4> carry_{};
  std::size_t carryLength_ = 0;
};

template <bool BigEndian>
class Utf16Lenient final : public Decoder {
 public:
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const unsigned char* s = bytesOf(in);
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    std::size_t i = 0;
    std::size_t used = 0;
    // A unit writes at most two characters (an unpaired high surrogate's U+FFFD, then its own).
    constexpr std::size_t kUnitRoom = 6;
    if (hasOddByte_ && n > 0) {
      if (size < kUnitRoom) return {};
      used += unit(oddByte_, s[0], dst);
      hasOddByte_ = false;
      i = 1;
    }
    while (n - i >= 2 && size - used >= kUnitRoom) {
      if (high_ == 0 && n - i >= 8 && asciiUnits4(s + i)) {
        // Four ASCII characters at once: the common case in text files.
        constexpr std::size_t lo = BigEndian ? 1 : 0;
        dst[used] = static_cast<char>(s[i + lo]);
        dst[used + 1] = static_cast<char>(s[i + 2 + lo]);
        dst[used + 2] = static_cast<char>(s[i + 4 + lo]);
        dst[used + 3] = static_cast<char>(s[i + 6 + lo]);
        used += 4;
        i += 8;
        continue;
      }
      used += unit(s[i], s[i + 1], dst + used);
      i += 2;
    }
    if (n - i == 1) {
      oddByte_ = s[i];
      hasOddByte_ = true;
      i = n;
    }
    return {i, used, std::nullopt};
  }

  // An unpaired high surrogate comes before a lone trailing byte; each is one U+FFFD.
  Finished finish(std::span<char>) override {
    const unsigned cut = (high_ != 0 ? 1u : 0u) + (hasOddByte_ ? 1u : 0u);
    high_ = 0;
    hasOddByte_ = false;
    return {0, cut, true};
  }

  std::string_view name() const noexcept override { return BigEndian ? "UTF-16BE" : "UTF-16LE"; }

 private:
  // Whether the 4 code units at `p` are all below 0x80.
  static bool asciiUnits4(const unsigned char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // In memory order the units are lo,hi pairs (little-endian) or hi,lo pairs (big-endian);
    // the mask has 0xFF over each high byte and 0x80 over each low byte.
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    constexpr std::uint64_t mask =
        (BigEndian == !hostLittle) ? 0xFF80FF80FF80FF80ULL : 0x80FF80FF80FF80FFULL;
    return (w & mask) == 0;
  }

  // Writes the characters that the unit b0 b1 completes at `dst`; returns the bytes written.
  std::size_t unit(unsigned char b0, unsigned char b1, char* dst) noexcept {
    const char32_t u = BigEndian ? static_cast<char32_t>((b0 << 8) | b1)
                                 : static_cast<char32_t>((b1 << 8) | b0);
    std::size_t used = 0;
    if (high_ != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        used = writeUtf8(dst, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
        return used;
      }
      used = putReplacement(dst);
      high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) high_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) used += putReplacement(dst + used);
    else used += writeUtf8(dst + used, u);
    return used;
  }

  char32_t high_ = 0;  // a high surrogate waiting for its low half, or 0
  unsigned char oddByte_ = 0;
  bool hasOddByte_ = false;
};

// ---------------------------------------------------------------------------------------------
// A decoder that skips its own byte-order mark. The first bytes are held until they either make
// up the whole mark, which is dropped, or part from it, and then go on to the decoder first.

class OwnMarkSkipping final : public Decoder {
 public:
  OwnMarkSkipping(std::unique_ptr<Decoder> decoder, std::string_view mark)
      : decoder_(std::move(decoder)), mark_(mark) {}

  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    std::size_t took = 0;
    std::size_t wrote = 0;
    if (state_ == State::looking) {
      const std::size_t take = std::min(mark_.size() - held_, in.size());
      if (in.substr(0, take) != mark_.substr(held_, take)) {
        // Not the mark: what was held is text like the rest (a few bytes, which any room of
        // kMinRoom takes).
        if (room.size() < kMinRoom) return {};
        state_ = State::passing;
        if (held_ > 0) wrote = decoder_->decodeSome(mark_.substr(0, held_), room).written;
      } else {
        held_ += take;
        if (held_ < mark_.size()) return {take, 0, std::nullopt};
        state_ = State::skipped;
        took = take;
      }
    }
    Decoded done = decoder_->decodeSome(in.substr(took), room.subspan(wrote));
    done.read += took;
    if (wrote > 0) {
      done.written += wrote;
      done.breaks.reset();
    }
    return done;
  }

  Finished finish(std::span<char> room) override {
    std::size_t wrote = 0;
    if (state_ == State::looking) {
      // The input ended inside what could have been the mark: it was text.
      state_ = State::passing;
      if (held_ > 0) wrote = decoder_->decodeSome(mark_.substr(0, held_), room).written;
    }
    Finished done = decoder_->finish(room.subspan(wrote));
    done.written += wrote;
    return done;
  }

  std::string_view name() const noexcept override { return decoder_->name(); }
  bool skippedMark() const noexcept override { return state_ == State::skipped; }

 private:
  enum class State { looking, passing, skipped };

  std::unique_ptr<Decoder> decoder_;
  std::string_view mark_;  // a static string
  std::size_t held_ = 0;   // bytes of the input so far, all equal to the mark's first ones
  State state_ = State::looking;
};

}  // namespace

std::optional<TextRun> PieceRuns::next(std::span<char> room) {
  while (!rest_.empty()) {
    // A decoder whose text is its input hands it back uncopied, but for a cut character.
    bool inRoom = !decoder_.textIsInput();
    Decoded done = decoder_.decodeSome(rest_, inRoom ? room : std::span<char>());
    if (!inRoom && done.read == 0 && done.written == 0) {
      inRoom = true;
      done = decoder_.decodeSome(rest_, room);
    }
    if (done.read == 0 && done.written == 0)
      throw Error(ErrorKind::InternalError, "a decoder took nothing from a room of " +
                                                std::to_string(room.size()) + " bytes");
    const std::string_view text =
        inRoom ? std::string_view(room.data(), done.written) : rest_.substr(0, done.written);
    rest_.remove_prefix(done.read);
    if (text.empty()) continue;
    // Breaks the decoder did not see on its way come from one scan of the text.
    if (wantBreaks_ && !done.breaks) done.breaks = simd::scanLines(text);
    if (!wantBreaks_) done.breaks.reset();
    return TextRun{text, done.breaks, inRoom};
  }
  while (last_ && !finished_) {
    const Finished done = decoder_.finish(room);
    finished_ = done.done;
    // The lenient rule for what the end cut, for every decoder: one U+FFFD each.
    std::size_t written = done.written;
    for (unsigned k = 0; k < done.cut; ++k) written += putReplacement(room.data() + written);
    if (written == 0) continue;
    const std::string_view text(room.data(), written);
    std::optional<simd::LineBreaks> breaks;
    if (wantBreaks_) breaks = simd::scanLines(text);
    return TextRun{text, breaks, true};
  }
  return std::nullopt;
}

void Decoder::decode(std::string_view bytes, bool last, std::string& out) {
  std::array<char, 16384> room;
  PieceRuns runs(*this, bytes, last, false);
  while (const std::optional<TextRun> run = runs.next(room)) out.append(run->text);
}

std::size_t findInvalidUtf8(std::string_view bytes) noexcept {
  return scanUtf8(bytesOf(bytes), bytes.size()).pos;
}

std::unique_ptr<Decoder> makeUtf8Decoder() { return std::make_unique<Utf8Strict>(); }
std::unique_ptr<Decoder> makeUtf32LeDecoder() { return std::make_unique<Utf32Lenient<false>>(); }
std::unique_ptr<Decoder> makeUtf32BeDecoder() { return std::make_unique<Utf32Lenient<true>>(); }
std::unique_ptr<Decoder> makeUtf16LeDecoder() { return std::make_unique<Utf16Lenient<false>>(); }
std::unique_ptr<Decoder> makeUtf16BeDecoder() { return std::make_unique<Utf16Lenient<true>>(); }

std::unique_ptr<Decoder> makeDecoder(std::int32_t codePage) {
  const CodePage* entry = findCodePage(codePage);
  if (entry != nullptr && entry->highBytes != nullptr)
    return std::make_unique<SingleByte>(*entry->highBytes, entry->name);
  if (entry != nullptr && entry->make != nullptr) return entry->make();
  throw Error(ErrorKind::CodePageError,
              "code page " + std::to_string(codePage) + " is not available");
}

std::string_view ownMarkOf(std::int32_t codePage) noexcept {
  const CodePage* entry = findCodePage(codePage);
  return entry != nullptr ? entry->ownMark : std::string_view();
}

std::unique_ptr<Decoder> makeDecoderSkippingOwnMark(std::int32_t codePage) {
  std::unique_ptr<Decoder> decoder = makeDecoder(codePage);
  const std::string_view mark = ownMarkOf(codePage);
  if (mark.empty()) return decoder;
  return std::make_unique<OwnMarkSkipping>(std::move(decoder), mark);
}

MarkDetection detectByMark(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return {makeDecoder(kUtf8CodePage), 3};
  if (head.substr(0, 2) == "\xFF\xFE") return {makeDecoder(kUtf16LeCodePage), 2};
  if (head.substr(0, 2) == "\xFE\xFF") return {makeDecoder(kUtf16BeCodePage), 2};
#if defined(_WIN32)
  return {makeSystemAnsiDecoder(), 0};
#else
  return {makeDecoder(platform::systemAnsiCodePage()), 0};
#endif
}

}  // namespace ravelkin::codecs
