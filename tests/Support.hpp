// Helpers shared by the tests: a private directory, whole-file read/write, and a diagnostics
// sink that records its lines.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Diagnostics.hpp"
#include "platform/Services.hpp"

namespace ravelkin::test {

// A fresh directory under the system's temporary directory, removed with its files at the end.
class TempDir {
 public:
  TempDir() : TempDir(defaultBase()) {}
  // A fresh directory under `base` instead.
  explicit TempDir(const std::string& base) {
    std::string pattern = base + "/ravelkin-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Names in the directory, sorted, without "." and "..".
  std::vector<std::string> entries() const { return entriesOf(path_); }

  static std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static std::string defaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
  }
  static void removeTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(path.c_str(), 0700);
      for (const auto& name : entriesOf(path)) removeTree(path + "/" + name);
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }

  std::string path_;
};

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::streamoff size = in.tellg();
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(data.data(), size);
  if (!in) throw std::runtime_error("cannot read " + path);
  return data;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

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
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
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

}  // namespace ravelkin::test
