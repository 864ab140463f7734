// Temporary files: a new, empty, owner-only file under a name no existing file had, and an
// owner that deletes it again.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Services.hpp"

namespace ravelkin::platform {

// The directory temporary files go to. POSIX: $TMPDIR if it is set and not empty, else "/tmp"
// (in a set-user-ID process $TMPDIR is not trusted and "/tmp" is used). Windows: GetTempPathW.
std::string temporaryDirectory();

// Creates a new empty file in temporaryDirectory() and returns its path. The name is "~LC", the
// low 16 bits of a random number n (0 <= n < 100000) in upper-case hexadecimal without leading
// zeros, and ".TMP", e.g. "~LC1A2B.TMP". The file is created exclusively (never an existing file,
// never through a symbolic link), readable by its owner only; a name that is taken makes it draw a
// new number. Safe to call from many threads at once.
// Throws TempFileError if the path would be too long, no free name is found, or the file cannot
// be created (the message names the path and the system's reason).
std::string makeTempFileName(const SysCalls& sys);

// A number in [0, 100000) from the system's random source, uniform, for a temporary name in
// `where` (named in the message of the TempFileError thrown when the source fails).
std::uint32_t drawTempNumber(const SysCalls& sys, const std::string& where);

// Owns a temporary file and deletes it when destroyed, if it still exists. Move-only.
// On Linux the file loses its name as soon as it is taken over and is used through a descriptor
// kept open, named /proc/self/fd/N, so that a kill at any moment leaves nothing behind; where
// that name cannot be had (no /proc), the file keeps its own until it is deleted.
// On Windows the file that TempFile(sys) makes keeps its name, by which the reader and the writer
// open it (sharing deletion), but it is made open for deletion on close and that handle is kept:
// the system removes the file when the TempFile goes or the process ends, a kill included, and
// a writer told that it writes into this TempFile (ReplacingFileWriter::writesInto) writes the
// file where it is. A file taken over from makeTempFileName() there keeps its name and is deleted
// by it.
class TempFile {
 public:
  // Makes a new temporary file in temporaryDirectory(): without a name from the start where the
  // system can (O_TMPFILE), else as makeTempFileName() does (on Windows, open for deletion on
  // close). Throws TempFileError.
  explicit TempFile(const SysCalls& sys);
  // Takes over the file at `path`, as makeTempFileName() returned it.
  TempFile(std::string path, const SysCalls& sys) noexcept;
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The name the file is reached by: its own, or /proc/self/fd/N.
  const std::string& path() const noexcept { return path_; }

  // Which file this is, as the system tells files apart: on Windows, for a file that TempFile(sys)
  // made (and holds open for deletion on close), the volume's serial number and the file index
  // GetFileInformationByHandle gave when it was made; none otherwise (`known` false).
  struct Identity {
    bool known = false;
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  const Identity& identity() const noexcept { return identity_; }

 private:
  const SysCalls* sys_;
  std::string path_;  // empty once moved from
  // POSIX: the descriptor that keeps a file without a name; Windows: the handle that deletes the
  // file when it closes; -1 if there is none.
  int fd_ = -1;
  Identity identity_;
};

}  // namespace ravelkin::platform
