// The decoders on arbitrary bytes.
//  - Strict UTF-8 accepts exactly what an independent validator accepts, gives the bytes back
//    unchanged, and names the offset of the first ill-formed sequence.
//  - Every lenient code page of the registry (the candidate table's, Windows-1252 and UTF-16,
//    which the mark detection can pick, and the other table code pages) never fails and always
//    gives well-formed UTF-8; ISO-8859-1, US-ASCII and UTF-32 are also checked against a second
//    implementation.
//  - Decoding in pieces, split anywhere, gives what decoding in one piece gives, through decode()
//    and run by run into the smallest room (PieceRuns), whose line breaks, where a decoder
//    reports them, are those of its text.
//  - Every vector path of the byte-scanning kernels gives what the scalar one gives, and the
//    scalar validation agrees with the independent validator.
// The first input byte chooses the split points; the rest is the text.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "FuzzSupport.hpp"
#include "platform/Error.hpp"
#include "simd/Reference.hpp"

namespace ravelkin::fuzz {
namespace {

using codecs::Decoder;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Second implementations, for the code pages whose decoding is fully fixed.
std::string latin1(std::string_view in) {
  std::string out;
  for (char c : in) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}
std::string ascii(std::string_view in) {
  std::string out;
  for (char c : in) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      out += kReplacement;
    }
  }
  return out;
}
std::string utf32(std::string_view in, bool bigEndian) {
  std::string out;
  std::size_t i = 0;
  for (; in.size() - i >= 4; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(in[i + (bigEndian ? k : 3 - k)]);
      v = (v << 8) | b;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      out += kReplacement;
    } else {
      appendUtf8(out, static_cast<char32_t>(v));
    }
  }
  if (i < in.size()) out += kReplacement;  // an incomplete last unit
  return out;
}

struct Outcome {
  bool failed = false;
  std::string text;
  std::string error;
};

Outcome decodeWhole(std::int32_t codePage, std::string_view in) {
  Outcome o;
  const std::unique_ptr<Decoder> d = codecs::makeDecoder(codePage);
  try {
    d->decode(in, true, o.text);
  } catch (const platform::Error& e) {
    FUZZ_CHECK(e.kind() == platform::ErrorKind::EncodingError);
    o.failed = true;
    o.error = e.what();
  }
  return o;
}

// Decodes `in` cut at `cuts` (ascending offsets), run by run into the smallest room if `view`.
Outcome decodePieces(std::int32_t codePage, std::string_view in,
                     const std::vector<std::size_t>& cuts, bool view) {
  Outcome o;
  const std::unique_ptr<Decoder> d = codecs::makeDecoder(codePage);
  std::array<char, codecs::kMinRoom> room;
  std::size_t from = 0;
  try {
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
      const std::size_t to = k < cuts.size() ? cuts[k] : in.size();
      const std::string_view piece = in.substr(from, to - from);
      const bool last = k == cuts.size();
      if (view) {
        codecs::PieceRuns runs(*d, piece, last, true);
        while (const auto run = runs.next(room)) {
          if (run->breaks) FUZZ_CHECK(*run->breaks == simd::scanLines(run->text));
          o.text += run->text;
        }
      } else {
        d->decode(piece, last, o.text);
      }
      from = to;
    }
  } catch (const platform::Error& e) {
    FUZZ_CHECK(e.kind() == platform::ErrorKind::EncodingError);
    o.failed = true;
    o.error = e.what();
  }
  return o;
}

void checkCodePage(std::int32_t codePage, std::string_view in,
                   const std::vector<std::size_t>& cuts) {
  Outcome whole;
  try {
    whole = decodeWhole(codePage, in);
  } catch (const platform::Error&) {
    // A platform may lack a decoder of the table; this one has them all.
    fail("a candidate code page has no decoder", __FILE__, __LINE__);
  }
  if (codePage == codecs::kUtf8CodePage) {
    const std::size_t bad = test::firstIllFormedUtf8(in);
    FUZZ_CHECK(whole.failed == (bad < in.size()));
    if (whole.failed) {
      // The message names the offset of the first ill-formed byte.
      FUZZ_CHECK(whole.error.find("offset " + std::to_string(bad)) != std::string::npos);
      FUZZ_CHECK(codecs::findInvalidUtf8(in) == bad);
    } else {
      FUZZ_CHECK(whole.text == in);
      FUZZ_CHECK(codecs::findInvalidUtf8(in) == in.size());
    }
  } else {
    FUZZ_CHECK(!whole.failed);
    FUZZ_CHECK(test::isWellFormedUtf8(whole.text));
    FUZZ_CHECK(in.empty() || !whole.text.empty() || codePage == 65000 || codePage == 50227);
  }
  if (codePage == 28591) FUZZ_CHECK(whole.text == latin1(in));
  if (codePage == 20127) FUZZ_CHECK(whole.text == ascii(in));
  if (codePage == 12000) FUZZ_CHECK(whole.text == utf32(in, false));
  if (codePage == 12001) FUZZ_CHECK(whole.text == utf32(in, true));

  for (const bool view : {false, true}) {
    const Outcome pieces = decodePieces(codePage, in, cuts, view);
    FUZZ_CHECK(pieces.failed == whole.failed);
    if (!whole.failed) FUZZ_CHECK(pieces.text == whole.text);
  }
}

void checkKernels(std::string_view in) {
  using namespace simd;
  const PieceScan want = reference::scanPiece(in);
  FUZZ_CHECK(want.utf8.pos == test::firstIllFormedUtf8(in));
  std::string wantForm(2 * in.size() + 2, '\0');
  FormedBreaks wantCounts;
  wantForm.resize(static_cast<std::size_t>(
      reference::writeTextForm(in, wantForm.data(), true, &wantCounts) - wantForm.data()));
  for (const Path path : {Path::scalar, Path::sse2, Path::avx2}) {
    const Table* kernels = tableFor(path);
    if (kernels == nullptr) continue;
    FUZZ_CHECK(kernels->scanPiece(in) == want);
    FUZZ_CHECK(kernels->scanLines(in) == want.lines);
    // Exactly the room of the text form.
    std::string form(wantForm.size(), '\0');
    FormedBreaks counts;
    FUZZ_CHECK(kernels->writeTextForm(in, form.data(), true, &counts) ==
               form.data() + form.size());
    FUZZ_CHECK(form == wantForm);
    FUZZ_CHECK(counts.crlf == wantCounts.crlf && counts.lf == wantCounts.lf &&
               counts.cr == wantCounts.cr);
  }
}

}  // namespace
}  // namespace ravelkin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ravelkin;
  if (size == 0) return 0;
  const std::string_view in = fuzz::bytesOf(data + 1, size - 1);
  // Two cut points from the first byte: one near the start, one near the end, where multi-byte
  // sequences are most often split.
  std::vector<std::size_t> cuts;
  const std::size_t a = data[0] & 0x0F;
  const std::size_t b = data[0] >> 4;
  if (a < in.size()) cuts.push_back(a);
  if (b < in.size() && in.size() - b > a) cuts.push_back(in.size() - b);

  // Every code page of the registry (the candidate table's first): 0 is by mark, below.
  for (const codecs::CodePage& cp : codecs::kCodePages)
    if (cp.number != 0) fuzz::checkCodePage(cp.number, in, cuts);
  fuzz::checkKernels(in);

  // The last candidate: the mark decides, and only a UTF-8 mark makes the decoding strict.
  codecs::MarkDetection detection = codecs::detectByMark(in);
  std::string text;
  bool failed = false;
  try {
    detection.decoder->decode(in.substr(detection.markLength), true, text);
  } catch (const platform::Error&) {
    failed = true;
  }
  const bool utf8Mark = in.substr(0, 3) == "\xEF\xBB\xBF";
  FUZZ_CHECK(failed == (utf8Mark && !test::isWellFormedUtf8(in.substr(3))));
  if (!failed) FUZZ_CHECK(test::isWellFormedUtf8(text));
  return 0;
}
