// Micro-benchmarks of the conversion's hot paths, in bytes per second: UTF-8 validation, the
// lenient decoders, the text form (line splitting), the replacing writer, and each path of the
// byte-scanning kernels (the one-pass scan of a piece; the rewrite of LF text).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <cstring>
#include <fstream>
#include <sstream>

#include "codecs/Decoder.hpp"
#include "codecs/tables/Cns.hpp"
#include "codecs/tables/Gb.hpp"
#include "codecs/tables/Jis.hpp"
#include "codecs/tables/Ks.hpp"
#include "platform/File.hpp"
#include "platform/Services.hpp"
#include "simd/Simd.hpp"
#include "text/DoubtfulDecode.hpp"
#include "text/StringList.hpp"
#if !defined(_WIN32)
#include "oracle/IconvDecoder.hpp"
#endif

namespace {

using namespace ravelkin::platform;
using namespace ravelkin::codecs;
namespace simd = ravelkin::simd;
using ravelkin::text::appendTextForm;

// 16 MB, the least size of a generated text; the generators finish the entry they are in and so go
// slightly beyond it.
constexpr std::size_t kSize = std::size_t{16} << 20;

// A2L-like lines: mostly ASCII, a few non-ASCII descriptions, the given line end.
std::string a2lText(std::string_view eol, bool latin1) {
  // In Latin-1 each of the two characters is a single byte, which is ill-formed as UTF-8;
  // otherwise each is a two-byte sequence.
  const std::string umlaut = latin1 ? "\xE4" : "\xC3\xA4";
  const std::string degree = latin1 ? "\xB0" : "\xC2\xB0";
  std::string text;
  text.reserve(kSize + 256);
  // The standard fixes the output of mt19937 for a given seed, so every call with the same
  // arguments builds the same text.
  std::mt19937 random(7);
  for (unsigned i = 0; text.size() < kSize; ++i) {
    text += "    /begin MEASUREMENT Signal";
    text += std::to_string(i);
    // About one entry in eight gets the non-ASCII description.
    if (random() % 8 == 0) {
      text += " \"Temperatur K" + umlaut + "hlmittel in " + degree + "C\"";
    } else {
      text += " \"engine speed\"";
    }
    text += eol;
    text += "      UWORD CM_RPM 1 100 0 8000";
    text += eol;
    text += "      ECU_ADDRESS 0x";
    text += std::to_string(0x20000000u + i * 4);
    text += eol;
    text += "    /end MEASUREMENT";
    text += eol;
  }
  return text;
}

// Each piece decoded run by run into a scratch room, as the conversion reads a file for its
// stages (UTF-8 is handed back uncopied).
template <class MakeDecoder>
void decodeAllWith(benchmark::State& state, MakeDecoder make, const std::string& input) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // the conversion's own piece size
  const std::size_t roomSize = 3 * kPiece + kMinRoom;
  const auto room = std::make_unique_for_overwrite<char[]>(roomSize);
  for (auto _ : state) {
    const auto decoder = make();
    std::size_t produced = 0;
    for (std::size_t at = 0; at < input.size(); at += kPiece) {
      const std::string_view piece = std::string_view(input).substr(at, kPiece);
      PieceRuns runs(*decoder, piece, at + kPiece >= input.size(), false);
      while (const auto run = runs.next({room.get(), roomSize})) produced += run->text.size();
    }
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void decodeAll(benchmark::State& state, std::int32_t codePage, const std::string& input) {
  decodeAllWith(state, [codePage] { return makeDecoder(codePage); }, input);
}

// The text of a piece as the conversion into a file takes it: decoded into the room of a
// megabyte buffer (the writer's), or elsewhere and then copied there.
class Room {
 public:
  std::span<char> rest() noexcept { return {buffer_.get() + used_, kSize - used_}; }
  void wrote(std::size_t size) noexcept {
    used_ += size;
    if (kSize - used_ < (std::size_t{1} << 16)) used_ = 0;  // "flushed"
  }
  void write(std::string_view text) {
    while (!text.empty()) {
      const std::size_t take = std::min(text.size(), kSize - used_);
      std::memcpy(buffer_.get() + used_, text.data(), take);
      text.remove_prefix(take);
      used_ += take;
      if (used_ == kSize) used_ = 0;
    }
    if (kSize - used_ < (std::size_t{1} << 16)) used_ = 0;  // never less room than that
  }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kSize);
  std::size_t used_ = 0;
};

// Each piece decoded into the room of the buffer, its line breaks asked for, as the conversion
// into a file does (the text of UTF-8 is copied there).
void decodeIntoRoom(benchmark::State& state, std::int32_t codePage, const std::string& input) {
  Room room;
  for (auto _ : state) {
    const auto decoder = makeDecoder(codePage);
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < input.size(); at += kPiece) {
      const std::string_view piece = std::string_view(input).substr(at, kPiece);
      PieceRuns runs(*decoder, piece, at + kPiece >= input.size(), true);
      while (const auto run = runs.next(room.rest())) {
        if (run->inRoom) room.wrote(run->text.size());
        else room.write(run->text);
      }
    }
    benchmark::DoNotOptimize(room.rest().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// A2L-like lines whose descriptions are in an EUC code page: two-byte characters of `common`,
// one in 16 a longer one of `rare` behind `prefix` (8F for EUC-JP, 8E A2 for EUC-TW). About half
// of the bytes are in multi-byte characters.
std::string eucText(const ravelkin::codecs::tables::Grid& common, std::string_view prefix,
                    const ravelkin::codecs::tables::Grid* rare) {
  std::mt19937 random(11);
  const auto pick = [&random](const ravelkin::codecs::tables::Grid& grid) {
    for (;;) {
      const auto a = static_cast<unsigned>(0xA1 + random() % 94);
      const auto b = static_cast<unsigned>(0xA1 + random() % 94);
      if (grid.at(a, b) != 0) return std::string{static_cast<char>(a), static_cast<char>(b)};
    }
  };
  std::string text;
  text.reserve(kSize + 256);
  for (unsigned i = 0; text.size() < kSize; ++i) {
    text += "    /begin MEASUREMENT Signal";
    text += std::to_string(i);
    text += " \"";
    for (int c = 0; c < 24; ++c)
      text +=
          rare != nullptr && random() % 16 == 0 ? std::string(prefix) + pick(*rare) : pick(common);
    text += "\"\r\n      UWORD CM_RPM 1 100 0 8000\r\n    /end MEASUREMENT\r\n";
  }
  return text;
}

#if !defined(_WIN32)
// What decoded these code pages before the library had decoders of its own: glibc's iconv.
void decodeAllByIconv(benchmark::State& state, std::int32_t codePage, const char* name,
                      const std::string& input) {
  decodeAllWith(
      state, [&] { return ravelkin::oracle::makeIconvDecoder(codePage, name, name, true); }, input);
}
#endif

void BM_FindInvalidUtf8(benchmark::State& state) {
  const std::string text = a2lText("\r\n", false);
  // The text is well-formed, so the search has no early hit and must go through all of it.
  for (auto _ : state) benchmark::DoNotOptimize(findInvalidUtf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The A2L-like text with its two non-ASCII characters written as `umlaut` and `degree`.
std::string a2lTextWith(std::string_view umlaut, std::string_view degree) {
  const std::string utf8 = a2lText("\r\n", false);
  std::string text;
  // An eighth more room, since the replacements can be longer than the two bytes they stand for.
  text.reserve(utf8.size() + utf8.size() / 8);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // compare stops at the end of the string, so a single last byte simply does not match. After a
    // hit, the extra step of i passes over the second byte.
    if (utf8.compare(i, 2, "\xC3\xA4") == 0) {
      text += umlaut;
      ++i;
    } else if (utf8.compare(i, 2, "\xC2\xB0") == 0) {
      text += degree;
      ++i;
    } else {
      text.push_back(utf8[i]);
    }
  }
  return text;
}

void BM_DecodeUtf8Strict(benchmark::State& state) {
  decodeAll(state, 65001, a2lText("\r\n", false));
}
void BM_DecodeGb18030(benchmark::State& state) { decodeAll(state, 54936, a2lText("\r\n", true)); }
// The doubtful-GB18030 check that runs beside the GB18030 attempt, on the text that attempt
// decodes above (Latin-1 descriptions) and on GB 2312 descriptions (real Chinese text).
void scanDoubtful(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    ravelkin::text::DoubtfulGb18030Scanner scanner;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < input.size(); at += kPiece)
      scanner.feed(std::string_view(input).substr(at, kPiece));
    benchmark::DoNotOptimize(scanner.result());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
const std::string& gb2312Text() {
  static const std::string text = eucText(ravelkin::codecs::tables::kGb2312, "", nullptr);
  return text;
}
void BM_DoubtfulScanLatin1(benchmark::State& state) { scanDoubtful(state, a2lText("\r\n", true)); }
void BM_DoubtfulScanChinese(benchmark::State& state) { scanDoubtful(state, gb2312Text()); }
void BM_DecodeGb18030Chinese(benchmark::State& state) { decodeAll(state, 54936, gb2312Text()); }
void BM_DecodeUtf7(benchmark::State& state) {
  decodeAll(state, 65000, a2lTextWith("+AOQ-", "+ALA-"));
}
// GB 2312 is designated once; each description's characters are shifted out and back in.
void BM_DecodeIso2022Cn(benchmark::State& state) {
  decodeAll(state, 50227, "\x1B$)A" + a2lTextWith("\x0E\x30\x21\x0F", "\x0E\x44\x63\x0F"));
}
void BM_DecodeLatin1(benchmark::State& state) { decodeAll(state, 28591, a2lText("\r\n", true)); }
void BM_DecodeWindows1252(benchmark::State& state) {
  decodeAll(state, 1252, a2lText("\r\n", true));
}
void BM_DecodeUsAscii(benchmark::State& state) { decodeAll(state, 20127, a2lText("\r\n", true)); }

namespace tables = ravelkin::codecs::tables;
const std::string& eucKrText() {
  static const std::string text = eucText(tables::kKsc5601, "", nullptr);
  return text;
}
const std::string& eucJpText() {
  static const std::string text = eucText(tables::kJis0208, "\x8F", &tables::kJis0212);
  return text;
}
const std::string& eucTwText() {
  static const std::string text = eucText(tables::kCnsPlane1, "\x8E\xA2", &tables::kCnsPlane2);
  return text;
}
void BM_DecodeEucKr(benchmark::State& state) { decodeAll(state, 51949, eucKrText()); }
void BM_DecodeEucJp(benchmark::State& state) { decodeAll(state, 51932, eucJpText()); }
void BM_DecodeEucTw(benchmark::State& state) { decodeAll(state, 51950, eucTwText()); }
// The same code pages on the A2L text with Latin-1 umlauts, mostly ASCII and ill-formed bytes.
void BM_DecodeEucJpLatin1(benchmark::State& state) {
  decodeAll(state, 51932, a2lText("\r\n", true));
}
#if !defined(_WIN32)
void BM_DecodeEucKrIconv(benchmark::State& state) {
  decodeAllByIconv(state, 51949, "EUC-KR", eucKrText());
}
void BM_DecodeEucJpIconv(benchmark::State& state) {
  decodeAllByIconv(state, 51932, "EUC-JP", eucJpText());
}
void BM_DecodeEucTwIconv(benchmark::State& state) {
  decodeAllByIconv(state, 51950, "EUC-TW", eucTwText());
}
void BM_DecodeEucJpLatin1Iconv(benchmark::State& state) {
  decodeAllByIconv(state, 51932, "EUC-JP", a2lText("\r\n", true));
}
#endif

// Text of a language (the golden corpus's, tests/golden/text/), encoded by iconv in `charset`
// and repeated to kSize; or, with `a2l`, the ASCII-heavy A2L text, encoded the same way (what the
// code page lacks dropped).
std::string encoded(const char* charset, const char* text, bool a2l) {
  std::string utf8;
  if (a2l) {
    utf8 = a2lText("\r\n", false);
  } else {
    std::ifstream file(std::string(RAVELKIN_SOURCE_DIR "/tests/golden/text/") + text + ".txt",
                       std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    const std::string one = all.str();
    while (utf8.size() < kSize) utf8 += one;
  }
  iconv_t cd = ::iconv_open(charset, "UTF-8");
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = utf8.data();
  std::size_t left = utf8.size();
  char* outp = out.data();
  std::size_t room = out.size();
  while (left > 0) {
    if (::iconv(cd, &in, &left, &outp, &room) == static_cast<std::size_t>(-1)) {
      ++in;  // what the code page cannot encode is dropped
      --left;
    }
  }
  ::iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

// Each code page on text of its language and on the A2L text, the string form and into a room.
struct Sample {
  std::int32_t codePage;
  const char* charset;
  const char* text;
};
constexpr Sample kSamples[] = {
    {65001, "UTF-8", "de"},       {1252, "CP1252", "de"},   {54936, "GB18030", "zh_hans"},
    {932, "CP932", "man_ja"},     {936, "CP936", "man_zh_cn"}, {949, "CP949", "man_ko"},
    {950, "CP950", "man_zh_tw"},  {1251, "CP1251", "ru"},   {51932, "EUC-JP", "ja"},
    {51949, "EUC-KR", "ko"},      {1200, "UTF-16LE", "de"},
};
const std::string& sampleText(std::size_t k, bool a2l) {
  static std::string texts[2][std::size(kSamples)];
  std::string& t = texts[a2l ? 1 : 0][k];
  if (t.empty()) t = encoded(kSamples[k].charset, kSamples[k].text, a2l);
  return t;
}
void BM_Text(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const bool a2l = state.range(1) != 0;
  state.SetLabel(std::string(kSamples[k].charset) + (a2l ? " A2L" : " text"));
  decodeAll(state, kSamples[k].codePage, sampleText(k, a2l));
}
void BM_TextIntoRoom(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const bool a2l = state.range(1) != 0;
  state.SetLabel(std::string(kSamples[k].charset) + (a2l ? " A2L" : " text"));
  decodeIntoRoom(state, kSamples[k].codePage, sampleText(k, a2l));
}

void BM_DecodeUtf16Le(benchmark::State& state) {
  const std::string narrow = a2lText("\r\n", true);
  std::string wide;
  wide.reserve(narrow.size() * 2);
  // Latin-1 byte values equal their code points, so a zero byte after each gives UTF-16 with the
  // low byte first: E4 becomes E4 00. The rate refers to this doubled size.
  for (const char c : narrow) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  decodeAll(state, 1200, wide);
}

// Line splitting: the text form of LF text (every line gains a CR) and of CR LF text (a copy).
void textForm(benchmark::State& state, std::string_view eol) {
  const std::string text = a2lText(eol, false);
  std::string out;
  for (auto _ : state) {
    // appendTextForm adds to the end, so without this the output would grow with each iteration.
    // Clearing normally keeps the memory, so later rounds need not allocate.
    out.clear();
    appendTextForm(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
void BM_TextFormFromLf(benchmark::State& state) { textForm(state, "\n"); }
void BM_TextFormFromCrLf(benchmark::State& state) { textForm(state, "\r\n"); }

// Writing: mark and text through the replacing writer into a new file.
void BM_ReplacingWrite(benchmark::State& state) {
  const std::string text = a2lText("\r\n", false);
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps runs at the same time from using the same file.
  const std::string target = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                             "/ravelkin-bench-write-" + std::to_string(::getpid());
  for (auto _ : state) {
    // Deleting the file of the previous round is not timed. In the first round there is normally
    // none, and the failed unlink does not matter.
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
    ReplacingFileWriter writer(target, realSysCalls());
    // The UTF-8 byte order mark. Its three bytes are not part of the reported rate.
    writer.write("\xEF\xBB\xBF");
    writer.write(text);
    // Comes after the last write and is timed along with the writing.
    writer.commit();
  }
  ::unlink(target.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The kernels on one path (the argument), a megabyte piece at a time as the conversion runs them.
void BM_ScanPiece(benchmark::State& state) {
  const auto path = static_cast<simd::Path>(state.range(0));
  const simd::Table* const kernels = simd::tableFor(path);
  if (kernels == nullptr) {
    state.SkipWithError("not on this CPU");
    return;
  }
  state.SetLabel(std::string(simd::pathName(path)));
  const std::string text = a2lText("\r\n", false);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (auto _ : state) {
    std::uint64_t lineFeeds = 0;
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      lineFeeds += kernels->scanPiece(std::string_view(text).substr(at, kPiece))
                       .lines.lineFeeds;
    benchmark::DoNotOptimize(lineFeeds);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_WriteTextFormFromLf(benchmark::State& state) {
  const auto path = static_cast<simd::Path>(state.range(0));
  const simd::Table* const kernels = simd::tableFor(path);
  if (kernels == nullptr) {
    state.SkipWithError("not on this CPU");
    return;
  }
  state.SetLabel(std::string(simd::pathName(path)));
  const std::string text = a2lText("\n", false);
  const auto out = std::make_unique<char[]>(2 * text.size() + 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernels->writeTextForm(text, out.get(), true, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

// Both ends count, so the paths 0, 1 and 2 are run; one the CPU does not support is reported as
// skipped.
BENCHMARK(BM_ScanPiece)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTextFormFromLf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindInvalidUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUtf8Strict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGb18030)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubtfulScanLatin1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGb18030Chinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubtfulScanChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucKr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucJp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucTw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucJpLatin1)->Unit(benchmark::kMillisecond);
#if !defined(_WIN32)
BENCHMARK(BM_DecodeEucKrIconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucJpIconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucTwIconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEucJpLatin1Iconv)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_DecodeUtf7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeIso2022Cn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLatin1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWindows1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUsAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUtf16Le)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFormFromLf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFormFromCrLf)->Unit(benchmark::kMillisecond);
// Wall-clock time, because time spent waiting for the disk would not show up as CPU time.
BENCHMARK(BM_ReplacingWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Text)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kSamples) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextIntoRoom)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kSamples) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
