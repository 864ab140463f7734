// The tool's files: copies between descriptors, its scratch files in TMPDIR (which nothing of
// the tool outlives, also when a signal ends it), paths, and the head of a source.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ravelkin::cli {

// The most files --out-dir and --in-place convert at once.
constexpr unsigned kMaxJobs = 1024;

// How much of a source is looked at for NUL bytes and a byte-order mark.
constexpr std::size_t kHeadSize = 64 * 1024;

std::string temporaryDirectory();

// How a copy from one descriptor to another went; `error` is the errno of a failed side.
struct Copy {
  enum { Done, ReadFailed, WriteFailed } result = Done;
  int error = 0;
};

Copy copyStream(int from, int to);
Copy copyFileToFd(const std::string& path, int to);
// What is left to read from `fd`.
std::optional<std::string> readRest(int fd);
std::optional<std::string> readAll(const std::string& path);

// The directory the scratch files go to, set once before the first.
void setScratchDirectory(const std::string& dir);
// From now on SIGINT, SIGTERM and SIGHUP remove the named scratch files before they end the
// tool (a signal the caller ignores stays ignored).
void removeScratchFilesOnSignals();

// A private (owner-only) temporary file in TMPDIR for the library to read or write, that
// nothing outlives the tool. On Linux it has no name (O_TMPFILE, or a name removed at once where
// the file system has no unnamed files) and the library is handed /proc/self/fd/N, which it
// opens as the open file: it reads a source there, and writes a target there in place. Without
// /proc it is a named file, removed when it goes and by the handler of an ending signal.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Why the file could not be made.
  int error() const { return error_; }
  // Open for reading and writing; standard input is copied into it.
  int fd() const { return fd_; }
  // The name the library is given.
  const std::string& path() const { return path_; }

  // The library's result, read back from its start: through the descriptor, where the library
  // wrote the file in place, by the name where it replaced the named file.
  Copy copyResultTo(int to) const;
  std::optional<std::string> result() const;

 private:
  // Makes the file, an unnamed one where the library can reach it, else one that keeps `name`
  // (mkstemp's template, filled in) recorded in a slot; returns whether it keeps the name.
  bool make(char* name);

  int fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::atomic<std::uint64_t>* slot_ = nullptr;  // where its name is recorded, if it keeps one
};

// `path` made absolute against the working directory, without resolving links.
std::optional<std::string> absolutePath(const std::string& path);
std::string baseName(const std::string& path);

// The first bytes of a file (fewer if it is shorter or cannot be read).
std::string headOf(int fd);
std::string headOf(const std::string& path);

// Makes the directory `path` and its missing parents, as mkdir -p does. Returns 0 or an errno.
int makeDirectories(const std::string& path);

// A copy of `path` at `copy` (replaced if it exists) with its permissions, flushed to disk unless
// `noSync`. Returns 0 or an errno; on failure no partial copy stays under that name.
int backUp(const std::string& path, const std::string& copy, bool noSync);

}  // namespace ravelkin::cli
