// Code-page decoders, in the Windows numbering of code pages (65001 = UTF-8).
//
// A decoder turns bytes of one code page into UTF-8, piece by piece, so that a file of any size
// can be decoded while it is read. A strict decoder throws EncodingError on the first byte
// sequence that is not valid; a lenient decoder never fails on the bytes themselves and puts one
// U+FFFD for every sequence it cannot map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "simd/Simd.hpp"

namespace ravelkin::codecs {

// Where a decoder hands its text run by run, in order, instead of collecting it in a string.
class TextOut {
 public:
  virtual void write(std::string_view text) = 0;
  // Room where the next text may be put in place, then handed on by wrote(); may be empty. Valid
  // until the next call.
  virtual std::span<char> room() noexcept { return {}; }
  // Hands on the first `size` bytes of room(), as write() would have.
  virtual void wrote(std::size_t size) { static_cast<void>(size); }

 protected:
  TextOut() = default;
  ~TextOut() = default;
  TextOut(const TextOut&) = default;
  TextOut& operator=(const TextOut&) = default;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the next piece of input and appends the UTF-8 text to `out`. Bytes of a sequence
  // that is incomplete at the end of a piece are kept for the next call; `last` marks the final
  // piece, after which an incomplete sequence is ill-formed. Pieces may have any size, including
  // zero. Throws EncodingError (strict decoders only).
  virtual void decode(std::string_view bytes, bool last, std::string& out) = 0;

  // Decodes like decode() and returns the UTF-8 text of this piece, which is either `scratch`
  // (cleared first) or, where the bytes are their own UTF-8, a part of `bytes` itself: valid
  // until the next call or until `bytes` or `scratch` change.
  virtual std::string_view decodeView(std::string_view bytes, bool last, std::string& scratch) {
    scratch.clear();
    decode(bytes, last, scratch);
    return scratch;
  }

  // Decodes like decodeView(). A decoder that looks at every byte of its output anyway (UTF-8,
  // whose output is its input) also classifies the line breaks of the returned text in that same
  // pass and sets `breaks`; otherwise `breaks` is left empty.
  virtual std::string_view decodeViewScanned(std::string_view bytes, bool last,
                                             std::string& scratch,
                                             std::optional<simd::LineBreaks>& breaks) {
    breaks.reset();
    return decodeView(bytes, last, scratch);
  }

  // The line breaks that the text of the next piece, `bytes`, will have (as decodeViewScanned
  // would classify them), where the decoder can tell them from the bytes before it decodes them
  // and decodeTo() can decode that piece; otherwise nothing, and the piece takes the other calls.
  virtual std::optional<simd::LineBreaks> breaksAhead(std::string_view bytes) const {
    static_cast<void>(bytes);
    return std::nullopt;
  }
  // Decodes the piece `bytes` for which breaksAhead() just gave breaks, as decode() would, and
  // hands the text to `out` in runs (some of them parts of `bytes`), so that it is copied once,
  // to where it goes. The text is never empty, and it starts and ends with the first and the last
  // byte of `bytes` where those are a CR or an LF.
  virtual void decodeTo(std::string_view bytes, bool last, TextOut& out) {
    std::string text;
    decode(bytes, last, text);
    out.write(text);
  }

  // The name of the encoding, as diagnostics print it ("UTF-8", "GB18030", ...).
  virtual std::string_view name() const noexcept = 0;

  // Whether the decoder skipped a byte-order mark at the start of its input (only those made
  // by makeDecoderSkippingOwnMark ever do).
  virtual bool skippedMark() const noexcept { return false; }
};

// Code pages with a fixed meaning here, in the Windows numbering.
inline constexpr std::int32_t kUtf8CodePage = 65001;
inline constexpr std::int32_t kUtf16LeCodePage = 1200;
inline constexpr std::int32_t kUtf16BeCodePage = 1201;

// The decoder for a code page of the registry (Registry.hpp) that has one: every entry but the
// byte-order-mark entry 0. UTF-8 (65001) is strict; every other code page is lenient. A decoder
// never skips a byte-order mark: that is the caller's business. Throws CodePageError, naming the
// code page, for a code page the registry has no decoder for.
std::unique_ptr<Decoder> makeDecoder(std::int32_t codePage);

// The byte-order mark of a UTF-16 or UTF-32 code page (FF FE for 1200, FE FF for 1201,
// FF FE 00 00 for 12000, 00 00 FE FF for 12001), as the registry has it; empty for every other
// code page.
std::string_view ownMarkOf(std::int32_t codePage) noexcept;

// makeDecoder, except that the decoder of a UTF-16 or UTF-32 code page skips a byte-order mark of
// exactly its own encoding (ownMarkOf) at the start of its input, however the pieces cut it;
// bytes that only begin like the mark are decoded as text. Other code pages: makeDecoder.
std::unique_ptr<Decoder> makeDecoderSkippingOwnMark(std::int32_t codePage);

// What a leading byte-order mark says, for the "no fixed code page" entry: EF BB BF gives strict
// UTF-8, FF FE lenient UTF-16 little-endian, FE FF lenient UTF-16 big-endian; no mark gives the
// system's ANSI code page, decoded leniently (by the system on Windows, whichever code page it is,
// 65001 included; on POSIX its stand-in Windows-1252 by this library's own decoder).
struct MarkDetection {
  std::unique_ptr<Decoder> decoder;
  std::size_t markLength;  // bytes to skip before decoding
};
// `head` is the start of the file: at least its first 3 bytes, or the whole file if shorter.
MarkDetection detectByMark(std::string_view head);

// The offset of the first byte of the first ill-formed sequence in `bytes` under RFC 3629
// (overlong forms, surrogates, values above U+10FFFF and truncated sequences are ill-formed), or
// bytes.size() if it is all well-formed.
std::size_t findInvalidUtf8(std::string_view bytes) noexcept;

}  // namespace ravelkin::codecs
