// The bodies behind two of the three exports, ConvertToUtf8 and ConvertToUtf8_A2L: argument
// handling and the C boundary. No C++ exception leaves these functions.
#pragma once

#include "ravelkin/ravelkin.h"

namespace ravelkin::api {

ravelkin_bool convertToUtf8(const char* sourceFile, const char* targetFile) noexcept;

ravelkin_bool convertToUtf8A2L(const char* baseFile, const char* sourceFile,
                              const char* targetFile) noexcept;

}  // namespace ravelkin::api
