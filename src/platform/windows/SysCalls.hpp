// The Windows calls the file and temporary-file services make, gathered in one table so that tests
// can make any of them fail. Production code uses realSysCalls(); a test hands its own table down
// through the call. Every entry has the signature (and the calling convention) of the Windows
// function it stands for, and reports failure the same way, through SetLastError.
#pragma once

#include "platform/Services.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace ravelkin::platform {

struct SysCalls {
  HANDLE(WINAPI* createFile)(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile);
  BOOL(WINAPI* closeHandle)(HANDLE handle);
  BOOL(WINAPI* readFile)(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read,
                         LPOVERLAPPED overlapped);
  BOOL(WINAPI* writeFile)(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped);
  BOOL(WINAPI* flushFileBuffers)(HANDLE handle);
  BOOL(WINAPI* getFileInformationByHandle)(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info);
  DWORD(WINAPI* getFileType)(HANDLE handle);
  DWORD(WINAPI* getFileAttributes)(LPCWSTR path);
  DWORD(WINAPI* getFinalPathNameByHandle)(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags);
  BOOL(WINAPI* replaceFile)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                            LPVOID exclude, LPVOID reserved);
  BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* deleteFile)(LPCWSTR path);
  DWORD(WINAPI* getTempPath)(DWORD size, LPWSTR buffer);
  // Fills `buffer` with `size` random bytes; TRUE on success (the system's preferred generator).
  BOOL(WINAPI* genRandom)(PUCHAR buffer, ULONG size);
  BOOL(WINAPI* setFilePointerEx)(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                 DWORD method);
  // SetFileInformationByHandle: marks the writer's new file for deletion on close, and clears the
  // mark at commit.
  BOOL(WINAPI* setFileInformationByHandle)(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind,
                                           LPVOID info, DWORD size);
  // Whether a file may be read on a second thread, a piece ahead of its reader, and written on
  // one, a buffer behind its writer (see ReadAhead, ReplacingFileWriter). Off in realSysCalls(),
  // on in realSysCallsWithHelperThreads(); a table whose calls count or plan what they do keeps
  // it off, so that they come one at a time and in the caller's order.
  bool backgroundIo;
  // Whether a target is made durable: flushed to disk (FlushFileBuffers) before it takes its
  // name, and its directory flushed after (see ReplacingFileWriter). On in every real table; off
  // only where the caller asks for speed over safety (see realSysCallsFor).
  bool durable = true;
};

// The real calls.
const SysCalls& realSysCalls() noexcept;

// The file services keep an open file in the `int` their portable declarations give it. Kernel
// handles are 32-bit values also in 64-bit processes (Windows guarantees this, so that handles can
// be shared with 32-bit processes): truncating one to int and sign-extending it back is lossless,
// and INVALID_HANDLE_VALUE becomes -1, the portable "no file".
inline int handleToInt(HANDLE handle) noexcept {
  return static_cast<int>(reinterpret_cast<INT_PTR>(handle));
}
inline HANDLE intToHandle(int value) noexcept {
  return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value));
}

}  // namespace ravelkin::platform
