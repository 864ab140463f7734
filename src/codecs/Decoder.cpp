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
  void decode(std::string_view bytes, bool last, std::string& out) override {
    const unsigned char* s = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::size_t start = 0;
    if (carryLength_ > 0) {
      // Complete the sequence that the previous piece ended inside.
      unsigned char seq[4];
      std::memcpy(seq, carry_.data(), carryLength_);
      const std::size_t need = sequenceLength(carry_[0]);
      const std::size_t take = std::min(need - carryLength_, n);
      if (take > 0) std::memcpy(seq + carryLength_, s, take);
      const std::size_t have = carryLength_ + take;
      const Utf8Scan scan = scanUtf8Short(seq, have);
      if (scan.pos < have) {
        if (!scan.truncated || last) throw illFormed(offset_, scan.truncated);
        std::memcpy(carry_.data(), seq, have);
        carryLength_ = have;
        return;
      }
      out.append(reinterpret_cast<const char*>(seq), have);
      offset_ += have;
      carryLength_ = 0;
      start = take;
    }
    const std::size_t rest = n - start;
    const Utf8Scan scan = scanUtf8(s + start, rest);
    if (scan.pos < rest) {
      if (!scan.truncated || last) throw illFormed(offset_ + scan.pos, scan.truncated);
      carryLength_ = rest - scan.pos;  // at most 3: a truncated sequence lacks at least one byte
      std::memcpy(carry_.data(), s + start + scan.pos, carryLength_);
    }
    out.append(bytes.data() + start, scan.pos);
    offset_ += scan.pos;
  }

  // Well-formed UTF-8 is its own decoding: validate and hand back the bytes, uncopied.
  std::string_view decodeView(std::string_view bytes, bool last, std::string& scratch) override {
    std::optional<simd::LineBreaks> breaks;
    return decodeViewScanned(bytes, last, scratch, breaks);
  }

  // The validation and the line breaks in one pass. What may be cut off the text returned is the
  // start of a sequence (bytes of 80 or more, no break among them), so CR LF pairs that the whole
  // piece shows hold for the text returned; a CR just before such a tail makes the whole piece
  // look unpaired, which only costs a rewrite.
  std::string_view decodeViewScanned(std::string_view bytes, bool last, std::string& scratch,
                                     std::optional<simd::LineBreaks>& breaks) override {
    breaks.reset();
    if (carryLength_ > 0) return Decoder::decodeView(bytes, last, scratch);
    const simd::PieceScan piece = simd::scanPiece(bytes);
    const Utf8Scan scan = piece.utf8;
    breaks = piece.lines;
    if (scan.pos < bytes.size()) {
      if (!scan.truncated || last) throw illFormed(offset_ + scan.pos, scan.truncated);
      carryLength_ = bytes.size() - scan.pos;
      std::memcpy(carry_.data(), bytes.data() + scan.pos, carryLength_);
    }
    offset_ += scan.pos;
    return bytes.substr(0, scan.pos);
  }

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

  // Runs of ASCII go to `out` as they are, found by the vector scan; the bytes between them, eight
  // at a time through the table without a branch, into a buffer that goes to `out` in one append
  // for many characters, until eight ASCII bytes in a row lead back to the scan.
  void decode(std::string_view bytes, bool, std::string& out) override {
    const unsigned char* s = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::array<char, 1024> buffer;
    while (i < n) {
      const std::size_t end = simd::ascii::skip(s, i, n);
      out.append(bytes.data() + i, end - i);
      i = end;
      char* p = buffer.data();
      char* const full = buffer.data() + buffer.size() - 8 * 3 - sizeof(ByteMapping);
      while (n - i >= 8 && p < full) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ULL) == 0) break;
        for (std::size_t k = 0; k < 8; ++k) p = put(p, s[i + k]);
        i += 8;
      }
      // The last few bytes only into a buffer with room for them: a full one goes out first.
      if (n - i < 8 && p < full)
        for (; i < n; ++i) p = put(p, s[i]);
      out.append(buffer.data(), static_cast<std::size_t>(p - buffer.data()));
    }
  }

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
  void decode(std::string_view bytes, bool last, std::string& out) override {
    const unsigned char* s = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    if (carryLength_ > 0) {
      while (carryLength_ < 4 && i < n) carry_[carryLength_++] = s[i++];
      if (carryLength_ == 4) {
        emit(carry_.data(), out);
        carryLength_ = 0;
      }
    }
    for (; n - i >= 4; i += 4) emit(s + i, out);
    while (i < n) carry_[carryLength_++] = s[i++];
    if (last && carryLength_ > 0) {
      out.append(kReplacement);
      carryLength_ = 0;
    }
  }

  std::string_view name() const noexcept override { return BigEndian ? "UTF-32BE" : "UTF-32LE"; }

 private:
  static void emit(const unsigned char* p, std::string& out) {
    const std::uint32_t v =
        BigEndian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                        (std::uint32_t{p[2]} << 8) | p[3]
                  : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                        (std::uint32_t{p[1]} << 8) | p[0];
    const char32_t cp = static_cast<char32_t>(v);
    if (v > 0x10FFFF || isSurrogate(cp)) out.append(kReplacement);
    else appendUtf8(out, cp);
  }

  std::array<unsigned char, 4> carry_{};
  std::size_t carryLength_ = 0;
};

template <bool BigEndian>
class Utf16Lenient final : public Decoder {
 public:
  void decode(std::string_view bytes, bool last, std::string& out) override {
    const unsigned char* s = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    if (hasOddByte_ && n > 0) {
      unit(oddByte_, s[0], out);
      hasOddByte_ = false;
      i = 1;
    }
    while (n - i >= 2) {
      if (high_ == 0 && n - i >= 8 && asciiUnits4(s + i)) {
        // Four ASCII characters at once: the common case in text files.
        constexpr std::size_t lo = BigEndian ? 1 : 0;
        const char four[4] = {static_cast<char>(s[i + lo]), static_cast<char>(s[i + 2 + lo]),
                              static_cast<char>(s[i + 4 + lo]), static_cast<char>(s[i + 6 + lo])};
        out.append(four, 4);
        i += 8;
        continue;
      }
      unit(s[i], s[i + 1], out);
      i += 2;
    }
    if (i < n) {
      oddByte_ = s[i];
      hasOddByte_ = true;
    }
    if (last) {
      // An unpaired high surrogate comes before a lone trailing byte; each is one U+FFFD.
      if (high_ != 0) out.append(kReplacement);
      if (hasOddByte_) out.append(kReplacement);
      high_ = 0;
      hasOddByte_ = false;
    }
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

  void unit(unsigned char b0, unsigned char b1, std::string& out) {
    const char32_t u = BigEndian ? static_cast<char32_t>((b0 << 8) | b1)
                                 : static_cast<char32_t>((b1 << 8) | b0);
    if (high_ != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
        return;
      }
      out.append(kReplacement);
      high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) high_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) out.append(kReplacement);
    else appendUtf8(out, u);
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

  void decode(std::string_view bytes, bool last, std::string& out) override {
    if (state_ == State::looking) {
      const std::size_t take = std::min(mark_.size() - held_, bytes.size());
      if (bytes.substr(0, take) != mark_.substr(held_, take)) {
        // Not the mark: what was held is text like the rest.
        state_ = State::passing;
        if (held_ > 0) decoder_->decode(mark_.substr(0, held_), false, out);
      } else {
        held_ += take;
        bytes.remove_prefix(take);
        if (held_ == mark_.size()) {
          state_ = State::skipped;
        } else if (last) {
          // The input ended inside what could have been the mark: it was text.
          state_ = State::passing;
          decoder_->decode(mark_.substr(0, held_), true, out);
          return;
        } else {
          return;
        }
      }
    }
    decoder_->decode(bytes, last, out);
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
