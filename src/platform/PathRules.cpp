#include "platform/PathRules.hpp"

#include <algorithm>
#include <deque>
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

namespace {

// `name` in the walked directory `dir` ("" the current one, "/" the root).
std::string inDirectory(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// Where names stand for open files rather than for paths to walk: under /proc, and under /dev/fd
// which leads there ("/dev/stdout" is a link to "/proc/self/fd/1"). The kernel takes such a name
// to its file; the text of its link only describes the file ("/tmp/#1234 (deleted)" for one
// without a name), and whoever may create files where that text points could plant one there.
// Other names under /dev are ordinary paths: /dev/shm holds regular files like any directory.
bool standsForOpenFiles(std::string_view dir) { return dir == "/proc" || dir == "/dev/fd"; }

}  // namespace

Walked walkLinks(std::string_view path, std::uint64_t follower, const WalkedFileSystem& fs) {
  Walked walked;
  if (path.empty()) {
    // Names nothing: the kernel says ENOENT, and "" must not become the current directory.
    walked.path = std::string(path);
    return walked;
  }
  // The names still to walk, the next one last; a link's text goes in front of the rest. They
  // point into `path` and into the link texts, which a deque keeps in place.
  std::vector<std::string_view> pending;
  std::deque<std::string> texts;
  std::string dir;  // walked so far: no link in it; "" the current directory, "/" the root
  auto take = [&](std::string_view text) {
    if (!text.empty() && text.front() == '/') dir.assign(1, '/');
    const std::size_t before = pending.size();
    std::size_t pos = 0;
    for (;;) {
      const std::size_t slash = text.find('/', pos);
      pending.push_back(text.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
      if (slash == std::string_view::npos) break;
      pos = slash + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
  };
  // `head` and the names not walked, as they are.
  auto stopAt = [&](std::string head, Walked::Outcome outcome) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) head.append(1, '/').append(*it);
    walked.outcome = outcome;
    walked.path = std::move(head);
    walked.last = {};
    return walked;
  };

  WalkEntry here;  // what `dir` is, once asked
  bool hereKnown = false;
  int links = 0;
  take(path);
  while (!pending.empty()) {
    const std::string_view name = pending.back();
    pending.pop_back();
    if (name.empty() || name == ".") continue;  // `dir` is a directory: it stays
    if (name == "..") {
      // `dir` holds no link: its parent is the text before its last name.
      const std::size_t slash = dir.rfind('/');
      const std::string_view lastName =
          slash == std::string::npos ? std::string_view(dir)
                                     : std::string_view(dir).substr(slash + 1);
      if (dir.empty() || lastName == "..") {
        dir = inDirectory(dir, "..");  // above the current directory
      } else if (dir != "/") {
        dir.resize(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
      }
      hereKnown = false;
      continue;
    }
    std::string candidate = inDirectory(dir, name);
    if (standsForOpenFiles(candidate))
      return stopAt(std::move(candidate), Walked::Outcome::OpenFile);
    WalkEntry entry = fs.look(candidate);
    switch (entry.kind) {
      case WalkEntry::Kind::Missing:
        return stopAt(std::move(candidate), Walked::Outcome::Resolved);
      case WalkEntry::Kind::Other:
        // No directory: any name after it (a trailing separator included) is for the kernel to
        // refuse.
        if (!pending.empty()) return stopAt(std::move(candidate), Walked::Outcome::Resolved);
        dir = std::move(candidate);
        here = std::move(entry);
        hereKnown = true;
        break;
      case WalkEntry::Kind::Directory:
        dir = std::move(candidate);
        here = std::move(entry);
        hereKnown = true;
        break;
      case WalkEntry::Kind::Link: {
        if (++links > kMostLinks) {
          walked.outcome = Walked::Outcome::TooManyLinks;
          walked.path = std::move(candidate);
          return walked;
        }
        if (!hereKnown) {
          here = fs.look(dir.empty() ? std::string(".") : dir);
          hereKnown = true;
        }
        if (here.kind == WalkEntry::Kind::Directory && here.shared && entry.owner != follower &&
            entry.owner != here.owner) {
          walked.outcome = Walked::Outcome::PlantedLink;
          walked.path = std::move(candidate);
          walked.linkOwner = entry.owner;
          walked.directory = dir.empty() ? std::string(".") : dir;
          walked.directoryOwner = here.owner;
          return walked;
        }
        // An empty link leads nowhere (ENOENT on opening it).
        if (entry.linkText.empty()) return stopAt(std::move(candidate), Walked::Outcome::Resolved);
        if (entry.linkText.front() == '/') hereKnown = false;
        take(texts.emplace_back(std::move(entry.linkText)));
        break;
      }
    }
  }
  walked.path = dir.empty() ? std::string(".") : dir;
  if (!hereKnown) here = fs.look(walked.path);
  walked.last = std::move(here);
  return walked;
}

}  // namespace ravelkin::platform
