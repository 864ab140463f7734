// The Windows counterpart of tests/Support.hpp, with the same names: a private directory,
// whole-file read/write, and a diagnostics sink that records its lines. Paths are UTF-8, as the
// library holds them inside; the w-functions take and give UTF-16 for the wide Windows calls.
// The Windows test build compiles the shared test files that include "Support.hpp" from copies
// that sit next to a copy of this file.
#pragma once

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Diagnostics.hpp"
#include "platform/Services.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::test {

// A fresh directory under the temporary directory, removed with its files at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::wstring candidate = std::wstring(base) + L"ravelkin-test-" + std::to_wstring(random());
      if (::CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a test directory");
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return platform::windows::narrow(path_); }
  std::string file(std::string_view name) const { return path() + "\\" + std::string(name); }
  const std::wstring& wpath() const { return path_; }
  std::wstring wfile(std::wstring_view name) const { return path_ + L"\\" + std::wstring(name); }

  // Names in the directory, sorted, without "." and "..".
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& name : entriesOf(path_)) names.push_back(platform::windows::narrow(name));
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::vector<std::wstring> entriesOf(const std::wstring& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static void removeTree(const std::wstring& dir) {
    for (const auto& name : entriesOf(dir)) {
      const std::wstring path = dir + L"\\" + name;
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        removeTree(path);
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    }
    ::RemoveDirectoryW(dir.c_str());
  }

  std::wstring path_;
};

inline void writeFileW(const std::wstring& path, std::string_view bytes) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot create " + platform::windows::narrow(path));
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(h);
  if (!ok || written != bytes.size())
    throw std::runtime_error("cannot write " + platform::windows::narrow(path));
}

inline std::string readFileW(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot read " + platform::windows::narrow(path));
  std::string data;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  ::CloseHandle(h);
  return data;
}

inline bool existsW(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  writeFileW(platform::windows::widen(path), bytes);
}
inline std::string readFile(const std::string& path) {
  return readFileW(platform::windows::widen(path));
}
inline bool exists(const std::string& path) { return existsW(platform::windows::widen(path)); }

// Records diagnostic lines; safe to share between threads.
class RecordingDiagnostics final : public platform::Diagnostics {
 public:
  void line(std::string_view text) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The kind of a diagnostic line: the text before ": ".
inline std::string kindOf(const std::string& line) { return line.substr(0, line.find(": ")); }

}  // namespace ravelkin::test
