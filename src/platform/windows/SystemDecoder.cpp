// The ANSI code page through MultiByteToWideChar, which decodes leniently when given no flags: what
// it cannot map becomes the code page's default character (the replacement character U+FFFD, or
// what the system's table for that code page says). Every other code page has a decoder of the
// library's own.
#include "platform/SystemDecoder.hpp"

#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::platform {

namespace {

// How a code page's text can be cut into pieces that decode on their own.
enum class Cuts {
  // Single-byte code pages: every byte is a character.
  Anywhere,
  // The double-byte ANSI code pages (932, 936, 949, 950: lead bytes from 0x81, trail bytes from
  // 0x40) and UTF-8: a byte up to 0x20 (control characters and the space) is always a character
  // of its own. Text can be cut right after such a byte.
  AfterControlOrSpace,
};

class WindowsDecoder final : public Decoder {
 public:
  WindowsDecoder(std::int32_t codePage, std::string name, Cuts cuts)
      : codePage_(static_cast<UINT>(codePage)), name_(std::move(name)), cuts_(cuts) {
    // A code page is there if MultiByteToWideChar decodes with it. (IsValidCodePage knows only
    // the table-driven code pages and says nothing about UTF-7 or ISO-2022.)
    wchar_t unit = 0;
    if (::MultiByteToWideChar(codePage_, 0, "a", 1, &unit, 1) != 1)
      throw Error(ErrorKind::CodePageError,
                  "code page " + std::to_string(codePage) + " (" + name_ +
                      ") is not available: " + windows::reasonFor(::GetLastError()));
  }

  void decode(std::string_view bytes, bool last, std::string& out) override {
    if (last) {
      if (pending_.empty()) {
        convert(bytes, out);
      } else {
        pending_.append(bytes);
        convert(pending_, out);
        pending_.clear();
      }
      return;
    }
    const std::size_t cut = cuts_ == Cuts::Anywhere ? bytes.size() : lastCut(bytes);
    if (cut == 0) {
      pending_.append(bytes);
      return;
    }
    if (pending_.empty()) {
      convert(bytes.substr(0, cut), out);
    } else {
      pending_.append(bytes.substr(0, cut));
      convert(pending_, out);
    }
    pending_.assign(bytes.substr(cut));
  }

  std::string_view name() const noexcept override { return name_; }

 private:
  // The position just after the last byte up to 0x20 in `bytes`, or 0 if there is none.
  static std::size_t lastCut(std::string_view bytes) noexcept {
    for (std::size_t i = bytes.size(); i > 0; --i)
      if (static_cast<unsigned char>(bytes[i - 1]) <= 0x20) return i;
    return 0;
  }

  void convert(std::string_view bytes, std::string& out) {
    if (bytes.empty()) return;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
      throw Error(ErrorKind::EncodingError,
                  "cannot decode as " + name_ +
                      ": more than 2 GiB without a place to divide the text");
    const int length = static_cast<int>(bytes.size());
    // These code pages give at most one UTF-16 unit per byte (UTF-8: two units for four bytes);
    // should one give more, it says so and is asked for the size it needs.
    wide_.resize(bytes.size());
    int n = ::MultiByteToWideChar(codePage_, 0, bytes.data(), length, wide_.data(), length);
    if (n == 0 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      n = ::MultiByteToWideChar(codePage_, 0, bytes.data(), length, nullptr, 0);
      if (n > 0) {
        wide_.resize(static_cast<std::size_t>(n));
        n = ::MultiByteToWideChar(codePage_, 0, bytes.data(), length, wide_.data(), n);
      }
    }
    if (n <= 0)
      throw Error(ErrorKind::CodePageError,
                  "cannot decode as " + name_ + ": " + windows::reasonFor(::GetLastError()));
    windows::appendUtf8(wide_.data(), static_cast<std::size_t>(n), out);
  }

  UINT codePage_;
  std::string name_;
  Cuts cuts_;
  std::string pending_;  // bytes after the last place the text can be divided
  std::wstring wide_;    // MultiByteToWideChar's output, reused
};

}  // namespace

std::int32_t systemAnsiCodePage() noexcept { return static_cast<std::int32_t>(::GetACP()); }

std::unique_ptr<Decoder> makeSystemAnsiDecoder() {
  const std::int32_t codePage = systemAnsiCodePage();
  // A code page whose characters are all one byte long can be cut anywhere; the others are the
  // double-byte ones and UTF-8 (65001, decoded leniently here, unlike the UTF-8 entry).
  CPINFO info{};
  const bool singleByte = ::GetCPInfo(static_cast<UINT>(codePage), &info) && info.MaxCharSize == 1;
  return std::make_unique<WindowsDecoder>(codePage,
                                          "ANSI code page " + std::to_string(codePage),
                                          singleByte ? Cuts::Anywhere : Cuts::AfterControlOrSpace);
}

}  // namespace ravelkin::platform
