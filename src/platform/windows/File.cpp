#include "platform/File.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/Error.hpp"
#include "platform/HelperThread.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::platform {

namespace {

using windows::widen;
using windows::windowsError;

// ReadFile and WriteFile take a DWORD count; larger requests go in pieces of this size.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// Every sharing mode, so that reading never stands in the way of another program (or of the same
// call writing the file it has just read), and so that a temporary file, open for deletion on
// close (see TempFile), can be opened at all.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error isDirectory(std::string_view what, std::string_view path) {
  return Error(ErrorKind::FileOpenError, std::string(what) + " \"" + std::string(path) +
                                             "\": it is a directory");
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The directory part of `path` with its final separator ("C:\dir\" for "C:\dir\file"; "C:" for
// "C:file"), or the empty string for a bare name (the current directory).
std::wstring directoryPrefix(const std::wstring& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1]) || (i == 2 && path[1] == L':')) return path.substr(0, i);
  }
  return std::wstring();
}

std::wstring hex(std::uint64_t value, int digits) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out(static_cast<std::size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// Closes a handle when it goes out of scope.
class HandleCloser {
 public:
  HandleCloser(HANDLE handle, const SysCalls& sys) : handle_(handle), sys_(sys) {}
  ~HandleCloser() {
    if (handle_ != INVALID_HANDLE_VALUE) sys_.closeHandle(handle_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HANDLE handle_;
  const SysCalls& sys_;
};

// The absolute form of `path` (GetFullPathNameW only computes it, from the current directory),
// or `path` itself if it has none. ReplaceFileW is given absolute paths only: Wine's does not
// take relative ones.
std::wstring fullPath(const std::wstring& path) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int round = 0; round < 2; ++round) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(n, L'\0');  // n is the size needed, terminator included
  }
  return path;
}

// What the target of a write is: nothing yet, a regular file (named `finalPath`, reparse points
// such as symbolic links followed), something that must not be replaced (a device, a pipe, a
// console), or a directory.
enum class TargetKind { Missing, Regular, Special, Directory };

struct TargetInfo {
  TargetKind kind = TargetKind::Missing;
  std::wstring finalPath;
  std::uint64_t size = 0;  // of a regular target
  bool announced = false;  // a regular target that is the TempFile the writer was told of
};

// Whether `file` (as GetFileInformationByHandle describes it) is the TempFile `into`'s file.
bool isFileOf(const TempFile* into, const BY_HANDLE_FILE_INFORMATION& file) {
  if (into == nullptr || !into->identity().known) return false;
  const TempFile::Identity seen{true, file.dwVolumeSerialNumber,
                                (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow};
  return seen == into->identity();
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Whether `path` names the file `file` describes; any doubt is false.
bool leadsTo(const std::string& path, const BY_HANDLE_FILE_INFORMATION& file,
             const SysCalls& sys) {
  std::wstring wide;
  try {
    wide = widen(path);
  } catch (...) {
    return false;
  }
  const HANDLE h = sys.createFile(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const HandleCloser closer(h, sys);
  BY_HANDLE_FILE_INFORMATION fi{};
  return sys.getFileInformationByHandle(h, &fi) && sameIdentity(fi, file);
}

// Cuts the file `h` is open for writing to nothing; the file pointer stays where it is.
bool cutToNothing(HANDLE h, const SysCalls& sys) {
  FILE_END_OF_FILE_INFO end{};
  return sys.setFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
}

// `into`: the TempFile the writer was told the target is, if any.
TargetInfo inspectTarget(const std::wstring& path, const TempFile* into, const SysCalls& sys) {
  TargetInfo info;
  info.finalPath = path;
  // No access asked for: this only looks. Backup semantics lets a directory open, too.
  const HANDLE h = sys.createFile(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return info;  // missing, or not to be opened: creating says why
  const HandleCloser closer(h, sys);
  if (sys.getFileType(h) != FILE_TYPE_DISK) {
    info.kind = TargetKind::Special;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  if (sys.getFileInformationByHandle(h, &fi)) {
    if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      info.kind = TargetKind::Directory;
      return info;
    }
    info.size = (std::uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow;
    info.announced = isFileOf(into, fi);
  }
  info.kind = TargetKind::Regular;
  const DWORD attributes = sys.getFileAttributes(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: the file it leads to is the one replaced, and the link stays.
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (int round = 0; round < 2; ++round) {
      const DWORD n = sys.getFinalPathNameByHandle(h, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), 0);
      if (n == 0) break;
      if (n < buffer.size()) {
        buffer.resize(n);
        info.finalPath = std::move(buffer);
        break;
      }
      buffer.assign(n, L'\0');  // n is the size needed, terminator included
    }
  }
  return info;
}

}  // namespace

// ----- FileReader --------------------------------------------------------------------------------

FileReader::FileReader(const std::string& path, const SysCalls& sys) : sys_(&sys), path_(path) {
  if (holdsNul(path)) {
    throw windowsError(ErrorKind::FileOpenError, "cannot open", nulsShown(path),
                       ERROR_FILE_NOT_FOUND);
  }
  const std::wstring wide = widen(path);
  const HANDLE h = sys.createFile(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // A directory refuses to open as a file with "access denied"; say what it is.
    if (err == ERROR_ACCESS_DENIED) {
      const DWORD attributes = sys.getFileAttributes(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw isDirectory("cannot open", path);
    }
    throw windowsError(ErrorKind::FileOpenError, "cannot open", path, err);
  }
  fd_ = handleToInt(h);
  const DWORD type = sys.getFileType(h);
  if (type != FILE_TYPE_DISK) {
    // Every code page reads its source anew. A pipe gives its bytes only once, and a device
    // (a console, a serial port, NUL) may never end or answer differently each time: only a file
    // on disk qualifies.
    sys.closeHandle(h);
    fd_ = -1;
    throw Error(ErrorKind::FileOpenError,
                "cannot open \"" + path + "\": " +
                    (type == FILE_TYPE_PIPE   ? "a pipe"
                     : type == FILE_TYPE_CHAR ? "a character device"
                                              : "a special file") +
                    ", not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!sys.getFileInformationByHandle(h, &fi)) {
    const DWORD err = ::GetLastError();
    sys.closeHandle(h);
    fd_ = -1;
    throw windowsError(ErrorKind::FileOpenError, "cannot open", path, err);
  }
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    sys.closeHandle(h);
    fd_ = -1;
    throw isDirectory("cannot open", path);
  }
  const std::uint64_t size = (std::uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow;
  // Only a hint: a size this process could never hold gives none.
  if (size < SIZE_MAX / 2) sizeHint_ = static_cast<std::size_t>(size);
}

FileReader::~FileReader() {
  if (fd_ >= 0) sys_->closeHandle(intToHandle(fd_));
}

FileReader::FileReader(FileReader&& other) noexcept
    : sys_(other.sys_),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      sizeHint_(other.sizeHint_) {}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(size, kMaxTransfer));
  if (!sys_->readFile(intToHandle(fd_), buffer, want, &got, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;  // the writing end of a pipe closed: the end
    throw windowsError(ErrorKind::FileReadError, "cannot read", path_, err);
  }
  return got;
}

// ----- ReplacingFileWriter -----------------------------------------------------------------------
//
// An existing regular target is replaced by ReplaceFileW, which keeps the old file's attributes,
// security descriptor and creation time on the new content (Wine's only renames); a new target is
// put in place by MoveFileExW. The new file is written next to the target under the name "~rk" +
// 12 hex digits + ".tmp", created with CREATE_NEW so that no existing file is ever taken over, and
// marked for deletion (FILE_DISPOSITION_INFO) until commit, so that a process killed meanwhile
// leaves nothing.
//
// A target that is the temporary file the caller announced (writesInto: a TempFile, deleted when
// its owner's handle closes) gets no new file beside it, which would have a name of its own, and
// is not replaced, which would leave a named file in its place: it is opened for writing when it
// is checked (sharing deletion, as its owner's handle requires), and if that handle reaches the
// very file the TempFile made (its identity), cut to nothing and written directly, as nobody else
// can see it half written. If it is also the file the content comes from (or that is not known),
// it is written in place through that handle at commit instead. Any other target is written the
// usual way, whatever its name: a file is taken for a TempFile's only on its owner's word.

ReplacingFileWriter::ReplacingFileWriter(const std::string& target, const SysCalls& sys,
                                         bool mayFlush)
    : sys_(&sys), target_(target), mayFlush_(mayFlush) {}

void ReplacingFileWriter::open() {
  opened_ = true;
  const SysCalls& sys = *sys_;
  const std::string& target = target_;
  const TargetInfo info = inspectTarget(widen(target), into_, sys);
  if (info.kind == TargetKind::Directory) throw isDirectory("cannot create", target);
  if (info.kind == TargetKind::Special) {
    // A device, a pipe, a console: never swapped for a new file.
    finalPath_ = windows::narrow(info.finalPath);
    inPlaceMode_ = true;
    return;
  }
  const std::wstring wideFinal = fullPath(info.finalPath);
  finalPath_ = windows::narrow(wideFinal);
  if (info.kind == TargetKind::Regular && info.announced) {
    // Opened for writing now, and taken for the announced temporary file only if the file the
    // handle reaches is it (else written like any regular target).
    const HANDLE h = sys.createFile(wideFinal.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      throw windowsError(ErrorKind::FileOpenError, "cannot open", target, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!sys.getFileInformationByHandle(h, &fi)) {
      const DWORD err = ::GetLastError();
      sys.closeHandle(h);
      throw windowsError(ErrorKind::FileOpenError, "cannot open", target, err);
    }
    if (isFileOf(into_, fi)) {
      if (source_ == nullptr || leadsTo(*source_, fi, sys)) {
        // The content may be read from this very file: it is held until commit.
        targetFd_ = handleToInt(h);
        inPlaceMode_ = true;
        return;
      }
      if (!cutToNothing(h, sys)) {
        const DWORD err = ::GetLastError();
        sys.closeHandle(h);
        throw windowsError(ErrorKind::FileOpenError, "cannot open", target, err);
      }
      fd_ = handleToInt(h);
      direct_ = true;
      return;
    }
    sys.closeHandle(h);
  }

  const std::wstring dir = directoryPrefix(wideFinal);
  const bool needsSeparator = !dir.empty() && !isSeparator(dir.back()) && dir.back() != L':';
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t random = 0;
    if (!sys.genRandom(reinterpret_cast<PUCHAR>(&random), sizeof random))
      throw windowsError(ErrorKind::FileOpenError, "cannot create a temporary file for", target,
                         ::GetLastError());
    std::wstring candidate = dir;
    if (needsSeparator) candidate += L'\\';
    candidate += L"~rk" + hex(random, 12) + L".tmp";
    const HANDLE h = sys.createFile(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      fd_ = handleToInt(h);
      tempPath_ = windows::narrow(candidate);
      // Deleted when its handle closes, however the process ends, until commit clears the mark.
      // A file system that cannot mark it keeps a file that is removed on every other path.
      FILE_DISPOSITION_INFO pending{TRUE};
      unnamed_ = sys.setFileInformationByHandle(h, FileDispositionInfo, &pending, sizeof pending);
      break;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      throw windowsError(ErrorKind::FileOpenError, "cannot create", target, err);
  }
  if (fd_ < 0)
    throw windowsError(ErrorKind::FileOpenError, "cannot create", target, ERROR_FILE_EXISTS);

  // The new file reaches the disk before it takes the target's name, and the name after (see
  // commitNow): a machine that stops at any moment after the call leaves the new content.
  syncBeforeRename_ = mayFlush_ && durable(sys);
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (!committed_) discard();
}

void ReplacingFileWriter::discard() noexcept {
  behind_.reset();  // the write in progress, if any, ends before its file is closed
  if (fd_ >= 0) {
    sys_->closeHandle(intToHandle(fd_));
    fd_ = -1;
  }
  if (targetFd_ >= 0) {
    sys_->closeHandle(intToHandle(targetFd_));
    targetFd_ = -1;
  }
  // Marked for deletion, the file went with its handle.
  if (std::exchange(unnamed_, false)) tempPath_.clear();
  if (!tempPath_.empty()) {
    try {
      (void)sys_->deleteFile(widen(tempPath_).c_str());
    } catch (...) {
      // Out of memory for the name: the file stays behind.
    }
    tempPath_.clear();
  }
}

void ReplacingFileWriter::writeAll(int fd, std::string_view bytes, const std::string& shownPath) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!sys_->writeFile(intToHandle(fd), bytes.data(), size, &written, nullptr))
      throw windowsError(ErrorKind::FileWriteError, "cannot write", shownPath, ::GetLastError());
    if (written == 0)
      throw windowsError(ErrorKind::FileWriteError, "cannot write", shownPath, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
}

void ReplacingFileWriter::commitNow() {
  if (!opened_) open();
  if (inPlaceMode_) {
    // Past one buffer, the rest joins the spill file before the target is opened.
    if (spill_) flush();
    HANDLE h = INVALID_HANDLE_VALUE;
    if (targetFd_ >= 0) {
      // The announced temporary file, opened when it was checked.
      h = intToHandle(std::exchange(targetFd_, -1));
      if (!cutToNothing(h, *sys_)) {
        const DWORD err = ::GetLastError();
        sys_->closeHandle(h);
        throw windowsError(ErrorKind::FileWriteError, "cannot write", target_, err);
      }
    } else {
      const std::wstring wide = widen(finalPath_);
      h = sys_->createFile(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE)
        throw windowsError(ErrorKind::FileOpenError, "cannot open", target_, ::GetLastError());
    }
    try {
      writeHeld(handleToInt(h));
    } catch (...) {
      sys_->closeHandle(h);
      throw;
    }
    sys_->closeHandle(h);
    committed_ = true;
    return;
  }
  flush();
  if (direct_) {
    const HANDLE direct = intToHandle(std::exchange(fd_, -1));
    if (!sys_->closeHandle(direct))
      throw windowsError(ErrorKind::FileWriteError, "cannot write", target_, ::GetLastError());
    committed_ = true;
    return;
  }
  const HANDLE h = intToHandle(fd_);
  if (syncBeforeRename_) {
    if (!sys_->flushFileBuffers(h))
      throw windowsError(ErrorKind::FileWriteError, "cannot flush", target_, ::GetLastError());
    synced_ = true;
  }
  if (unnamed_) {
    FILE_DISPOSITION_INFO keep{FALSE};
    if (!sys_->setFileInformationByHandle(h, FileDispositionInfo, &keep, sizeof keep))
      throw windowsError(ErrorKind::FileWriteError, "cannot replace", target_, ::GetLastError());
    unnamed_ = false;
  }
  fd_ = -1;
  if (!sys_->closeHandle(h))
    throw windowsError(ErrorKind::FileWriteError, "cannot write", target_, ::GetLastError());
  const std::wstring from = widen(tempPath_);
  const std::wstring to = widen(finalPath_);
  // A new target has nothing to keep: the new file is moved there. So is one that has gone since
  // it was looked at.
  bool moveInstead = sys_->getFileAttributes(to.c_str()) == INVALID_FILE_ATTRIBUTES &&
                     ::GetLastError() == ERROR_FILE_NOT_FOUND;
  if (!moveInstead && !sys_->replaceFile(to.c_str(), from.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND)
      throw windowsError(ErrorKind::FileWriteError, "cannot replace", target_, err);
    moveInstead = true;
  }
  // Write-through only when the content was flushed: the rename is then as durable as it.
  const DWORD moveFlags =
      MOVEFILE_REPLACE_EXISTING | (syncBeforeRename_ ? MOVEFILE_WRITE_THROUGH : 0);
  if (moveInstead && !sys_->moveFileEx(from.c_str(), to.c_str(), moveFlags))
    throw windowsError(ErrorKind::FileWriteError, "cannot replace", target_, ::GetLastError());
  tempPath_.clear();
  // The new name reaches the disk before the call returns. Should that fail, the target has its
  // new content all the same, but the caller is told that it may not survive a crash.
  if (syncBeforeRename_) flushDirectory();
  committed_ = true;
}

void ReplacingFileWriter::flushDirectory() {
  std::wstring dir = directoryPrefix(widen(finalPath_));
  if (dir.empty()) dir = L".";
  // "C:\dir\" is opened as "C:\dir"; a drive's root keeps its separator.
  if (dir.size() > 1 && isSeparator(dir.back()) && !(dir.size() == 3 && dir[1] == L':'))
    dir.pop_back();
  const HANDLE h = sys_->createFile(dir.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A directory this process may not open for writing, or a file system that flushes no
  // directory: the new name reaches the disk with the file system's own next flush.
  const auto unsupported = [](DWORD err) {
    return err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_FUNCTION ||
           err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_PARAMETER;
  };
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (unsupported(err)) return;
    throw windowsError(ErrorKind::FileWriteError, "cannot flush the directory of", target_, err);
  }
  const BOOL flushed = sys_->flushFileBuffers(h);
  const DWORD err = ::GetLastError();
  sys_->closeHandle(h);
  if (!flushed && !unsupported(err))
    throw windowsError(ErrorKind::FileWriteError, "cannot flush the directory of", target_, err);
}

// ----- small services ----------------------------------------------------------------------------

bool fileExists(const std::string& path, const SysCalls& sys) noexcept {
  try {
    return sys.getFileAttributes(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  } catch (...) {
    return false;
  }
}

void deleteFile(const std::string& path, const SysCalls& sys) {
  if (!sys.deleteFile(widen(path).c_str()))
    throw windowsError(ErrorKind::FileWriteError, "cannot delete", path, ::GetLastError());
}

}  // namespace ravelkin::platform
