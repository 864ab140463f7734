// How path arguments cross into the library.
#pragma once

#include <string>

namespace ravelkin::platform {

// A path argument as the library uses it inside. A null pointer reads as the empty path. On
// POSIX the bytes reach the file system unchanged.
std::string pathFromArgument(const char* argument);

}  // namespace ravelkin::platform
