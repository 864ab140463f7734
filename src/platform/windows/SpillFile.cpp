#include "platform/SpillFile.hpp"

#include <cstdint>
#include <string>

#include "platform/Error.hpp"
#include "platform/PathRules.hpp"
#include "platform/TempFile.hpp"
#include "platform/TempName.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::platform {

namespace {

using windows::windowsError;

// `directory`, or with null GetTempPathW's directory, ending with a separator.
std::wstring spillDirectory(const SysCalls& sys, const std::string* directory) {
  std::wstring dir;
  if (directory != nullptr) {
    dir = windows::widen(*directory);
  } else {
    wchar_t buffer[kWindowsPathLimit + 1] = {};
    const DWORD n = sys.getTempPath(static_cast<DWORD>(kWindowsPathLimit + 1), buffer);
    if (n == 0)
      throw windowsError(ErrorKind::TempFileError, "cannot find the temporary directory", "",
                         ::GetLastError());
    if (n >= kWindowsPathLimit)
      throw windowsError(ErrorKind::TempFileError, "cannot make a temporary file in",
                         "the temporary directory", ERROR_FILENAME_EXCED_RANGE);
    dir.assign(buffer, n);
  }
  if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) dir += L'\\';
  if (dir.size() + tempname::kLongestName >= kWindowsPathLimit)
    throw windowsError(ErrorKind::TempFileError, "cannot make a temporary file in",
                       windows::narrow(dir), ERROR_FILENAME_EXCED_RANGE);
  return dir;
}

std::wstring candidateName(const SysCalls& sys, const std::wstring& dir) {
  const std::string name = tempname::fileName(drawTempNumber(sys, windows::narrow(dir)));
  return dir + std::wstring(name.begin(), name.end());  // ASCII only
}

constexpr DWORD kLargestCall = 1u << 30;

}  // namespace

// CREATE_NEW never takes an existing file (a link at the name included); the file is deleted
// when its last handle closes, and nobody else may open it meanwhile.
int SpillFile::create(const SysCalls& sys, const std::string* directory, std::string& shown) {
  const std::wstring dir = spillDirectory(sys, directory);
  shown = windows::narrow(dir);
  for (int attempt = 0; attempt < tempname::kCreateAttempts; ++attempt) {
    const std::wstring path = candidateName(sys, dir);
    const HANDLE h = sys.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return handleToInt(h);
    const DWORD err = ::GetLastError();
    const bool taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
                       (err == ERROR_ACCESS_DENIED &&
                        sys.getFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!taken)
      throw windowsError(ErrorKind::TempFileError, "cannot create the temporary file",
                         windows::narrow(path), err);
  }
  throw windowsError(ErrorKind::TempFileError, "no free temporary file name in",
                     windows::narrow(dir), ERROR_FILE_EXISTS);
}

void SpillFile::closeFile() noexcept { (void)sys_->closeHandle(intToHandle(file_)); }

void SpillFile::writeFile(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD ask = left < kLargestCall ? static_cast<DWORD>(left) : kLargestCall;
    DWORD done = 0;
    const BOOL ok = sys_->writeFile(intToHandle(file_), p, ask, &done, nullptr);
    if (!ok || done == 0)
      throw windowsError(ErrorKind::TempFileError, "cannot write to a temporary file in",
                         directory_, ok ? ERROR_DISK_FULL : ::GetLastError());
    p += done;
    left -= done;
  }
}

void SpillFile::rewindFile() {
  LARGE_INTEGER zero{};
  if (!sys_->setFilePointerEx(intToHandle(file_), zero, nullptr, FILE_BEGIN))
    throw windowsError(ErrorKind::TempFileError, "cannot read back a temporary file in",
                       directory_, ::GetLastError());
}

std::size_t SpillFile::readFile(char* buffer, std::size_t size) {
  const DWORD ask = size < kLargestCall ? static_cast<DWORD>(size) : kLargestCall;
  DWORD done = 0;
  if (!sys_->readFile(intToHandle(file_), buffer, ask, &done, nullptr))
    throw windowsError(ErrorKind::TempFileError, "cannot read back a temporary file in",
                       directory_, ::GetLastError());
  return done;
}

}  // namespace ravelkin::platform
