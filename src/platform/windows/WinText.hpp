// Text at the boundary to the Windows API: inside the library paths and messages are UTF-8, the
// wide ("W") functions take UTF-16, and the system's reasons for failures come as UTF-16 too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

namespace ravelkin::platform::windows {

// UTF-8 to UTF-16. An ill-formed sequence becomes U+FFFD (it cannot come from a path argument,
// which was converted from UTF-16 on the way in).
std::wstring widen(std::string_view utf8);

// Appends `count` UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
void appendUtf8(const wchar_t* units, std::size_t count, std::string& out);
inline std::string narrow(std::wstring_view utf16) {
  std::string out;
  appendUtf8(utf16.data(), utf16.size(), out);
  return out;
}

// The system's message for a Windows error code, in UTF-8, without the final full stop, followed
// by the number: "The system cannot find the file specified (Windows error 2)".
std::string reasonFor(unsigned long error);

// An Error whose message is `what "path": reason`, the reason being the system's text for the
// Windows error `error` (as GetLastError() returned it); short of resources for the errors of
// handles, memory and quotas that ran out.
Error windowsError(ErrorKind kind, std::string_view what, std::string_view path,
                   unsigned long error);

}  // namespace ravelkin::platform::windows
