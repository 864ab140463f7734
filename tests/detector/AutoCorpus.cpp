// The code-page detector on the held-out corpus that make_auto_corpus.py writes
// (SIZE/LANGUAGE/CODE_PAGE/NAME): detects every file, fed in pieces of an odd size as a conversion
// reads it, and counts it right where the chosen code page decodes it to the same text as the
// one it was written in. Prints the figures per family, code page and size, and fails below the
// goals: 99.5 % of the whole files in Windows-1252, GB18030, Big5, Shift-JIS, EUC-JP and EUC-KR,
// 99 % in Windows-1250 and -1251, 98 % of the short texts and A2L files in each of these. A row
// that misses its goal is printed "BELOW GOAL" and fails, except a goal the detector is known
// not to meet yet (kKnownBelow, empty now), which is printed "below goal (known)" so that the
// figure stays honest while CI stays green; a row of kKnownBelow that meets its goal fails too,
// so that it is taken off the list.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "detect/Detector.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ravelkin;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Figures {
  unsigned files = 0;
  unsigned exact = 0;
  unsigned mixed = 0;  // files flagged as of two encodings (none is)
  std::vector<std::string> missed;
  // The built-in trial reads the file as GB18030 (it is not UTF-8), and the warning about that
  // reading, which fires where the detector does not take GB18030.
  unsigned readAsGb18030 = 0;
  unsigned warned = 0;
};

// The goal of a code page's files of one size, in per mille of them; 0 where there is none.
unsigned goal(std::int32_t codePage, const std::string& size) {
  static const std::set<std::int32_t> kStrict = {1252, 54936, 950, 932, 51932, 51949};
  static const std::set<std::int32_t> kCentralCyrillic = {1250, 1251};
  const bool strict = kStrict.contains(codePage);
  if (!strict && !kCentralCyrillic.contains(codePage)) return 0;
  if (size != "full") return 980;
  return strict ? 995 : 990;
}

// The goal of the built-in trial's warning about a GB18030 reading, per code page, in per mille
// of its files that the trial reads as GB18030 (all but UTF-8 ones): warned at least this often,
// or, for GB18030 itself, never; -1 where there is none.
int warningGoal(std::int32_t codePage) {
  if (codePage == 54936) return 0;
  if (codePage == 1252 || codePage == 1250) return 995;
  if (codePage == 950 || codePage == 932 || codePage == 51949 || codePage == 1251) return 990;
  return -1;
}

// Rows known to miss their goal: (code page, size). None: Windows-1250 A2L files with a word or
// two were the last, until the pairs of ASCII letters next to a non-ASCII one were scored.
const std::set<std::pair<std::int32_t, std::string>> kKnownBelow = {};

}  // namespace

int main(int argc, char** argv) {
  // --misses lists every file read wrong, not only the first five of each row.
  const bool allMisses = argc == 3 && std::string_view(argv[1]) == "--misses";
  if (allMisses) {
    argv[1] = argv[2];
    argc = 2;
  }
  if (argc != 2 && !(argc == 3 && std::string_view(argv[1]) == "--explain")) {
    std::fprintf(stderr, "usage: %s [--misses] CORPUS_DIR | --explain FILE\n", argv[0]);
    return 2;
  }
  const std::vector<detect::Candidate> candidates = detect::registryCandidates();
  if (argc == 3) {
    // Every reading's cost for one file, to see why a choice was made.
    const detect::Detection d = detect::detect(readFile(argv[2]), candidates);
    std::printf("chosen %d, runner-up %d, confidence %.3f, mixed with %d\n", d.codePage,
                d.runnerUp, d.confidence, d.mixedWith);
    for (const auto& score : d.scores)
      std::printf("%6d %10lld %s\n", score.codePage, static_cast<long long>(score.cost),
                  std::string(score.language).c_str());
    return 0;
  }
  auto decoderOf = [&](std::int32_t codePage) {
    for (const auto& c : candidates)
      if (c.codePage == codePage) return c.makeDecoder();
    return codecs::makeDecoder(codePage);
  };
  auto textOf = [&](std::int32_t codePage, std::string_view bytes, std::size_t skip) {
    std::string out;
    try {
      decoderOf(codePage)->decode(bytes.substr(skip), true, out);
    } catch (const std::exception&) {
      return std::string("\xFF");  // not text in that code page: never equal to a reading
    }
    return out;
  };

  // (family, code page, size) -> figures
  std::map<std::tuple<std::string, std::int32_t, std::string>, Figures> figures;
  std::uint64_t bytesSeen = 0;
  double seconds = 0;
  for (const char* size : {"full", "short", "a2l"}) {
    const fs::path sizeDir = fs::path(argv[1]) / size;
    if (!fs::is_directory(sizeDir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(sizeDir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::int32_t truth = std::stoi(file.parent_path().filename().string());
      const std::string language = file.parent_path().parent_path().filename().string();
      detect::Family family = detect::Family::western;
      for (const auto& c : candidates)
        if (c.codePage == truth) family = c.family;
      const std::string bytes = readFile(file);
      const auto start = std::chrono::steady_clock::now();
      detect::Detector detector(candidates);
      constexpr std::size_t kPiece = 65521;
      for (std::size_t at = 0; at < bytes.size(); at += kPiece)
        detector.feed(std::string_view(bytes).substr(at, kPiece));
      const detect::Detection d = detector.finish();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      bytesSeen += bytes.size();
      Figures& f = figures[{std::string(detect::familyName(family)), truth, size}];
      ++f.files;
      const bool exact = d.codePage == truth ||
                         textOf(d.codePage, bytes, d.markLength) == textOf(truth, bytes, 0);
      f.exact += exact ? 1 : 0;
      f.mixed += d.mixedWith != 0 ? 1 : 0;
      if (d.basis != detect::Basis::utf8 && d.basis != detect::Basis::mark) {
        ++f.readAsGb18030;
        f.warned += d.codePage != 54936 ? 1 : 0;
      }
      if (d.mixedWith != 0 && allMisses)
        f.missed.push_back(language + "/" + file.filename().string() + " flagged as mixed with " +
                           std::to_string(d.mixedWith));
      if (!exact)
        f.missed.push_back(language + "/" + file.filename().string() + " as " +
                           std::to_string(d.codePage) + " (" + std::string(d.language) + ")");
    }
  }

  bool good = true;
  std::printf("%-22s %6s %-6s %6s %6s %8s %6s\n", "family", "page", "size", "files", "exact",
              "percent", "mixed");
  for (const auto& [key, f] : figures) {
    const auto& [family, codePage, size] = key;
    const double percent = f.files ? 100.0 * f.exact / f.files : 0.0;
    const unsigned wanted = goal(codePage, size);
    const bool met = f.exact * 1000u >= f.files * wanted;
    const bool known = kKnownBelow.contains({codePage, size});
    // A known miss that is met no longer is: the list is out of date.
    good = good && (known ? !met : met);
    std::printf("%-22s %6d %-6s %6u %6u %7.2f%% %6u%s\n", family.c_str(), codePage, size.c_str(),
                f.files, f.exact, percent, f.mixed,
                wanted == 0                ? ""
                : known && !met            ? "  below goal (known; not failing)"
                : known                    ? "  goal met: take it off kKnownBelow"
                : met                      ? "  (goal met)"
                                           : "  BELOW GOAL");
    for (std::size_t k = 0; k < f.missed.size() && (allMisses || k < 5); ++k)
      std::printf("         missed: %s\n", f.missed[k].c_str());
  }
  // The warning, per code page over all sizes: printed, not failing (the detector's own goals
  // above are what this corpus holds the detector to).
  std::map<std::int32_t, std::pair<unsigned, unsigned>> warnings;  // code page -> (read, warned)
  for (const auto& [key, f] : figures) {
    auto& [read, warned] = warnings[std::get<1>(key)];
    read += f.readAsGb18030;
    warned += f.warned;
  }
  std::printf("\nthe built-in trial's warning on the files it reads as GB18030:\n");
  std::printf("%6s %6s %6s %8s\n", "page", "read", "warned", "percent");
  for (const auto& [codePage, counts] : warnings) {
    const auto& [read, warned] = counts;
    const int wanted = warningGoal(codePage);
    const bool met =
        wanted < 0 || (wanted == 0 ? warned == 0 : warned * 1000u >= read * unsigned(wanted));
    std::printf("%6d %6u %6u %7.2f%%%s\n", codePage, read, warned,
                read ? 100.0 * warned / read : 0.0,
                wanted < 0 ? ""
                : met      ? "  (goal met)"
                           : "  below goal");
  }
  std::printf("detected %.1f MB in %.2f s\n", static_cast<double>(bytesSeen) / 1e6, seconds);
  return good ? 0 : 1;
}
