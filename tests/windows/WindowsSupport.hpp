// What the tests of the Windows platform layer share: a child run of this program, the test
// directory's wide names, and the faults and the scripted temporary directory that the SysCalls
// table takes for the writer, the temporary files and the conversions.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/File.hpp"
#include "platform/windows/SysCalls.hpp"
#include "Support.hpp"

namespace ravelkin::platform {

// Runs this test program again, as a child with only the test `test` and the environment
// variable `name` set to `value`, and returns the child's exit code; nothing (with a failure
// recorded) if the child cannot be started. The tests that kill a process half-way run
// themselves this way.
inline std::optional<DWORD> runAsChild(const wchar_t* test, const wchar_t* name,
                                       const std::wstring& value) {
  wchar_t self[MAX_PATH] = {};
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
    ADD_FAILURE() << "GetModuleFileNameW: " << ::GetLastError();
    return std::nullopt;
  }
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + test;
  if (!::SetEnvironmentVariableW(name, value.c_str())) {
    ADD_FAILURE() << "SetEnvironmentVariableW: " << ::GetLastError();
    return std::nullopt;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
  const DWORD error = ::GetLastError();
  ::SetEnvironmentVariableW(name, nullptr);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW: " << error;
    return std::nullopt;
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return code;
}

// The test directory's names in UTF-16, sorted.
inline std::vector<std::wstring> wentries(const test::TempDir& dir) {
  return test::TempDir::entriesOf(dir.wpath());
}

// Faults for the writer and the temporary files: each entry, when set, replaces the real call.
extern DWORD gFailWith;
extern int gCreateCalls;
extern std::vector<DWORD> gDispositions;

inline BOOL WINAPI failingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  ::SetLastError(gFailWith);
  return FALSE;
}
inline BOOL WINAPI failingFlush(HANDLE) {
  ::SetLastError(gFailWith);
  return FALSE;
}
inline BOOL WINAPI failingReplace(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  ::SetLastError(gFailWith);
  return FALSE;
}
inline BOOL WINAPI failingMove(LPCWSTR, LPCWSTR, DWORD) {
  ::SetLastError(gFailWith);
  return FALSE;
}

inline void save(const std::string& target, std::string_view text, const SysCalls& sys) {
  ReplacingFileWriter writer(target, sys);
  writer.write(text);
  writer.commit();
}

// "~LC", one to four upper-case hexadecimal digits, ".TMP".
inline bool isTempName(const std::wstring& name) {
  if (name.size() < 8 || name.size() > 11 || name.compare(0, 3, L"~LC") != 0 ||
      name.compare(name.size() - 4, 4, L".TMP") != 0)
    return false;
  for (std::size_t i = 3; i < name.size() - 4; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
  }
  return true;
}

extern std::wstring gTempPath;
extern std::vector<std::uint32_t> gRandom;
extern std::size_t gRandomNext;

inline DWORD WINAPI scriptedTempPath(DWORD size, LPWSTR buffer) {
  if (gTempPath.size() + 1 > size) return static_cast<DWORD>(gTempPath.size() + 1);
  std::memcpy(buffer, gTempPath.c_str(), (gTempPath.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(gTempPath.size());
}
inline BOOL WINAPI scriptedRandom(PUCHAR buffer, ULONG size) {
  if (size != sizeof(std::uint32_t) || gRandomNext == gRandom.size()) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::memcpy(buffer, &gRandom[gRandomNext++], sizeof(std::uint32_t));
  return TRUE;
}
inline HANDLE WINAPI recordingCreate(LPCWSTR path, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                     HANDLE templateFile) {
  ++gCreateCalls;
  gDispositions.push_back(disposition);
  return ::CreateFileW(path, access, share, sa, disposition, flags, templateFile);
}
inline HANDLE WINAPI refusingCreate(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE) {
  ++gCreateCalls;
  ::SetLastError(gFailWith);
  return INVALID_HANDLE_VALUE;
}

inline SysCalls scriptedTemp(const std::wstring& dir, std::vector<std::uint32_t> random) {
  gTempPath = dir;
  gRandom = std::move(random);
  gRandomNext = 0;
  gCreateCalls = 0;
  gDispositions.clear();
  SysCalls sys = realSysCalls();
  sys.getTempPath = scriptedTempPath;
  sys.genRandom = scriptedRandom;
  sys.createFile = recordingCreate;
  return sys;
}

}  // namespace ravelkin::platform
