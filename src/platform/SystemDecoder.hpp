// The operating system's decoders for the multi-byte code pages that this library does not decode
// itself (GB18030, the EUC family, UTF-7, ISO-2022-CN). Each platform implements this once.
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

}  // namespace ravelkin::platform
