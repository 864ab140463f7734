// The doubtful-GB18030 warning on real text: reads every file of a corpus made by make_corpus.py
// (a folder per language) as the code-page trial would, and for each file the trial reads as
// GB18030 (every file that is not UTF-8) asks whether the reading is doubtful as the warning does:
// whether the detector, fed in pieces of an odd size as the conversion feeds it, would not take
// GB18030. Prints the files warned per language and fails unless the warning fires for at least
// 99.5 % of the Western-language files and for none of the Chinese ones.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/Decoder.hpp"
#include "detect/Detector.hpp"
#include "platform/Error.hpp"

namespace {

namespace fs = std::filesystem;

bool isUtf8(const std::string& bytes) {
  auto decoder = ravelkin::codecs::makeDecoder(ravelkin::codecs::kUtf8CodePage);
  std::string out;
  try {
    decoder->decode(bytes, true, out);
  } catch (const ravelkin::platform::Error&) {
    return false;
  }
  return true;
}

bool doubtful(const std::string& bytes,
              const std::vector<ravelkin::detect::Candidate>& candidates) {
  ravelkin::detect::Detector detector(candidates);
  constexpr std::size_t kPiece = 4093;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece)
    detector.feed(std::string_view(bytes).substr(at, kPiece));
  return detector.finish().codePage != 54936;
}

struct Figures {
  unsigned files = 0;
  unsigned warned = 0;
  std::vector<std::string> missed;  // files that went against the goal
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::vector<ravelkin::detect::Candidate> candidates =
      ravelkin::detect::registryCandidates();
  std::map<std::string, Figures> byLanguage;
  for (const auto& folder : fs::directory_iterator(argv[1])) {
    if (!folder.is_directory()) continue;
    const std::string language = folder.path().filename().string();
    Figures& figures = byLanguage[language];
    const bool chinese = language.starts_with("zh");
    for (const auto& file : fs::directory_iterator(folder.path())) {
      std::ifstream in(file.path(), std::ios::binary);
      std::string bytes(static_cast<std::size_t>(fs::file_size(file.path())), '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (isUtf8(bytes)) continue;  // plain ASCII: the trial reads it as UTF-8
      ++figures.files;
      const bool warned = doubtful(bytes, candidates);
      figures.warned += warned ? 1 : 0;
      if (warned == chinese) figures.missed.push_back(file.path().filename().string());
    }
  }
  unsigned western = 0;
  unsigned westernWarned = 0;
  unsigned chineseWarned = 0;
  for (auto& [language, f] : byLanguage) {
    std::sort(f.missed.begin(), f.missed.end());
    std::printf("%-6s %5u files read as GB18030, %5u warned (%.1f %%)\n", language.c_str(), f.files,
                f.warned, f.files ? 100.0 * f.warned / f.files : 0.0);
    for (std::size_t k = 0; k < f.missed.size() && k < 10; ++k)
      std::printf("         %s %s\n", language.starts_with("zh") ? "warned:" : "missed:",
                  f.missed[k].c_str());
    if (language.starts_with("zh")) {
      chineseWarned += f.warned;
    } else {
      western += f.files;
      westernWarned += f.warned;
    }
  }
  const bool good = western > 0 && westernWarned * 1000u >= western * 995u && chineseWarned == 0;
  std::printf(
      "Western files warned: %u of %u (%.1f %%, goal 99.5 %%); Chinese files warned: %u "
      "(goal 0)\n",
      westernWarned, western, western ? 100.0 * westernWarned / western : 0.0, chineseWarned);
  return good ? 0 : 1;
}
