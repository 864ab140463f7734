// Helpers shared by the tests of every platform: a private directory, whole-file read/write, and
// a diagnostics sink that records its lines. Files are reached through std::filesystem; names
// are UTF-8 strings, as the library holds paths inside (on Windows they become UTF-16 for the
// wide system calls; there TempDir also gives them as UTF-16, for the Windows layer's tests).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Diagnostics.hpp"
#include "platform/Services.hpp"
#ifdef _WIN32
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#endif

namespace ravelkin::test {

namespace fs = std::filesystem;

// A path from its UTF-8 name, and back.
inline fs::path pathOf(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string nameOf(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// The system's temporary directory: $TMPDIR (else /tmp) on POSIX, GetTempPathW's on Windows.
inline std::string systemTempDir() {
#ifdef _WIN32
  return nameOf(fs::temp_directory_path());
#else
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
#endif
}

// Whether the heavy tests run at full size: RAVELKIN_HEAVY is set and not 0. CTest sets it for
// them in a build configured with RAVELKIN_HEAVY_TESTS=ON (tests/Labels.cmake).
inline bool heavy() {
  const char* v = std::getenv("RAVELKIN_HEAVY");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// A fresh directory under the system's temporary directory, removed with its files at the end.
class TempDir {
 public:
  TempDir() : TempDir(systemTempDir()) {}
  // A fresh directory under `base` instead.
  explicit TempDir(const std::string& base) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path candidate = pathOf(base) / ("ravelkin-test-" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(candidate, error)) path_ = std::move(candidate);
    }
    if (path_.empty()) throw std::runtime_error("cannot make a test directory under " + base);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return nameOf(path_); }
  std::string file(std::string_view name) const { return path() + kSeparator + std::string(name); }
#ifdef _WIN32
  const std::wstring& wpath() const { return path_.native(); }
  std::wstring wfile(std::wstring_view name) const {
    return path_.native() + L"\\" + std::wstring(name);
  }
#endif

  // Names in the directory, sorted, without "." and "..".
  std::vector<std::string> entries() const { return entriesOf(path()); }

  static std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& name : namesIn(pathOf(dir))) names.push_back(nameOf(name));
    std::sort(names.begin(), names.end());
    return names;
  }
#ifdef _WIN32
  static std::vector<std::wstring> entriesOf(const std::wstring& dir) {
    std::vector<std::wstring> names;
    for (const auto& name : namesIn(fs::path(dir))) names.push_back(name.native());
    std::sort(names.begin(), names.end());
    return names;
  }
#endif

 private:
#ifdef _WIN32
  static constexpr const char* kSeparator = "\\";
#else
  static constexpr const char* kSeparator = "/";
#endif

  static std::vector<fs::path> namesIn(const fs::path& dir) {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path().filename());
    }
    return names;
  }
  // Removes what tests left, whatever its permissions: a directory gets its owner's rights back
  // before it is emptied, a read-only file (on Windows) its write permission. Links are removed,
  // never followed.
  static void removeTree(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return;
    if (fs::is_directory(status)) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
      for (const auto& name : namesIn(path)) removeTree(path / name);
    } else if (!fs::is_symlink(status)) {
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove(path, error);
  }

  fs::path path_;
};

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::streamoff size = in.tellg();
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return data;
}

// Whether something is at `path` (a link counts, wherever it leads).
inline bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(pathOf(path), error));
}

#ifdef _WIN32
// The same with UTF-16 paths, for the Windows layer's tests.
inline void writeFileW(const std::wstring& path, std::string_view bytes) {
  writeFile(nameOf(fs::path(path)), bytes);
}
inline std::string readFileW(const std::wstring& path) { return readFile(nameOf(fs::path(path))); }
inline bool existsW(const std::wstring& path) { return exists(nameOf(fs::path(path))); }
#endif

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

// A test's recorded diagnostics and the real services that send their lines there; fixtures
// derive from it.
struct RecordedRun {
  platform::Services services() { return {diagnostics, platform::realSysCalls()}; }
  // The kind of every line so far, in order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& l : diagnostics.lines()) out.push_back(kindOf(l));
    return out;
  }
  std::size_t linesOfKind(const std::string& kind) const {
    const std::vector<std::string> all = kinds();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), kind));
  }

  RecordingDiagnostics diagnostics;
};

// The UTF-8 byte-order mark, which every converted file starts with.
inline const std::string kMark = "\xEF\xBB\xBF";

// The offset of the first byte of the first ill-formed UTF-8 sequence in `bytes`, or its size if
// there is none. Checked code point by code point from first principles (the length a lead byte
// announces, continuation bytes, no overlong form, no surrogate, nothing above U+10FFFF),
// independently of the library's own validator.
inline std::size_t firstIllFormedUtf8(std::string_view bytes) {
  struct Form {
    unsigned mask, value;
    std::size_t length;
    char32_t smallest;
  };
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Form* form = nullptr;
    for (const Form& f : kForms) {
      if ((lead & f.mask) == f.value) form = &f;
    }
    if (form == nullptr || bytes.size() - i < form->length) return i;
    char32_t cp = lead & ~form->mask & 0xFFu;
    for (std::size_t k = 1; k < form->length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (cp < form->smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += form->length;
  }
  return bytes.size();
}

inline bool isWellFormedUtf8(std::string_view bytes) {
  return firstIllFormedUtf8(bytes) == bytes.size();
}

// Whether `bytes` is the UTF-8 file form: EF BB BF, then well-formed UTF-8 in which every line,
// the last one included, ends with CR LF and no CR or LF stands alone.
inline bool isUtf8FileForm(std::string_view bytes) {
  if (bytes.substr(0, 3) != "\xEF\xBB\xBF") return false;
  const std::string_view text = bytes.substr(3);
  if (!text.empty() && (text.size() < 2 || text.substr(text.size() - 2) != "\r\n")) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return isWellFormedUtf8(text);
}

// A directory for tests that create, rename and delete many small files: /dev/shm where it is
// a writable directory (a memory file system, where that costs no disk journal), else the
// system's temporary directory.
inline std::string scratchBase() {
#ifndef _WIN32
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
#endif
  return systemTempDir();
}

#ifndef _WIN32
// How a child process ended: with an exit code, or by a signal.
struct ChildEnd {
  bool exited = false;
  int code = 0;
  int signal = 0;
};

// Runs `body` in a child process of its own (to limit it without limiting the tests); the
// child's exit code is what `body` returns, 2 if it throws.
inline ChildEnd runInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int code = 2;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status), 0};
  return {false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// The number of file descriptors this process has open (a leaked one shows as one more).
inline std::size_t openDescriptorCount() { return TempDir::entriesOf("/proc/self/fd").size(); }

// Points TMPDIR at `dir` while it lives, then restores the old value. Set it before any thread
// that reads the environment starts.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (old_.has_value()) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  std::optional<std::string> old_;
};
#endif

}  // namespace ravelkin::test
