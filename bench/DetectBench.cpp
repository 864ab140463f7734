// The code-page detector on 50 MB files, fed in pieces of 1 MB as a conversion reads it, beside
// the Windows-1252 decoder on the same bytes: what `auto` adds to reading such a file. Three
// files: German text in Windows-1252 with a non-ASCII letter in every other line ("dense"), A2L
// text with a Latin-1 word every few hundred bytes ("sparse"), and the dense text in UTF-8.
// Candidates: the registry's, with the library's own decoders. Medians of --runs N runs (7).
// With a file name, that file alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/Decoder.hpp"
#include "detect/Detector.hpp"

namespace {

using namespace ravelkin;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 50u * 1000 * 1000;
constexpr std::size_t kPiece = 1 << 20;

std::string repeated(const std::string& text) {
  std::string bytes;
  bytes.reserve(kSize + text.size());
  while (bytes.size() < kSize) bytes += text;
  return bytes;
}

std::string dense() {
  return repeated(
      "    /* Kennlinie f\xFCr die H\xF6he des K\xFChlers, Gr\xF6\xDF"
      "e in mm \x96 siehe Tabelle */\n"
      "    /begin MEASUREMENT n_Engine \"engine speed\" UWORD CM_RPM 0 0 0 8000\n");
}

// Lines of an A2L file; one in eight has a word with a Latin-1 letter, which word varies.
std::string sparse() {
  static const char* const kWords[] = {"K\xFChler", "H\xF6he", "Stra\xDF" "e", "Lage\xE9",
                                       "Dr\xFC" "cke", "gr\xF6\xDF" "er", "Fl\xE4" "che"};
  std::string text;
  for (unsigned k = 0; k < 7 * 8; ++k) {
    text += "    /begin CHARACTERISTIC c_Map" + std::to_string(k) + " \"";
    text += k % 8 == 0 ? std::string("Kennfeld ") + kWords[k / 8] : std::string("map value");
    text += "\" MAP 0x8000 RL_MAP 100 CM_MAP 0 100\n      ECU_ADDRESS 0x1000\n"
            "    /end CHARACTERISTIC\n";
  }
  return repeated(text);
}

std::string toUtf8(const std::string& latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b == 0x96) {
      out += "\xE2\x80\x93";
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(const char* name, const std::string& bytes, int runs) {
  std::vector<double> feedTimes, finishTimes, decodeTimes;
  detect::Detection d;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    detect::Detector detector(detect::registryCandidates());
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
      detector.feed(std::string_view(bytes).substr(at, kPiece));
    const auto fed = Clock::now();
    d = detector.finish();
    const auto done = Clock::now();
    feedTimes.push_back(std::chrono::duration<double>(fed - start).count());
    finishTimes.push_back(std::chrono::duration<double>(done - fed).count());
    start = Clock::now();
    auto decoder = codecs::makeDecoder(1252);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      out.clear();
      decoder->decode(std::string_view(bytes).substr(at, kPiece), at + kPiece >= bytes.size(), out);
    }
    decodeTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%-8s %5.1f MB: detect %6.2f ms (feed %6.2f, finish %6.2f; chose %d %s), "
              "decode as 1252 %6.2f ms\n",
              name, static_cast<double>(bytes.size()) / 1e6,
              (median(feedTimes) + median(finishTimes)) * 1e3, median(feedTimes) * 1e3,
              median(finishTimes) * 1e3, d.codePage, std::string(d.language).c_str(),
              median(decodeTimes) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  const char* file = nullptr;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc)
      runs = std::max(1, std::atoi(argv[++a]));
    else
      file = argv[a];
  }
  if (file != nullptr) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file);
      return 2;
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    measure("file", bytes, runs);
    return 0;
  }
  const std::string latin = dense();
  measure("dense", latin, runs);
  measure("sparse", sparse(), runs);
  measure("utf-8", toUtf8(latin), runs);
}
