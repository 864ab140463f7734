// The code-page detector on a 50 MB Latin-1 file (German text in Windows-1252), fed in pieces of
// 1 MB as a conversion reads it, beside the Windows-1252 decoder on the same bytes: what `auto`
// adds to reading such a file. Candidates: the registry's, with the library's own decoders.
#include <chrono>
#include <cstdio>
#include <string>

#include "codecs/Decoder.hpp"
#include "detect/Detector.hpp"

int main() {
  using namespace ravelkin;
  std::string bytes;
  const std::string line =
      "    /* Kennlinie f\xFCr die H\xF6he des K\xFChlers, Gr\xF6\xDF"
      "e in mm \x96 siehe Tabelle */\n"
      "    /begin MEASUREMENT n_Engine \"engine speed\" UWORD CM_RPM 0 0 0 8000\n";
  while (bytes.size() < 50u * 1000 * 1000) bytes += line;
  constexpr std::size_t kPiece = 1 << 20;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    detect::Detector detector(detect::registryCandidates());
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
      detector.feed(std::string_view(bytes).substr(at, kPiece));
    const double feedTime = seconds(start);
    const detect::Detection d = detector.finish();
    const double detectTime = seconds(start);
    start = Clock::now();
    auto decoder = codecs::makeDecoder(1252);
    std::string out;
    std::size_t total = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      out.clear();
      decoder->decode(std::string_view(bytes).substr(at, kPiece), at + kPiece >= bytes.size(), out);
      total += out.size();
    }
    const double decodeTime = seconds(start);
    std::printf("%.1f MB: detect %.1f ms (reading %.1f ms; chose %d, %s), decode as 1252 %.1f ms "
                "(%zu bytes out)\n",
                static_cast<double>(bytes.size()) / 1e6, detectTime * 1e3, feedTime * 1e3,
                d.codePage, std::string(d.language).c_str(), decodeTime * 1e3, total);
  }
}
