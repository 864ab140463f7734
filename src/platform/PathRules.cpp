#include "platform/PathRules.hpp"

#include <algorithm>
#include <vector>

namespace ravelkin::platform {

namespace {

bool isWindows(PathFlavour flavour) { return flavour == PathFlavour::Windows; }

// How many leading characters of `path` are its root:
//  Windows: "\\server\share\" (as much of it as is there), "C:\" or "C:", or "\";
//  POSIX: "/".
std::size_t rootLength(PathFlavour flavour, std::string_view path) {
  if (!isWindows(flavour)) return !path.empty() && path.front() == '/' ? 1 : 0;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    const std::size_t serverEnd = path.find('\\', 2);
    if (serverEnd == std::string_view::npos) return path.size();
    const std::size_t shareEnd = path.find('\\', serverEnd + 1);
    return shareEnd == std::string_view::npos ? path.size() : shareEnd + 1;
  }
  if (!path.empty() && path.front() == '\\') return 1;  // "\:x" is not a drive
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && path[2] == '\\' ? 3 : 2;
  return 0;
}

// The root a name beginning with one separator goes under: the directory's drive or network
// share with its separator, or the single separator if the directory has neither.
std::string rootOf(PathFlavour flavour, std::string_view directory) {
  const char sep = pathSeparator(flavour);
  std::string root(directory.substr(0, rootLength(flavour, directory)));
  if (root.empty() || root.back() != sep) root += sep;
  return root;
}

// Drops "." segments and repeated separators, lets ".." remove the segment before it (never the
// root; a relative path keeps a leading ".."), keeps a trailing separator.
std::string canonicalize(PathFlavour flavour, std::string_view path) {
  const char sep = pathSeparator(flavour);
  const std::size_t rootEnd = rootLength(flavour, path);
  std::string out(path.substr(0, rootEnd));
  const bool rooted = rootEnd > 0;
  const std::string_view rest = path.substr(rootEnd);

  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = rest.find(sep, pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!rooted) {
        // A relative path that climbs above its start keeps the "..": it leads out of the
        // directory the path is relative to, not to the root.
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(segment);
  }

  // The root ends with a separator, or it is a bare drive "C:" that a relative part follows
  // directly ("C:a\b").
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += sep;
    out += segments[i];
  }
  if (!segments.empty() && !rest.empty() && rest.back() == sep) out += sep;
  if (out.empty()) out.assign(1, sep);
  if (isWindows(flavour) && out.size() == 2 && out[0] != '\\' && out[1] == ':') out += sep;
  return out;
}

std::string backslashesAsSlashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::size_t pathLength(PathFlavour flavour, std::string_view path) noexcept {
  if (!isWindows(flavour)) return path.size();
  // UTF-16 code units of UTF-8 text: one per sequence, two for a four-byte sequence. A byte that
  // is not valid UTF-8 counts as one.
  std::size_t units = 0;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

std::string baseDirectory(PathFlavour flavour, std::string_view baseFile) {
  const char sep = pathSeparator(flavour);
  const std::size_t last =
      isWindows(flavour) ? baseFile.find_last_of("\\:") : baseFile.find_last_of('/');
  std::string directory(last == std::string_view::npos ? std::string_view()
                                                       : baseFile.substr(0, last + 1));
  if (directory.empty() || directory.back() != sep) directory += sep;
  return directory;
}

bool carriesDrive(PathFlavour flavour, std::string_view name) noexcept {
  if (!isWindows(flavour)) return !name.empty() && name.front() == '/';
  return (name.size() >= 2 && name[1] == ':') ||
         (name.size() >= 2 && name[0] == '\\' && name[1] == '\\');
}

std::string combinePath(PathFlavour flavour, std::string_view directory, std::string_view name,
                        std::size_t limit) {
  const char sepChar = pathSeparator(flavour);
  const std::string_view sep(&sepChar, 1);
  std::string posixName;
  if (!isWindows(flavour) && name.find('\\') != std::string_view::npos) {
    posixName = backslashesAsSlashes(name);
    name = posixName;
  }

  // The joined path is head + middle + tail; its length is checked before it is built.
  std::string root;
  std::string_view head, middle, tail;
  if (name.empty()) {
    head = directory;
  } else if (carriesDrive(flavour, name)) {
    head = name;
  } else if (name.front() == sepChar) {
    root = rootOf(flavour, directory);
    head = root;
    tail = name.substr(1);
  } else {
    head = directory.empty() ? sep : directory;
    if (head.back() != sepChar) middle = sep;
    tail = name;
  }
  if (pathLength(flavour, head) + middle.size() + pathLength(flavour, tail) >= limit) return {};

  std::string joined;
  joined.reserve(head.size() + middle.size() + tail.size());
  joined.append(head).append(middle).append(tail);
  std::string result = canonicalize(flavour, joined);
  if (pathLength(flavour, result) >= limit) return {};
  return result;
}

std::string resolveIncludePath(PathFlavour flavour, std::string_view name,
                               std::string_view baseDirectory) {
  if (isWindows(flavour)) {
    if (carriesDrive(flavour, name)) return std::string(name);
    return combinePath(flavour, baseDirectory, name);
  }
  std::string posixName = backslashesAsSlashes(name);
  if (carriesDrive(flavour, posixName)) return posixName;
  return combinePath(flavour, baseDirectory, posixName);
}

}  // namespace ravelkin::platform
