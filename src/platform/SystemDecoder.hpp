// The operating system's decoders for the multi-byte code pages that this library does not decode
// itself (GB18030, the EUC family, UTF-7, ISO-2022-CN) and, where the system has one, for its ANSI
// code page. Each platform implements this once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Encoding.hpp"

namespace ravelkin::platform {

// A lenient decoder for `codePage` backed by the system's converter: one U+FFFD for every byte
// that starts no valid sequence, one U+FFFD for an incomplete sequence at the very end, and the
// shift state kept across pieces. Throws CodePageError, naming the code page, if the system cannot
// provide it or does not know it.
std::unique_ptr<Decoder> makeSystemDecoder(std::int32_t codePage);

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
// ANSI code page, whichever it is (single-byte, double-byte, or UTF-8, which is lenient here), with
// the properties of makeSystemDecoder. Elsewhere it is not defined and must not be called: the
// stand-in kAnsiCodePage is one of this library's own decoders (makeDecoder).
std::unique_ptr<Decoder> makeSystemAnsiDecoder();

}  // namespace ravelkin::platform
