#include "platform/windows/SysCalls.hpp"

#include <bcrypt.h>

namespace ravelkin::platform {

namespace {

BOOL WINAPI genRandomCall(PUCHAR buffer, ULONG size) {
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status >= 0) return TRUE;
  ::SetLastError(ERROR_GEN_FAILURE);
  return FALSE;
}

}  // namespace

const SysCalls& realSysCalls() noexcept {
  // Imported functions have no address at compile time, so the table is filled on first use.
  static const SysCalls calls{
      ::CreateFileW,    ::CloseHandle,       ::ReadFile,
      ::WriteFile,      ::FlushFileBuffers,  ::GetFileInformationByHandle,
      ::GetFileType,    ::GetFileAttributesW, ::GetFinalPathNameByHandleW,
      ::ReplaceFileW,   ::MoveFileExW,       ::DeleteFileW,
      ::GetTempPathW,   genRandomCall,     ::SetFilePointerEx,
      ::SetFileInformationByHandle,
      false,                true,
  };
  return calls;
}

}  // namespace ravelkin::platform
