// The GB18030 readings of a call and the warning about a doubtful one; see DoubtfulReading.hpp.
#include "api/DoubtfulReading.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "platform/AnsiCodePage.hpp"
#include "text/Printable.hpp"

namespace ravelkin::api {

namespace {

// The bytes around a doubtful place read as `codePage` (Windows-1252 if that cannot be made).
std::string readAs(std::int32_t codePage, const std::string& bytes) {
  std::string out;
  for (const std::int32_t cp : {codePage, platform::kAnsiCodePage}) {
    try {
      out.clear();
      auto decoder = codecs::makeDecoder(cp);
      decoder->decode(bytes, true, out);
      break;
    } catch (...) {
      out.clear();
    }
  }
  for (char& c : out)
    if (c == '\t') c = ' ';
  return out;
}

// The English name of a language as the detector's models name it ("pl": "Polish"); empty if
// unknown.
std::string_view languageName(std::string_view code) noexcept {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ar", "Arabic"},     {"bg", "Bulgarian"},  {"cs", "Czech"},      {"da", "Danish"},
      {"de", "German"},     {"el", "Greek"},      {"es", "Spanish"},    {"et", "Estonian"},
      {"fi", "Finnish"},    {"fr", "French"},     {"he", "Hebrew"},     {"hr", "Croatian"},
      {"hu", "Hungarian"},  {"it", "Italian"},    {"ja", "Japanese"},   {"ko", "Korean"},
      {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"mk", "Macedonian"}, {"nb", "Norwegian"},
      {"nl", "Dutch"},      {"pl", "Polish"},     {"pt", "Portuguese"}, {"pt_BR", "Portuguese"},
      {"ro", "Romanian"},   {"ru", "Russian"},    {"sk", "Slovak"},     {"sl", "Slovenian"},
      {"sr", "Serbian"},    {"sv", "Swedish"},    {"th", "Thai"},       {"tr", "Turkish"},
      {"uk", "Ukrainian"},  {"vi", "Vietnamese"}, {"zh_CN", "Chinese"}, {"zh_TW", "Chinese"},
  };
  for (const auto& [c, name] : kNames)
    if (c == code) return name;
  return {};
}

// A code page as the warning names it: "Windows-1250" for the registry's "WINDOWS-1250".
std::string shownName(std::int32_t codePage) {
  const codecs::CodePage* cp = codecs::findCodePage(codePage);
  if (cp == nullptr) return std::to_string(codePage);
  std::string name(cp->name);
  if (name.starts_with("WINDOWS-")) name.replace(0, 8, "Windows-");
  return name;
}

// The advice that ends the warning about a doubtful GB18030 reading (the tool names its own
// option instead).
constexpr std::string_view kAutoAdvice = "convert it with the code page list entry auto";

// What the detector of a whole reading concludes; none if it cannot.
std::optional<SeenReading::Verdict> verdictOf(detect::Detector& detector) noexcept {
  try {
    const detect::Detection d = detector.finish();
    if (d.codePage == 0) return std::nullopt;
    return SeenReading::Verdict{d.codePage, d.language};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void Gb18030Readings::read(std::string_view path, std::int32_t codePage, std::uint64_t offset,
                           std::string_view bytes, bool last) noexcept {
  if (codePage != kGb18030) return;
  try {
    std::size_t at = open_.size();
    if (offset == 0) {
      open_.push_back(Open{std::string(path), 0, {}, nullptr});
      at = open_.size() - 1;
      try {
        open_[at].detector = std::make_unique<detect::Detector>(detect::registryCandidates());
      } catch (...) {
        // Out of memory for the detector: the reading is judged by the scanner alone.
      }
    } else {
      for (std::size_t k = open_.size(); k-- > 0;) {
        if (open_[k].next == offset && open_[k].path == path) {
          at = k;
          break;
        }
      }
      if (at == open_.size()) return;  // its start was not seen
    }
    Open& reading = open_[at];
    reading.reading.feed(bytes);
    if (reading.detector) reading.detector->feed(bytes);
    reading.next = offset + bytes.size();
    if (last) {
      SeenReading seen{reading.reading.result(), reading.reading.firstNonAscii(), std::nullopt};
      if (reading.detector) seen.detected = verdictOf(*reading.detector);
      done_[reading.path] = std::move(seen);
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  } catch (...) {
    // Out of memory: this reading goes without a warning.
  }
}

const SeenReading* Gb18030Readings::seen(const std::string& path) const {
  const auto found = done_.find(path);
  return found == done_.end() ? nullptr : &found->second;
}

bool doubtful(const SeenReading& seen) {
  if (!seen.first) return false;
  if (seen.detected) return seen.detected->codePage != kGb18030;
  return seen.latin.has_value();
}

Warning doubtfulReadingWarning(const std::string& path, const SeenReading& seen) {
  const SeenReading::Place& place = seen.latin ? *seen.latin : *seen.first;
  const std::string& around = place.around;
  const std::size_t at = std::min(place.before, around.size());
  const std::size_t lineStart = around.find_last_of("\r\n", at == 0 ? 0 : at - 1);
  std::size_t start = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  if (start > at) start = at;
  const std::size_t end = std::min(around.find_first_of("\r\n", at), around.size());
  const std::string quoted = around.substr(start, end - start);

  // The scanner's doubt alone (no verdict of the detector) is Latin-1 text's.
  const std::int32_t likely = seen.detected ? seen.detected->codePage : 1252;
  const std::string_view language = seen.detected ? languageName(seen.detected->language) : "";
  Warning w;
  w.file = path;
  w.line = place.line;
  w.column = place.column;
  // File names and file bytes may hold anything; the message is one line of UTF-8.
  std::string& m = w.message;
  m = text::printableLine(path);
  m.append(":").append(std::to_string(w.line)).append(":").append(std::to_string(w.column));
  m += ": read as GB18030, but it looks like ";
  m += shownName(likely);
  if (!language.empty()) m.append(" ").append(language);
  m += " text (here: \"";
  std::string shown = readAs(likely, quoted);
  // The bytes kept end inside a character: what decodes to U+FFFD at the end is not the file's.
  if (end == around.size())
    while (shown.ends_with("\xEF\xBF\xBD")) shown.resize(shown.size() - 3);
  m += text::printableLine(shown);
  m += "\"); ";
  m += kAutoAdvice;
  return w;
}

}  // namespace ravelkin::api
