// Include-line parsing and path joining on arbitrary text, in both path flavours. The input is
// cut at NUL bytes into a line (or name), a directory and a base file.
//  - A line is an include line exactly when a second, plain parser says so, and then gives the
//    name resolved against the base file's directory.
//  - A base directory always ends with a separator.
//  - A joined path is empty or fits the limit, has no "." segment, no ".." segment but the
//    leading ones of a relative path, no empty segment after its root, and joining it again with
//    an empty name gives it back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "oracle/IncludeLine.hpp"
#include "platform/PathRules.hpp"

namespace ravelkin::fuzz {
namespace {

using platform::PathFlavour;

// The include rule read plainly: "/include" in any ASCII letter case, then a double quote, then
// the next double quote; the name is what lies between.
std::optional<std::string> includeName(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t keyword = lowered.find("/include");
  if (keyword == std::string::npos) return std::nullopt;
  const std::size_t open = line.find('"', keyword + 8);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

// The length of the root of a canonical path: "/" (POSIX); "\\server\share\" (as much as there
// is), "C:\" or "C:", or "\" (Windows).
std::size_t rootLength(PathFlavour flavour, std::string_view path) {
  if (flavour == PathFlavour::Posix) return !path.empty() && path[0] == '/' ? 1 : 0;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    std::size_t end = path.find('\\', 2);
    if (end == std::string_view::npos) return path.size();
    end = path.find('\\', end + 1);
    return end == std::string_view::npos ? path.size() : end + 1;
  }
  if (!path.empty() && path[0] == '\\') return 1;
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && path[2] == '\\' ? 3 : 2;
  return 0;
}

void checkJoined(PathFlavour flavour, const std::string& joined, std::size_t limit) {
  if (joined.empty()) return;
  FUZZ_CHECK(platform::pathLength(flavour, joined) < limit);
  const char sep = platform::pathSeparator(flavour);
  const std::size_t root = rootLength(flavour, joined);
  std::string_view rest = std::string_view(joined).substr(root);
  // A relative path whose leading "." or "x\.." went can begin with a segment such as "C:..",
  // which reads as a drive when read again: the rules drop and climb lexically, once.
  if (flavour == PathFlavour::Windows && root == 2 &&
      (rest == "." || rest == ".." || rest.substr(0, 2) == ".\\" || rest.substr(0, 3) == "..\\"))
    return;
  if (!rest.empty() && rest.back() == sep) rest.remove_suffix(1);  // a trailing one is kept
  std::size_t pos = 0;
  bool leading = root == 0;  // a relative path may start with ".." segments, and only with them
  while (pos <= rest.size() && !rest.empty()) {
    std::size_t end = rest.find(sep, pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(pos, end - pos);
    FUZZ_CHECK(!segment.empty());
    leading = leading && segment == "..";
    FUZZ_CHECK(segment != "." && (segment != ".." || leading));
    pos = end + 1;
  }
  // Canonical already: joining with an empty name changes nothing.
  FUZZ_CHECK(platform::combinePath(flavour, joined, "", limit) == joined);
}

}  // namespace
}  // namespace ravelkin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ravelkin;
  const std::string_view in = fuzz::bytesOf(data, size);
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (parts.size() < 2) {
    const std::size_t nul = in.find('\0', pos);
    if (nul == std::string_view::npos) break;
    parts.push_back(in.substr(pos, nul - pos));
    pos = nul + 1;
  }
  parts.push_back(in.substr(pos));
  const std::string_view line = parts[0];
  const std::string_view directory = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view base = parts.size() > 2 ? parts[2] : directory;

  // The include line, with this platform's rules.
  const std::optional<std::string> parsed = oracle::ParseIncludeLine(line, base);
  const std::optional<std::string> name = fuzz::includeName(line);
  FUZZ_CHECK(parsed.has_value() == name.has_value());
  if (name) {
    FUZZ_CHECK(*parsed == oracle::ResolveIncludePath(*name, platform::nativeBaseDirectory(base)));
  }

  for (const auto flavour : {platform::PathFlavour::Posix, platform::PathFlavour::Windows}) {
    const char sep = platform::pathSeparator(flavour);
    const std::string baseDir = platform::baseDirectory(flavour, base);
    FUZZ_CHECK(!baseDir.empty() && baseDir.back() == sep);

    const std::size_t limit = platform::pathLimit(flavour);
    fuzz::checkJoined(flavour, platform::combinePath(flavour, directory, line), limit);
    // A small limit reaches the too-long paths with short inputs.
    fuzz::checkJoined(flavour, platform::combinePath(flavour, directory, line, 40), 40);

    const std::string resolved = platform::resolveIncludePath(flavour, line, baseDir);
    std::string asName(line);
    if (flavour == platform::PathFlavour::Posix) {
      for (char& c : asName) {
        if (c == '\\') c = '/';
      }
    }
    if (platform::carriesDrive(flavour, asName)) {
      FUZZ_CHECK(resolved == asName);  // used unchanged, whatever its length
    } else {
      fuzz::checkJoined(flavour, resolved, limit);
    }
  }
  return 0;
}
