#include "platform/Path.hpp"

#include <climits>
#include <cstring>

#include "platform/Error.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::platform {

// A path argument is in the system's ANSI code page; inside, paths are UTF-8, and they become
// UTF-16 again at the wide file functions. Every ANSI character has a UTF-16 form, so the path
// reaches the file system as the host meant it.
std::string pathFromArgument(const char* argument) {
  if (argument == nullptr || *argument == '\0') return std::string();
  const std::size_t length = std::strlen(argument);
  if (length > static_cast<std::size_t>(INT_MAX))
    throw Error(ErrorKind::FileOpenError, "path argument too long");
  const int n = static_cast<int>(length);
  // An ANSI code page takes at least one byte per UTF-16 unit.
  std::wstring wide(length, L'\0');
  const int units = ::MultiByteToWideChar(CP_ACP, 0, argument, n, wide.data(), n);
  if (units <= 0)
    throw Error(ErrorKind::FileOpenError,
                "cannot convert a path argument from the ANSI code page: " +
                    windows::reasonFor(::GetLastError()));
  wide.resize(static_cast<std::size_t>(units));
  return windows::narrow(wide);
}

}  // namespace ravelkin::platform
