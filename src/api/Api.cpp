/*
 * Turns the C path arguments into platform paths, runs the conversion with the real system calls
 * and a debug channel for diagnostics, and returns its bool as 1 or 0.
 */
#include "api/Api.hpp"

#include "platform/Diagnostics.hpp"
#include "platform/Path.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin::api {

ravelkin_bool convertToUtf8(const char* sourceFile, const char* targetFile) noexcept {
  try {
    // Declared before services, which uses it, so it outlives them.
    platform::DebugOutput channel;
    const platform::Services services{channel, platform::realSysCalls()};
    return ConvertToUtf8(platform::pathFromArgument(sourceFile),
                         platform::pathFromArgument(targetFile), services)
               ? 1
               : 0;
  } catch (...) {
    // Path conversion is inside the try too, so running out of memory there looks like a failed
    // conversion.
    return 0;
  }
}

ravelkin_bool convertToUtf8A2L(const char* baseFile, const char* sourceFile,
                              const char* targetFile) noexcept {
  try {
    platform::DebugOutput channel;
    const platform::Services services{channel, platform::realSysCalls()};
    return ConvertToUtf8_A2L(platform::pathFromArgument(baseFile),
                             platform::pathFromArgument(sourceFile),
                             platform::pathFromArgument(targetFile), services)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace ravelkin::api
