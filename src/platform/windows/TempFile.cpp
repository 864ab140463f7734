#include "platform/TempFile.hpp"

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

constexpr std::uint32_t kNumberRange = 100000;  // n is drawn from [0, 100000)
// A name is "~LC" + at most four hexadecimal digits + ".TMP".
constexpr std::size_t kLongestName = 11;
// There are 65536 names; after twice as many clashes the directory is as good as full.
constexpr int kCreateAttempts = 2 * 65536;
// A working random source gives a value that has to be drawn again once in about 64000 draws.
constexpr int kDrawAttempts = 64;

// A uniform number in [0, kNumberRange): raw 32-bit values at or above the largest multiple of
// the range are drawn again, so that no number is more likely than another.
std::uint32_t drawNumber(const SysCalls& sys, const std::string& directory) {
  constexpr std::uint64_t kSpan = std::uint64_t{1} << 32;
  constexpr auto kBound = static_cast<std::uint32_t>(kSpan - kSpan % kNumberRange);
  for (int draw = 0; draw < kDrawAttempts; ++draw) {
    std::uint32_t raw = 0;
    if (!sys.genRandom(reinterpret_cast<PUCHAR>(&raw), sizeof raw))
      throw windowsError(ErrorKind::TempFileError,
                         "cannot draw a random number for a temporary file in", directory,
                         ::GetLastError());
    if (raw < kBound) return raw % kNumberRange;
  }
  throw windowsError(ErrorKind::TempFileError,
                     "cannot draw a random number for a temporary file in", directory,
                     ERROR_GEN_FAILURE);
}

std::wstring nameFor(std::uint32_t number) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  unsigned value = number & 0xFFFFu;
  wchar_t digits[4];
  std::size_t count = 0;
  do {
    digits[count++] = kDigits[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  std::wstring name = L"~LC";
  while (count > 0) name += digits[--count];
  name += L".TMP";
  return name;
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

std::string temporaryDirectory() { return windows::narrow(tempDirectory(realSysCalls())); }

std::string makeTempFileName(const SysCalls& sys) {
  std::wstring prefix = tempDirectory(sys);
  if (prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  const std::string shownPrefix = windows::narrow(prefix);
  if (prefix.size() + kLongestName >= kWindowsPathLimit)
    throw windowsError(ErrorKind::TempFileError, "cannot make a temporary file in", shownPrefix,
                       ERROR_FILENAME_EXCED_RANGE);

  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::wstring candidate = prefix + nameFor(drawNumber(sys, shownPrefix));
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
