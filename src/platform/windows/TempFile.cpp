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
  return err == ERROR_ACCESS_DENIED && sys.getFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
  std::wstring prefix = tempDirectory(sys);
  if (prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  const std::string shownPrefix = windows::narrow(prefix);
  if (prefix.size() + tempname::kLongestName >= kWindowsPathLimit)
    throw windowsError(ErrorKind::TempFileError, "cannot make a temporary file in", shownPrefix,
                       ERROR_FILENAME_EXCED_RANGE);

  for (int attempt = 0; attempt < tempname::kCreateAttempts; ++attempt) {
    const std::wstring candidate = prefix + nameFor(drawTempNumber(sys, shownPrefix));
    const HANDLE h = sys.createFile(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // Nothing was written, so a failing close loses nothing.
      (void)sys.closeHandle(h);
      return windows::narrow(candidate);
    }
    const DWORD err = ::GetLastError();
    if (!isTaken(candidate, err, sys))
      throw windowsError(ErrorKind::TempFileError, "cannot create the temporary file",
                         windows::narrow(candidate), err);
  }
  throw windowsError(ErrorKind::TempFileError, "no free temporary file name in", shownPrefix,
                     ERROR_FILE_EXISTS);
}

TempFile::TempFile(const SysCalls& sys) : sys_(&sys), path_(makeTempFileName(sys)) {}

TempFile::TempFile(std::string path, const SysCalls& sys) noexcept
    : sys_(&sys), path_(std::move(path)) {}

TempFile::~TempFile() {
  if (path_.empty()) return;
  try {
    (void)sys_->deleteFile(windows::widen(path_).c_str());
  } catch (...) {
    // Out of memory for the name: the file stays behind.
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : sys_(other.sys_), path_(std::exchange(other.path_, std::string())) {}

}  // namespace ravelkin::platform
