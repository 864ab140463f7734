// The reference the library's multi-byte decoders are checked against: glibc's iconv behind the
// lenient rule these code pages have always had (one U+FFFD for every byte iconv rejects, one for
// a character cut off by the end of the input). It is what the Linux build decoded them with before
// it had decoders of its own; only the tests and the benchmarks use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "codecs/Decoder.hpp"

namespace ravelkin::oracle {

// A lenient decoder from the iconv encoding `iconvName` (which must be NUL-terminated) to UTF-8,
// named `name` in diagnostics. `asciiTransparent` may be set for a stateless encoding whose
// characters are at most 4 bytes long and in which a byte below 0x80 at a character boundary is
// always that ASCII character: runs of ASCII are then copied without going through iconv.
// Throws CodePageError for code page `codePage` if iconv cannot convert from that encoding.
std::unique_ptr<codecs::Decoder> makeIconvDecoder(std::int32_t codePage, std::string_view iconvName,
                                                  std::string_view name, bool asciiTransparent);

}  // namespace ravelkin::oracle
