// Following the symbolic links of a path before it is opened, created in or written: the walk of
// PathRules (one budget of 40 links for the whole path, no link followed that another user
// planted in a shared sticky directory, in any part of the path), asked through the call table.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/Error.hpp"
#include "platform/posix/SysCalls.hpp"

namespace ravelkin::platform {

// Where a path leads.
struct Resolved {
  std::string path;      // with no link left in it, or the name of an open file (`special`)
  bool special = false;  // names an open file (under /proc, /dev/fd): opened as it is
  bool known = false;    // the walk reached the end of `path` and found a file there:
  dev_t device = 0;      //   which one
  ino_t node = 0;
};

// Follows the links of `path` as the kernel would on opening it, with the rules above. A refusal
// throws an Error of `kind` whose message starts with `what` and the path as given and says
// which link was refused and why.
Resolved resolveLinks(const std::string& path, const SysCalls& sys, ErrorKind kind,
                      std::string_view what);

// Whether `st` is the file the walk found at the end of `r`'s path.
bool isResolvedFile(const Resolved& r, const struct stat& st) noexcept;

// A directory to make temporary files in, its links followed as resolveLinks does; a refusal is
// a TempFileError ("cannot make a temporary file in").
std::string followedDirectory(const std::string& dir, const SysCalls& sys);

}  // namespace ravelkin::platform
