// Code-page decoders, in the Windows numbering of code pages (65001 = UTF-8).
//
// A decoder turns bytes of one code page into UTF-8, piece by piece, so that a file of any size
// can be decoded while it is read. A strict decoder throws EncodingError on the first byte
// sequence that is not valid; a lenient decoder never fails on the bytes themselves and puts one
// U+FFFD for every byte that starts no character and one for a character cut by the end.
//
// Every decoder has one way in, decodeSome(), in the shape of a streaming compressor's: from the
// caller's input into the caller's room, saying how much it read and wrote and, where it saw
// them, the line breaks of what it wrote; a character cut by the end of the input is kept for the
// next call, and finish() ends the input. Everything else is built once on top of it: the run by
// run loop over a piece (PieceRuns, which the conversion uses to decode straight into the
// writer's buffer or into its scratch room) and the string form (Decoder::decode).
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

// What one call of Decoder::decodeSome() did.
struct Decoded {
  std::size_t read = 0;     // bytes of the input taken, a character cut by its end included
  std::size_t written = 0;  // bytes of UTF-8 put at the start of the room
  // The line breaks of the text written (in the sense of simd::LineBreaks, for that text alone),
  // where the decoder saw them on its way (UTF-8, whose check scans them in the same pass);
  // otherwise none.
  std::optional<simd::LineBreaks> breaks;
};

// What one call of Decoder::finish() did.
struct Finished {
  std::size_t written = 0;  // bytes of UTF-8 put at the start of the room
  // Characters that the end of the input cut (a lenient decoder's), each of which the caller
  // puts as one U+FFFD after the text written; the decoder leaves room for them.
  unsigned cut = 0;
  bool done = true;  // false: more is held, call finish() again with new room
};

// Room enough for any decoder to move on: given at least this much, decodeSome() reads or writes
// something while input is left, and finish() writes something until it is done.
inline constexpr std::size_t kMinRoom = 2048;

class Decoder {
 public:
  virtual ~Decoder() = default;
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes from the start of `in` into the start of `room` until the input is used up or the
  // room cannot take the next character; the bytes of a character that the end of `in` cuts
  // (at most a few) are read and kept for the next call. Pieces may have any size, including
  // zero; a room smaller than kMinRoom may take nothing. A decoder whose text is its input
  // (textIsInput) also takes an empty room: it then only checks the input and its text is the
  // first `written` (== `read`) bytes of `in`, unless it holds a cut character, which needs room
  // first (it reads and writes nothing). Throws EncodingError (strict decoders only).
  virtual Decoded decodeSome(std::string_view in, std::span<char> room) = 0;

  // The end of the input: writes what the decoder still holds, says how many characters the end
  // cut (one U+FFFD each, which PieceRuns puts), and makes the decoder ready for a new input,
  // its shift state reset.
  // Throws EncodingError (strict decoders, for a character cut by the end).
  virtual Finished finish(std::span<char> room) = 0;

  // Whether the decoder's text is its input, byte for byte (UTF-8), so that decodeSome() can
  // hand back the input itself instead of a copy.
  virtual bool textIsInput() const noexcept { return false; }

  // The name of the encoding, as diagnostics print it ("UTF-8", "GB18030", ...).
  virtual std::string_view name() const noexcept = 0;

  // Whether the decoder skipped a byte-order mark at the start of its input (only those made
  // by makeDecoderSkippingOwnMark ever do).
  virtual bool skippedMark() const noexcept { return false; }

  // The string form: decodes the next piece and appends its text to `out`; `last` marks the
  // final piece (finish() follows it). Throws EncodingError (strict decoders only).
  void decode(std::string_view bytes, bool last, std::string& out);
};

// A run of a piece's text, as PieceRuns gives it.
struct TextRun {
  std::string_view text;                   // never empty
  std::optional<simd::LineBreaks> breaks;  // those of `text`, if they were asked for
  bool inRoom;  // `text` starts the room given; else it is a part of the piece itself
};

// One piece of input decoded run by run into rooms the caller gives: the loop over decodeSome()
// (and, after the last piece, finish()) that every use of a decoder goes through. With
// `wantBreaks`, every run comes with its line breaks: the decoder's where it saw them, else
// those of one scan of the run.
class PieceRuns {
 public:
  // `decoder` and the bytes of `piece` must outlive this; `last` marks the final piece.
  PieceRuns(Decoder& decoder, std::string_view piece, bool last, bool wantBreaks) noexcept
      : decoder_(decoder), rest_(piece), last_(last), wantBreaks_(wantBreaks) {}

  // The next run of text, put at the start of `room` (at least kMinRoom bytes) or, for a decoder
  // whose text is its input, a part of the piece; none once the piece (and after the last one,
  // the finish) is done. The text is valid until the next call or until the room changes.
  // Throws EncodingError (strict decoders only).
  std::optional<TextRun> next(std::span<char> room);

 private:
  Decoder& decoder_;
  std::string_view rest_;  // the piece's bytes not yet read
  bool last_;
  bool wantBreaks_;
  bool finished_ = false;  // finish() said it was done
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
