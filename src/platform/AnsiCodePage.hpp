// What the system decodes itself: its ANSI code page, where it has one (Windows). Every code page
// of the candidate table has a decoder of the library's own (codecs/), the same on every
// platform; only the "no fixed code page" entry, without a byte-order mark, reads a file in the
// system's ANSI code page. Each platform implements this once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravelkin::platform {

// Windows-1252, the stand-in for the system's ANSI code page where the platform has none.
inline constexpr std::int32_t kAnsiCodePage = 1252;

// The code page that stands for the system's ANSI code page: the system's own on Windows,
// kAnsiCodePage (Windows-1252) where there is no such notion.
std::int32_t systemAnsiCodePage() noexcept;

// Whether the system has an ANSI code page of its own, which it decodes itself.
#if defined(_WIN32)
inline constexpr bool kSystemHasAnsiCodePage = true;
#else
inline constexpr bool kSystemHasAnsiCodePage = false;
#endif

#if defined(_WIN32)
// The system's converter for its ANSI code page, whichever it is (single-byte, double-byte, or
// UTF-8, which is lenient here): what it cannot map becomes the code page's default character.
// It converts whole texts; the decoder around it (codecs/SystemAnsi.hpp) divides a file's
// pieces where the code page allows.
class SystemAnsiConverter {
 public:
  // Throws CodePageError if the system cannot decode with its ANSI code page.
  SystemAnsiConverter();

  // Whether every character of the code page is one byte long, so that text can be divided
  // anywhere; else (the double-byte code pages and UTF-8) a byte up to 0x20 is always a
  // character of its own and text can be divided right after one.
  bool singleByte() const noexcept { return singleByte_; }
  // "ANSI code page N", as diagnostics name it.
  const std::string& name() const noexcept { return name_; }

  // Appends to `out` the UTF-8 of `bytes`, which must begin and end where the text can be
  // divided. Throws EncodingError for a text longer than the system converts in one call, and
  // CodePageError if the system fails.
  void convert(std::string_view bytes, std::string& out);

 private:
  unsigned codePage_ = 0;
  bool singleByte_ = false;
  std::string name_;
  std::wstring wide_;  // the system's UTF-16 output, reused
};
#endif

}  // namespace ravelkin::platform
