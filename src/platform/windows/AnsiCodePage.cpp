// The ANSI code page through MultiByteToWideChar, which decodes leniently when given no flags: what
// it cannot map becomes the code page's default character (the replacement character U+FFFD, or
// what the system's table for that code page says).
#include "platform/AnsiCodePage.hpp"

#include <climits>
#include <string>
#include <string_view>

#include "platform/Error.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::platform {

std::int32_t systemAnsiCodePage() noexcept { return static_cast<std::int32_t>(::GetACP()); }

SystemAnsiConverter::SystemAnsiConverter()
    : codePage_(static_cast<UINT>(systemAnsiCodePage())),
      name_("ANSI code page " + std::to_string(codePage_)) {
  // A code page is there if MultiByteToWideChar decodes with it. (IsValidCodePage knows only
  // the table-driven code pages and says nothing about UTF-7 or ISO-2022.)
  wchar_t unit = 0;
  if (::MultiByteToWideChar(codePage_, 0, "a", 1, &unit, 1) != 1)
    throw Error(ErrorKind::CodePageError,
                "code page " + std::to_string(codePage_) + " (" + name_ +
                    ") is not available: " + windows::reasonFor(::GetLastError()));
  CPINFO info{};
  singleByte_ = ::GetCPInfo(codePage_, &info) && info.MaxCharSize == 1;
}

void SystemAnsiConverter::convert(std::string_view bytes, std::string& out) {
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

}  // namespace ravelkin::platform
