#include "platform/posix/Links.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/PathRules.hpp"

namespace ravelkin::platform {

namespace {

class PosixFileSystem final : public WalkedFileSystem {
 public:
  explicit PosixFileSystem(const SysCalls& sys) : sys_(sys) {}

  WalkEntry look(const std::string& path) const override {
    WalkEntry entry;
    struct stat st {};
    if (sys_.lstat(path.c_str(), &st) != 0) return entry;
    entry.owner = st.st_uid;
    entry.device = static_cast<std::uint64_t>(st.st_dev);
    entry.node = static_cast<std::uint64_t>(st.st_ino);
    if (S_ISDIR(st.st_mode)) {
      entry.kind = WalkEntry::Kind::Directory;
      entry.shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    } else if (S_ISLNK(st.st_mode)) {
      std::string text(kPosixPathLimit, '\0');
      const ssize_t n = sys_.readlink(path.c_str(), text.data(), text.size());
      // Gone since, or longer than any path: nothing to follow.
      if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return WalkEntry{};
      text.resize(static_cast<std::size_t>(n));
      entry.kind = WalkEntry::Kind::Link;
      entry.linkText = std::move(text);
    } else {
      entry.kind = WalkEntry::Kind::Other;
    }
    return entry;
  }

 private:
  const SysCalls& sys_;
};

}  // namespace

Resolved resolveLinks(const std::string& path, const SysCalls& sys, ErrorKind kind,
                      std::string_view what) {
  const PosixFileSystem fs(sys);
  Walked walked = walkLinks(path, static_cast<std::uint64_t>(::geteuid()), fs);
  switch (walked.outcome) {
    case Walked::Outcome::TooManyLinks:
      throw systemError(kind, what, path, ELOOP);
    case Walked::Outcome::PlantedLink: {
      std::string message(what);
      message += " \"" + path + "\": the symbolic link \"" + walked.path + "\" belongs to user " +
                 std::to_string(walked.linkOwner) +
                 " and sits in the shared sticky directory \"" + walked.directory +
                 "\" of user " + std::to_string(walked.directoryOwner) +
                 "; a link there that belongs neither to the caller nor to the directory's "
                 "owner is not followed (Permission denied)";
      throw Error(kind, message);
    }
    case Walked::Outcome::OpenFile:
      return Resolved{std::move(walked.path), true};
    case Walked::Outcome::Resolved:
      break;
  }
  Resolved r{std::move(walked.path), false};
  if (walked.last.kind == WalkEntry::Kind::Other ||
      walked.last.kind == WalkEntry::Kind::Directory) {
    r.known = true;
    r.device = static_cast<dev_t>(walked.last.device);
    r.node = static_cast<ino_t>(walked.last.node);
  }
  return r;
}

bool isResolvedFile(const Resolved& r, const struct stat& st) noexcept {
  return r.known && st.st_dev == r.device && st.st_ino == r.node;
}

std::string followedDirectory(const std::string& dir, const SysCalls& sys) {
  return resolveLinks(dir, sys, ErrorKind::TempFileError, "cannot make a temporary file in").path;
}

}  // namespace ravelkin::platform
