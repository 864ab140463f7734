// Decoders backed by the C library's iconv, converting to UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Encoding.hpp"

namespace ravelkin::platform::posix {

// A lenient decoder from the iconv encoding `iconvName` (which must be NUL-terminated) to UTF-8,
// named `name` in diagnostics. `asciiTransparent` may be set for a stateless encoding whose
// characters are at most 4 bytes long and in which a byte below 0x80 at a character boundary is
// always that ASCII character: runs of ASCII are then copied without going through iconv.
// Throws CodePageError for code page `codePage` if iconv cannot convert from that encoding.
std::unique_ptr<Decoder> makeIconvDecoder(std::int32_t codePage, std::string_view iconvName,
                                          std::string_view name, bool asciiTransparent);

}  // namespace ravelkin::platform::posix
