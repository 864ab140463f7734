#include "platform/TempFile.hpp"
#include "platform/TempName.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/Error.hpp"
#include "platform/PathRules.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

// The temporary directory is GetTempPathW's. The name has the form GetTempFileNameW gives for the
// prefix "~LCTempFile" and a non-zero number: the prefix's first three characters, the number's
// low 16 bits in hexadecimal and ".TMP". GetTempFileNameW itself is not called: with a non-zero
// number it only formats that name and does not look whether the file exists, and with a number
// whose low 16 bits are 0 it would create a file under a name of its own choosing. The name is
// formatted here and the file created with CREATE_NEW, which fails if any file has the name, so an
// existing file is never taken over; a name that is taken makes it draw a new number.
//
// A TempFile's file is created in the same call with FILE_FLAG_DELETE_ON_CLOSE and its handle is
// kept until the TempFile goes: the system removes the file when that handle closes, however the
// process ends (a kill included). Until then the file keeps its name, by which the reader and the
// writer open it; they share deletion, as a file opened for deletion on close requires. The handle
// itself shares reading and writing only, so that nobody can delete or rename the file (or put
// another file under its name) while it is used. The file's identity is taken when it is made;
// a writer told that it writes into this TempFile (ReplacingFileWriter::writesInto) writes the
// file in place if the target it opens has that identity.

namespace ravelkin::platform {

namespace {

using windows::windowsError;

std::wstring nameFor(std::uint32_t number) {
  const std::string name = tempname::fileName(number);
  return std::wstring(name.begin(), name.end());  // ASCII only
}

// GetTempPathW's directory (it ends with a separator), at most kWindowsPathLimit - 1 units.
std::wstring tempDirectory(const SysCalls& sys) {
  wchar_t buffer[kWindowsPathLimit + 1] = {};
  const DWORD n = sys.getTempPath(static_cast<DWORD>(kWindowsPathLimit + 1), buffer);
  if (n == 0)
    throw windowsError(ErrorKind::TempFileError, "cannot find the temporary directory", "",
                       ::GetLastError());
  if (n >= kWindowsPathLimit)  // too long, or the size it would need
    throw windowsError(ErrorKind::TempFileError, "cannot make a temporary file in",
                       "the temporary directory", ERROR_FILENAME_EXCED_RANGE);
  return std::wstring(buffer, n);
}

bool isTaken(const std::wstring& path, DWORD err, const SysCalls& sys) {
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return true;
  // A directory of that name, or a file that is being deleted, refuses access; an unwritable
  // directory does so too, and there nothing has the name.
  return err == ERROR_ACCESS_DENIED &&
         sys.getFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates a new file in GetTempPathW's directory under a name drawn as makeTempFileName describes,
// opened with `access`, `share` and `flags`; returns its handle and sets `path`.
HANDLE createNamedTempFile(const SysCalls& sys, DWORD access, DWORD share, DWORD flags,
                           std::string& path) {
  std::wstring prefix = tempDirectory(sys);
  if (prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  const std::string shownPrefix = windows::narrow(prefix);
  if (prefix.size() + tempname::kLongestName >= kWindowsPathLimit)
    throw windowsError(ErrorKind::TempFileError, "cannot make a temporary file in", shownPrefix,
                       ERROR_FILENAME_EXCED_RANGE);

  for (int attempt = 0; attempt < tempname::kCreateAttempts; ++attempt) {
    const std::wstring candidate = prefix + nameFor(drawTempNumber(sys, shownPrefix));
    const HANDLE h = sys.createFile(candidate.c_str(), access, share, nullptr, CREATE_NEW, flags,
                                    nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      try {
        path = windows::narrow(candidate);
      } catch (...) {
        (void)sys.closeHandle(h);
        throw;
      }
      return h;
    }
    const DWORD err = ::GetLastError();
    if (!isTaken(candidate, err, sys))
      throw windowsError(ErrorKind::TempFileError, "cannot create the temporary file",
                         windows::narrow(candidate), err);
  }
  throw windowsError(ErrorKind::TempFileError, "no free temporary file name in", shownPrefix,
                     ERROR_FILE_EXISTS);
}

}  // namespace

std::uint32_t drawTempNumber(const SysCalls& sys, const std::string& directory) {
  for (int draw = 0; draw < tempname::kDrawAttempts; ++draw) {
    std::uint32_t raw = 0;
    if (!sys.genRandom(reinterpret_cast<PUCHAR>(&raw), sizeof raw))
      throw windowsError(ErrorKind::TempFileError,
                         "cannot draw a random number for a temporary file in", directory,
                         ::GetLastError());
    if (const auto number = tempname::uniformNumber(raw)) return *number;
  }
  throw windowsError(ErrorKind::TempFileError,
                     "cannot draw a random number for a temporary file in", directory,
                     ERROR_GEN_FAILURE);
}

std::string temporaryDirectory() { return windows::narrow(tempDirectory(realSysCalls())); }

std::string makeTempFileName(const SysCalls& sys) {
  std::string path;
  const HANDLE h = createNamedTempFile(sys, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, path);
  // Nothing was written, so a failing close loses nothing.
  (void)sys.closeHandle(h);
  return path;
}

TempFile::TempFile(const SysCalls& sys) : sys_(&sys) {
  // DELETE for the deletion on close, FILE_READ_ATTRIBUTES for the identity; the reader and the
  // writer open the file with handles of their own.
  const HANDLE h = createNamedTempFile(
      sys, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, path_);
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!sys.getFileInformationByHandle(h, &fi)) {
    const DWORD err = ::GetLastError();
    (void)sys.closeHandle(h);  // the file goes with it
    throw windowsError(ErrorKind::TempFileError, "cannot create the temporary file", path_, err);
  }
  identity_ = {true, fi.dwVolumeSerialNumber,
               (std::uint64_t{fi.nFileIndexHigh} << 32) | fi.nFileIndexLow};
  fd_ = handleToInt(h);
}

TempFile::TempFile(std::string path, const SysCalls& sys) noexcept
    : sys_(&sys), path_(std::move(path)) {}

TempFile::~TempFile() {
  if (fd_ >= 0) {
    (void)sys_->closeHandle(intToHandle(fd_));  // and the file goes
    return;
  }
  if (path_.empty()) return;
  try {
    (void)sys_->deleteFile(windows::widen(path_).c_str());
  } catch (...) {
    // Out of memory for the name: the file stays behind.
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : sys_(other.sys_),
      path_(std::exchange(other.path_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      identity_(std::exchange(other.identity_, Identity{})) {}

}  // namespace ravelkin::platform
