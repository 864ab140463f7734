// Path rules for include names: the directory of a base file, whether a name stands on its own,
// and joining a name to a directory. Pure text functions without any call to the operating
// system, so that both flavours are built and checked on every platform.
//
// Windows flavour (the rules of the shell's path joining, PathCombineW):
//  - "\" is the path separator and ":" the drive separator; "/" is an ordinary character.
//  - A root is a drive ("C:\", or "C:" for a drive-relative path), a network share
//    ("\\server\share\"), or a single "\".
//  - Length limits count UTF-16 code units of the (UTF-8) text; the limit is 260 including the
//    terminator.
// POSIX flavour (this build's own rules):
//  - "/" is the separator and "/" the only root; a name that starts with "/" stands on its own.
//  - Include names come from A2L files, which are mostly written on Windows, so a "\" in an
//    include NAME is read as a separator ("..\common\sub.a2l" finds "../common/sub.a2l"). A "\"
//    in a directory (a real POSIX path) is an ordinary character.
//  - There are no drives: "C:\data\sub.a2l" is the relative name "C:/data/sub.a2l".
//  - Limits count bytes; the limit is 4096 (PATH_MAX) including the terminator.
//
// Both flavours canonicalize lexically, without looking at the file system: "." segments are
// dropped, ".." removes the segment before it and never climbs above the root (a relative path
// keeps a leading ".."), repeated
// separators count as one. On POSIX this can differ from what the kernel does when a directory
// on the way is a symbolic link ("/a/link/../x" becomes "/a/x"); it keeps one rule for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelkin::platform {

enum class PathFlavour { Windows, Posix };

inline constexpr std::size_t kWindowsPathLimit = 260;  // MAX_PATH, terminator included
inline constexpr std::size_t kPosixPathLimit = 4096;   // PATH_MAX, terminator included

constexpr std::size_t pathLimit(PathFlavour flavour) noexcept {
  return flavour == PathFlavour::Windows ? kWindowsPathLimit : kPosixPathLimit;
}

// The length (in pathLength's units) from which no file has such a path, however it is written:
// POSIX refuses a path of PATH_MAX bytes or more in every call; on Windows even the long form of
// a path ("\\?\" in front) holds fewer than 32767 UTF-16 units. An include name this long names no
// file, whatever directory it is resolved against.
inline constexpr std::size_t kWindowsLongPathLimit = 32767;
constexpr std::size_t impossiblePathLength(PathFlavour flavour) noexcept {
  return flavour == PathFlavour::Windows ? kWindowsLongPathLimit : kPosixPathLimit;
}

constexpr char pathSeparator(PathFlavour flavour) noexcept {
  return flavour == PathFlavour::Windows ? '\\' : '/';
}

// The length of `path` in the units the flavour's limit counts (terminator not included):
// UTF-16 code units for Windows, bytes for POSIX.
std::size_t pathLength(PathFlavour flavour, std::string_view path) noexcept;

// The directory part of `baseFile`, always ending with a separator: everything up to and
// including the last separator (Windows: the last "\" or ":"), with a separator appended if it
// does not end with one. A base file without a directory part (or an empty one) gives a single
// separator, so that relative names resolve from the root.
std::string baseDirectory(PathFlavour flavour, std::string_view baseFile);

// True if `name` stands on its own and is used unchanged. Windows: its second character is ":"
// or it begins with two separators (a network name). POSIX: it begins with "/".
bool carriesDrive(PathFlavour flavour, std::string_view name) noexcept;

// Joins `name` to `directory`:
//  1. an empty name gives the directory (an empty directory reads as the root separator);
//  2. a name that carries a drive (see above; on POSIX, begins with a separator after the "\"
//     reading) replaces the directory;
//  3. a name that begins with one separator goes under the root of the directory (its drive or
//     network share, else the single separator);
//  4. any other name goes after the directory, with a separator between unless the directory
//     ends with one;
//  5. the joined path is canonicalized (see above). In a path without a root, a ".." that finds
//     no segment before it stays ("../x" and "a/../../x" give "../x"), and an empty result is
//     the root separator. A trailing separator is kept; a trailing "." or ".." leaves none. A
//     bare drive "C:" becomes "C:\".
// If the joined path (before canonicalization) or the result does not fit in `limit` units,
// terminator included, the result is the empty path.
std::string combinePath(PathFlavour flavour, std::string_view directory, std::string_view name,
                        std::size_t limit);
inline std::string combinePath(PathFlavour flavour, std::string_view directory,
                               std::string_view name) {
  return combinePath(flavour, directory, name, pathLimit(flavour));
}

// An include name resolved against a base directory: a name that carries a drive is returned
// unchanged (on POSIX after reading its "\" as "/"), any other is combinePath(baseDirectory,
// name) under the flavour's limit.
std::string resolveIncludePath(PathFlavour flavour, std::string_view name,
                               std::string_view baseDirectory);

// ----- following symbolic links on POSIX ----------------------------------------------------
//
// How a POSIX path leads to a file, walked name by name as the kernel walks it on opening it, so
// that two rules hold for every link met on the way (in a directory part or at the end, in the
// path itself or in the text of an earlier link), and for reading and writing alike:
//  - one budget of kMostLinks links for the whole walk: one more is "too many levels" (ELOOP),
//    however the links are spread over the parts of the path;
//  - a link that sits in a shared directory (sticky and writable by everyone, as /tmp) and
//    belongs neither to the follower nor to that directory's owner is not followed: anyone may
//    have planted it there. It is the rule of Linux's fs.protected_symlinks, kept whatever the
//    machine's setting says, and kept in every part of the path, where that setting only guards
//    the last one.
// The walk asks the file system through WalkedFileSystem (POSIX: lstat and readlink), so that
// the rules themselves are plain code, checked on every platform.

inline constexpr int kMostLinks = 40;  // Linux's MAXSYMLINKS

// What a name is, as the walk learns it without following a link at its end.
struct WalkEntry {
  enum class Kind { Missing, Directory, Link, Other };
  Kind kind = Kind::Missing;  // Missing also where the system does not tell (no search right)
  std::uint64_t owner = 0;    // the user that owns it
  bool shared = false;        // a directory: sticky and writable by everyone
  std::string linkText;       // a link: where it points
  std::uint64_t device = 0;   // which file it is (Directory, Other)
  std::uint64_t node = 0;
};

class WalkedFileSystem {
 public:
  // What `path` names. `path` has no link in it but possibly at its end, and is absolute, or
  // relative to the current directory ("." for that directory itself).
  virtual WalkEntry look(const std::string& path) const = 0;

 protected:
  ~WalkedFileSystem() = default;
};

struct Walked {
  enum class Outcome {
    Resolved,      // `path` leads where the given path does, with no link left in it
    OpenFile,      // `path` names an open file (under /proc, or /dev/fd): opened as it is
    TooManyLinks,  // more than kMostLinks links, or a loop
    PlantedLink,   // `path` is a link that is not followed (see above), in `directory`
  };
  Outcome outcome = Outcome::Resolved;
  std::string path;
  // Resolved: what `path` names, where the walk got to its end (kind Missing where it did not:
  // a name on the way is missing or no directory; the kernel then says why on opening `path`).
  WalkEntry last;
  // PlantedLink: the link's owner, the directory it sits in and the directory's owner.
  std::uint64_t linkOwner = 0;
  std::string directory;
  std::uint64_t directoryOwner = 0;
};

// Walks `path` for the user `follower`. A Resolved path is canonical where the walk went ("."
// segments and repeated separators gone, ".." taken back physically, as the kernel does, since
// no directory before it is a link), and keeps as it is the rest after a name that is missing or
// no directory, so that opening it fails as opening the given path would. Names under /proc (and
// /dev/fd, which leads there) stand for open files: their links are kernel objects, not text to
// follow, and the walk stops there.
Walked walkLinks(std::string_view path, std::uint64_t follower, const WalkedFileSystem& fs);

// The rules of the platform this library is built for.
#if defined(_WIN32)
inline constexpr PathFlavour kNativeFlavour = PathFlavour::Windows;
#else
inline constexpr PathFlavour kNativeFlavour = PathFlavour::Posix;
#endif

inline std::string nativeBaseDirectory(std::string_view baseFile) {
  return baseDirectory(kNativeFlavour, baseFile);
}
inline std::string nativeCombinePath(std::string_view directory, std::string_view name) {
  return combinePath(kNativeFlavour, directory, name);
}
inline std::string nativeResolveIncludePath(std::string_view name,
                                            std::string_view baseDirectory) {
  return resolveIncludePath(kNativeFlavour, name, baseDirectory);
}

}  // namespace ravelkin::platform
