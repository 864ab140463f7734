// The warning about a doubtful GB18030 reading. A lenient GB18030 decoder takes any bytes, so a
// file of another code page that is not UTF-8 may well convert as GB18030. While a call reads its
// files, the bytes each GB18030 reading sees are fed to the doubtful-decode scanner
// (text/DoubtfulDecode.hpp) and to the detector; once the call is done, a reading the detector
// would not take earns a warning that quotes the bytes around its first doubtful place as that
// reading saw them, so that the warning neither reads the file again nor quotes a file that has
// changed since (one converted in place).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/Warnings.hpp"
#include "detect/Detector.hpp"
#include "text/DoubtfulDecode.hpp"

namespace ravelkin::api {

// The code page of GB18030.
inline constexpr std::int32_t kGb18030 = 54936;

// What one whole GB18030 reading of a file showed.
struct SeenReading {
  using Place = text::DoubtfulGb18030Reading::Place;
  // What the detector makes of the bytes the reading saw.
  struct Verdict {
    std::int32_t codePage = 0;   // the code page the content reads best as; kGb18030 for it
    std::string_view language;   // the language of that reading, static; empty if unknown
  };

  std::optional<Place> latin;  // its first Latin-1-looking place, if the scanner doubts it
  std::optional<Place> first;  // its first non-ASCII byte's place
  // None where the detector could not judge: there was no memory for it, or it chose no code page.
  std::optional<Verdict> detected;
};

// The GB18030 readings of one call's files, fed the bytes each of them sees (as
// platform::Progress::read tells them), main file and includes alike, in the order they are read.
// Keeps what the last whole reading of each path showed; the detector keeps a sample of bounded
// size, the scanner no more than a few bytes, whatever the size of the file.
class Gb18030Readings {
 public:
  // The bytes of `path` from `offset` on as the attempt with `codePage` decodes them (see
  // platform::Progress::read); all but GB18030's are passed over. An include's reading runs
  // while the main file's is under way (and its path may be the main file's own): each reading
  // continues the latest one of its path that ended where it goes on.
  void read(std::string_view path, std::int32_t codePage, std::uint64_t offset,
            std::string_view bytes, bool last) noexcept;

  // What the last whole GB18030 reading of `path` showed; null if none was seen.
  const SeenReading* seen(const std::string& path) const;

 private:
  // A reading under way.
  struct Open {
    std::string path;
    std::uint64_t next = 0;  // the offset its next bytes come from
    text::DoubtfulGb18030Reading reading;
    std::unique_ptr<detect::Detector> detector;  // null if it could not be made
  };
  std::vector<Open> open_;
  std::map<std::string, SeenReading> done_;
};

// Whether a GB18030 reading is doubtful: the detector would not take it (or, where the detector
// could not judge, the scanner finds Latin-1 text in it).
bool doubtful(const SeenReading& seen);

// The warning about the doubtful GB18030 reading `seen` of `path`: what the content looks like
// instead, quoting the bytes around its first doubtful place, read as that, on their own line.
Warning doubtfulReadingWarning(const std::string& path, const SeenReading& seen);

}  // namespace ravelkin::api
