// The multi-byte code pages and the ANSI code page through MultiByteToWideChar, which decodes
// leniently when given no flags: what it cannot map becomes the code page's default character
// (the replacement character U+FFFD, or what the system's table for that code page says). Which
// code pages exist is the system's business; one that MultiByteToWideChar refuses is not
// available.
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
  // Stateless multi-byte code pages (GB18030, the EUC family) and UTF-7: a byte up to 0x20
  // (control characters and the space) is always a character of its own (the trail bytes of
  // these code pages are 0x30 and above), and in UTF-7 it ends any base64 run. The same holds for
  // the double-byte ANSI code pages (932, 936, 949, 950: lead bytes from 0x81, trail bytes from
  // 0x40) and for UTF-8. Text can be cut right after such a byte.
  AfterControlOrSpace,
  // ISO-2022 code pages: shift states and designations may last across lines, so the text is
  // decoded in one piece.
  Nowhere,
};

struct SystemCodePage {
  std::int32_t codePage;
  std::string_view name;
  Cuts cuts;
};

constexpr SystemCodePage kSystemCodePages[] = {
    {54936, "GB18030", Cuts::AfterControlOrSpace},
    {51936, "EUC-CN", Cuts::AfterControlOrSpace},
    {51949, "EUC-KR", Cuts::AfterControlOrSpace},
    {51950, "EUC-TW", Cuts::AfterControlOrSpace},
    {65000, "UTF-7", Cuts::AfterControlOrSpace},
    {51932, "EUC-JP", Cuts::AfterControlOrSpace},
    {50227, "ISO-2022-CN", Cuts::Nowhere},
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
    const std::size_t cut = cuts_ == Cuts::Anywhere  ? bytes.size()
                            : cuts_ == Cuts::Nowhere ? 0
                                                     : lastCut(bytes);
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

std::unique_ptr<Decoder> makeSystemDecoder(std::int32_t codePage) {
  for (const auto& entry : kSystemCodePages)
    if (entry.codePage == codePage)
      return std::make_unique<WindowsDecoder>(entry.codePage, std::string(entry.name), entry.cuts);
  throw Error(ErrorKind::CodePageError,
              "code page " + std::to_string(codePage) + " is not available on this platform");
}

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
