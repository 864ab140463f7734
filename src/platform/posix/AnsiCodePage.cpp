// POSIX systems have no ANSI code page: Windows-1252 stands in for it, decoded by the library.
#include "platform/AnsiCodePage.hpp"

namespace ravelkin::platform {

std::int32_t systemAnsiCodePage() noexcept { return kAnsiCodePage; }

}  // namespace ravelkin::platform
