// The decoder of the system's ANSI code page (Windows): the system's converter, fed the pieces of
// a file divided where the code page allows, so that a character cut between two pieces is
// decoded whole.
#pragma once

#include <memory>

#include "codecs/Decoder.hpp"
#include "platform/AnsiCodePage.hpp"

namespace ravelkin::codecs {

#if defined(_WIN32)
// A lenient decoder for the ANSI code page, whichever it is. Throws CodePageError if the system
// cannot decode with it.
std::unique_ptr<codecs::Decoder> makeSystemAnsiDecoder();
#endif

}  // namespace ravelkin::codecs
