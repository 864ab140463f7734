#include "pipeline/A2LReport.hpp"

#include <cstring>

#include "detect/Models.hpp"
#include "platform/Error.hpp"

namespace ravelkin {

namespace {

// A report as a record: its flags, its conversion's numbers, what detection chose (the code
// page, the runner-up, the confidence, a code page it is mixed with, the length of the language's
// name), then the language's name, its path and its lines.
constexpr std::size_t kFixed = 1 + 4 + 4 + 4 * 8 + 4 + 4 + 4 + 8 + 4 + 1;

// The models' own name equal to `name`, which lives as long as they do; empty if none is.
std::string_view staticLanguage(std::string_view name) noexcept {
  for (const detect::LanguageModel& model : detect::languageModels())
    if (model.name == name) return model.name;
  return {};
}

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T take(const char*& p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return value;
}

}  // namespace

void IncludeReports::add(const IncludeReport& report) noexcept {
  ++(report.merged ? merged_ : dropped_);
  if (report.lost) ++lost_;
  if (report.merged) replacements_ += report.conversion.replacements;
  const std::uint64_t before = log_.count();
  try {
    std::string record;
    record.reserve(kFixed + report.path.size());
    record.push_back(static_cast<char>((report.merged ? 1 : 0) | (report.lost ? 2 : 0) |
                                       (report.conversion.durable ? 4 : 0)));
    put(record, report.conversion.codePage);
    put(record, report.conversion.attempts);
    put(record, report.conversion.crlf);
    put(record, report.conversion.lf);
    put(record, report.conversion.cr);
    put(record, report.conversion.replacements);
    put(record, report.conversion.markCodePage);
    const ConversionReport::Detected& detected = report.conversion.detected;
    put(record, detected.codePage);
    put(record, detected.runnerUp);
    put(record, detected.confidence);
    put(record, detected.mixedWith);
    const std::string_view language = detected.language.substr(0, 255);
    put(record, static_cast<std::uint8_t>(language.size()));
    record.append(language);
    put(record, static_cast<std::uint32_t>(report.path.size()));
    record.append(report.path);
    put(record, static_cast<std::uint32_t>(report.lines.size()));
    for (const std::string& line : report.lines) {
      put(record, static_cast<std::uint32_t>(line.size()));
      record.append(line);
    }
    log_.append(record);
  } catch (...) {
    // No room for the report: the include is counted all the same.
    if (log_.count() == before) ++unkept_;
  }
}

void IncludeReports::readAt(std::size_t index, IncludeReport& out) const {
  if (!reading_ || index < nextIndex_) {
    log_.rewind();
    nextIndex_ = 0;
    reading_ = true;
  }
  while (nextIndex_ <= index) {
    if (!log_.next(record_) || record_.size() < kFixed)
      throw platform::Error(platform::ErrorKind::InternalError, "an include report is missing");
    ++nextIndex_;
  }
  const char* p = record_.data();
  const auto flags = static_cast<unsigned char>(*p++);
  out.merged = (flags & 1) != 0;
  out.lost = (flags & 2) != 0;
  out.conversion.durable = (flags & 4) != 0;
  out.conversion.codePage = take<std::int32_t>(p);
  out.conversion.attempts = take<unsigned>(p);
  out.conversion.crlf = take<std::uint64_t>(p);
  out.conversion.lf = take<std::uint64_t>(p);
  out.conversion.cr = take<std::uint64_t>(p);
  out.conversion.replacements = take<std::uint64_t>(p);
  out.conversion.markCodePage = take<std::int32_t>(p);
  ConversionReport::Detected& detected = out.conversion.detected;
  detected.codePage = take<std::int32_t>(p);
  detected.runnerUp = take<std::int32_t>(p);
  detected.confidence = take<double>(p);
  detected.mixedWith = take<std::int32_t>(p);
  const std::size_t languageSize = take<std::uint8_t>(p);
  const char* const end = record_.data() + record_.size();
  // The path, then the lines, each after its length.
  const auto bad = [] {
    return platform::Error(platform::ErrorKind::InternalError, "a bad include report");
  };
  const auto text = [&](std::string& into) {
    if (end - p < 4) throw bad();
    const auto size = take<std::uint32_t>(p);
    if (static_cast<std::size_t>(end - p) < size) throw bad();
    into.assign(p, size);
    p += size;
  };
  if (static_cast<std::size_t>(end - p) < languageSize) throw bad();
  detected.language = staticLanguage(std::string_view(p, languageSize));
  p += languageSize;
  text(out.path);
  if (end - p < 4) throw bad();
  out.lines.resize(take<std::uint32_t>(p));
  for (std::string& line : out.lines) text(line);
}

IncludeReport IncludeReports::operator[](std::size_t index) const {
  IncludeReport out;
  readAt(index, out);
  return out;
}

void IncludeReports::iterator::load(std::size_t index) {
  index_ = index;
  if (index < owner_->size()) owner_->readAt(index, current_);
}

}  // namespace ravelkin
