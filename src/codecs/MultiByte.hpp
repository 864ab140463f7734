// The library's own decoders for the multi-byte code pages of the candidate table: GB18030, the
// EUC family, UTF-7 and ISO-2022-CN. They give the same text on every platform: what glibc's
// iconv (Debian 12) gives, with one U+FFFD for every byte that starts no character and one for a
// character cut by the end of the input.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/Decoder.hpp"

namespace ravelkin::codecs {

// A lenient decoder for `codePage`, or nullptr if it is none of the code pages decoded here.
std::unique_ptr<Decoder> makeMultiByteDecoder(std::int32_t codePage);

}  // namespace ravelkin::codecs
