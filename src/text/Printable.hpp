// Text from files and file names, made fit for one line of a message.
#pragma once

#include <string>
#include <string_view>

namespace ravelkin::text {

// `text` made fit for one line of a message: valid UTF-8 that is printable stays as it is; a
// control character (C0, DEL, C1; tab, CR and LF among them) and a byte that is not part of valid
// UTF-8 become "\xNN" (for a C1 character, of its code point), so that the result is one line of
// valid UTF-8 whatever the bytes of a file or a file name were.
std::string printableLine(std::string_view text);

}  // namespace ravelkin::text
