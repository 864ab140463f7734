// Whole-file services: reading a file piece by piece, and writing a file so that it is replaced
// only when the new content is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/Piece.hpp"
#include "platform/Services.hpp"

namespace ravelkin::platform {

class SpillFile;
class SpillRoom;
class HelperThread;
class TempFile;

// The system takes a path only up to its first NUL: a path that holds one names no file, and
// opening it fails as for a missing file. In messages each NUL of it shows as "\x00", so that the
// message is not cut there either.
inline bool holdsNul(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}
std::string nulsShown(std::string_view path);

// Reads one file from start to end. Move-only; closes the file when destroyed.
class FileReader {
 public:
  // Opens `path` for reading, its symbolic links followed as ReplacingFileWriter follows the
  // target's. Throws FileOpenError, also for anything that is not a regular file (a directory, a
  // FIFO or pipe, a device): the trial reads its source once per code page; and for a path that
  // holds a NUL, as for a missing file (see holdsNul).
  FileReader(const std::string& path, const SysCalls& sys);
  ~FileReader();
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads up to `size` bytes into `buffer`; returns the count, 0 only at the end of the file.
  // Retries interrupted reads. Throws FileReadError.
  std::size_t read(char* buffer, std::size_t size);
  // The size the file had when it was opened, or 0 if it has none (a pipe, a device).
  std::size_t sizeHint() const noexcept { return sizeHint_; }
  const std::string& path() const noexcept { return path_; }

 private:
  const SysCalls* sys_;
  std::string path_;
  int fd_ = -1;
  std::size_t sizeHint_ = 0;
};

// A read buffer that starts on a page boundary, not cleared: the kernel copies a read() into it
// much faster there than to an address a few bytes past one (several times faster on some CPUs).
class PageBuffer {
 public:
  static constexpr std::size_t kPageSize = 4096;
  // Room for at least `size` bytes (rounded up to whole pages).
  explicit PageBuffer(std::size_t size)
      : pages_(std::make_unique_for_overwrite<Page[]>((size + kPageSize - 1) / kPageSize)),
        size_(size) {}
  char* data() noexcept { return reinterpret_cast<char*>(pages_.get()); }
  std::size_t size() const noexcept { return size_; }

 private:
  struct alignas(kPageSize) Page {
    char bytes[kPageSize];
  };
  std::unique_ptr<Page[]> pages_;
  std::size_t size_;
};

// Writes a file so that nobody ever sees it half written:
//  - a regular target (or a path with symbolic links to one, followed as the kernel would: at
//    most 40 links in all, and none planted by another user in a sticky, world-writable
//    directory, in any part of the path) is replaced by a
//    new file, written next to it without a name (POSIX: O_TMPFILE; else under a fresh name,
//    owner-only) and named and renamed over it by commit(); the new file keeps the old one's
//    permission bits (and, where allowed, its owner), a new target gets 0666 less the umask;
//  - a target that exists and is not a regular file (a device, a FIFO) is never replaced, nor is
//    a regular one whose directory takes no new file or whose owner a new file could not keep:
//    the content is collected, its first megabyte in memory and the rest in a spill file (see
//    SpillFile), and written into the target in place by commit(), so that the target is opened
//    only once the content is complete (the source of that content may be the target itself).
// Unless the calls say otherwise (SysCalls' durable, or mayFlush false), the target is made
// durable: the new file is flushed to disk before it takes its name and its directory after, a
// target written in place is flushed once written. A regular target written in place is locked
// for the write (writers of one file take turns), and the room for the new content is reserved
// before the old content goes, so that a full disk or the file size limit leaves the old one.
// Destroying the writer without commit() removes the new file and leaves the target as it was.
// Nothing is created before the first megabyte is written or commit() is called, so a small
// content that fails before its commit never touches the file system.
class ReplacingFileWriter {
 public:
  // With mayFlush false the target is not flushed to disk, whatever the calls say.
  ReplacingFileWriter(const std::string& target, const SysCalls& sys, bool mayFlush = true);
  ~ReplacingFileWriter();
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  // Appends bytes. Throws, as a TargetError, FileOpenError if the new file cannot be created,
  // FileWriteError, or TempFileError if content for a target written in place cannot be spilled.
  void write(std::string_view bytes) {
    // Most pieces are a few lines that fit the buffer as it stands.
    if (bytes.empty()) return;
    if (buffer_ && bytes.size() < kPieceSize - buffered_) {
      std::memcpy(reinterpret_cast<char*>(buffer_.get()) + buffered_, bytes.data(), bytes.size());
      buffered_ += bytes.size();
    } else {
      writeFilling(bytes);
    }
  }
  // The free part of the buffer, where the next bytes may be put in place and then appended by
  // wrote(); empty before the first write. Valid until the next call.
  std::span<char> room() noexcept {
    if (!buffer_) return {};
    return {reinterpret_cast<char*>(buffer_.get()) + buffered_, kPieceSize - buffered_};
  }
  // Appends the first `size` bytes of room(). Throws as write() does.
  void wrote(std::size_t size) {
    buffered_ += size;
    if (buffered_ == kPieceSize) flushFull();
  }
  // Tells the writer which file the content is read from (it must outlive the writer): a target
  // that is a temporary file of this process's (POSIX: one without a name, reached through
  // /proc/self/fd; Windows: the TempFile announced by writesInto) and is not that file is then
  // written directly, from its start, as no one can see it half written; no new file is made
  // beside it and nothing is renamed. Without it, or from itself, such a target is written in
  // place at commit. Call before the first write.
  void contentComesFrom(const std::string& source) noexcept { source_ = &source; }
  // Tells the writer that the target is meant to be `file` (it must outlive the writer). Windows:
  // a target that the writer, on the handle it opens for it, finds to be that very file (same
  // identity) is written where it is, as contentComesFrom says; any other target, whatever its
  // name, is written the usual way. POSIX: nothing changes, the target's /proc/self/fd name says
  // enough. Call before the first write.
  void writesInto(const TempFile& file) noexcept { into_ = &file; }
  // Where the content of a target written in place waits when the temporary directory takes no
  // spill file (see SpillRoom; it must outlive the writer). Call before the first write.
  void spillInto(SpillRoom& room) noexcept { room_ = &room; }
  // Makes the new content the target's. Throws FileWriteError or TempFileError, as a
  // TargetError; the target is then untouched, unless writing into it in place failed part-way
  // or the flush that follows the new content's arrival failed (the content is then complete,
  // but may not survive a crash).
  void commit();
  // After commit: whether the new content was flushed to disk.
  bool synced() const noexcept { return committed_ && synced_; }

 private:
  void open();
  // write(), for bytes that fill the buffer (or come before it is allocated).
  void writeFilling(std::string_view bytes);
  void writeFillingNow(std::string_view bytes);
  // flush(true) of the full buffer, its errors as write() raises them.
  void flushFull();
  // commit(), with the errors as the platform's code raises them.
  void commitNow();
  void writeAll(int fd, std::string_view bytes, const std::string& shownPath);
  // Writes the content held for a target written in place into `fd`: what the spill file holds
  // (rewound), else what the buffer holds.
  void writeHeld(int fd);
  // POSIX: truncates the target and writes into it what is left to read from `fromFd`, or with
  // -1 the held content.
  void writeInPlace(int fromFd);
  // POSIX: before a regular target is written in place through `fd`: waits for the lock on it,
  // makes sure `newSize` bytes fit (the file size limit, a reservation of the disk's room), and
  // says whether the file has a name (and so is to be flushed). Throws FileWriteError.
  bool prepareInPlace(int fd, std::uint64_t newSize);
  // Flushes the directory where the target took its new name. Throws FileWriteError.
  void flushDirectory();
  // Writes what the buffer holds. A full buffer of a new file may be written behind, on a second
  // thread, while the next one fills; anything else is written (after what was handed before)
  // when this returns.
  void flush(bool full = false);
  // Whether full buffers are written behind: they are past the first kBehindFrom bytes, where the
  // calls allow it and a thread can be had (made with the first one).
  bool writesBehind();
  // Closes and removes the new file, if any.
  void discardNewFile() noexcept;
  // discardNewFile, and closes the target.
  void discard() noexcept;
  // POSIX: gives the new file made without a name a fresh one beside the target.
  void nameNewFile();

  static constexpr std::uint64_t kBehindFrom = std::uint64_t{16} << 20;
  struct alignas(64) Block {
    char bytes[64];
  };

  const SysCalls* sys_;
  std::string target_;     // the path as given, for messages
  std::string finalPath_;  // the file that gets replaced (symbolic links followed)
  std::string tempPath_;   // the new file's name, while it has one (until renamed or removed)
  bool inPlaceMode_ = false;
  // The target, opened for writing when it was checked: a target written in place is written
  // through this, never opened again by name (it may be another file by then).
  int targetFd_ = -1;
  // The new file goes if the process ends before commit: POSIX: it has no name until then
  // (O_TMPFILE); Windows: it is marked for deletion when its handle closes.
  bool unnamed_ = false;
  const std::string* source_ = nullptr;  // see contentComesFrom
  const TempFile* into_ = nullptr;       // see writesInto
  SpillRoom* room_ = nullptr;            // see spillInto
  bool direct_ = false;         // fd_ is the target itself, written directly
  bool modeAtCommit_ = false;   // the new file takes finalMode_ at commit (owner-only before)
  std::uint32_t finalMode_ = 0;
  std::unique_ptr<SpillFile> spill_;  // content for a target written in place, past one buffer
  int fd_ = -1;
  bool opened_ = false;
  bool committed_ = false;
  // The new file is flushed before it takes its name, its directory after.
  bool syncBeforeRename_ = false;
  bool synced_ = false;            // the content went to disk
  bool mayFlush_ = true;
  std::unique_ptr<Block[]> buffer_;  // allocated with the first write
  std::unique_ptr<Block[]> spare_;   // a buffer being written behind, once one is
  std::unique_ptr<HelperThread> behind_;  // writes full buffers behind, once it does
  bool noThread_ = false;  // starting the thread for writing behind failed
  std::size_t buffered_ = 0;
  std::uint64_t held_ = 0;           // bytes of a target written in place, in the spill file
  std::uint64_t written_ = 0;        // bytes written to the new file
  std::uint64_t writtenBack_ = 0;    // of which the disk write has been started
};

// True if `path` names an existing file of any kind.
bool fileExists(const std::string& path, const SysCalls& sys) noexcept;
// True if `a` and `b` (UTF-8) name one file: the same file if both exist; if neither does, the
// same name (on Windows, ASCII letters compared without case) in the same directory, so that both
// would open the file that one of them makes. Any doubt is false, and so is a path that holds a
// NUL.
bool sameFile(const std::string& a, const std::string& b) noexcept;
// Deletes the file `path`. Throws FileWriteError.
void deleteFile(const std::string& path, const SysCalls& sys);

}  // namespace ravelkin::platform
