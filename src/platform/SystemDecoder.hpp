// What the system decodes itself: its ANSI code page, where it has one (Windows). Every code page
// of the candidate table has a decoder of the library's own (Encoding.hpp, codecs/), the same on
// every platform; only the "no fixed code page" entry, without a byte-order mark, reads a file in
// the system's ANSI code page. Each platform implements this once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Encoding.hpp"

namespace ravelkin::platform {

// The code page that stands for the system's ANSI code page: the system's own on Windows,
// kAnsiCodePage (Windows-1252) where there is no such notion.
std::int32_t systemAnsiCodePage() noexcept;

// Whether the system has an ANSI code page of its own, which it decodes itself.
#if defined(_WIN32)
inline constexpr bool kSystemHasAnsiCodePage = true;
#else
inline constexpr bool kSystemHasAnsiCodePage = false;
#endif

// Where kSystemHasAnsiCodePage: a lenient decoder, backed by the system's converter, for the
// ANSI code page, whichever it is (single-byte, double-byte, or UTF-8, which is lenient here): what
// the converter cannot map becomes its default character, and a character cut between pieces is
// decoded whole. Throws CodePageError if the system cannot decode with it. Elsewhere it is not defined and must not be called: the
// stand-in kAnsiCodePage is one of this library's own decoders (makeDecoder).
std::unique_ptr<Decoder> makeSystemAnsiDecoder();

}  // namespace ravelkin::platform
