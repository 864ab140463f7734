# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers (g++-mingw-w64-i686-posix).
# The -posix compilers are needed: their thread model gives std::mutex and std::thread, which
# GoogleTest uses. Tests run under Wine (see tests/windows/).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_rk_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_rk_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_rk_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_rk_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_rk_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 reports false -Wrestrict overlaps inside libstdc++'s string concatenation when it
# inlines it for this target (GCC bug 105329, fixed in GCC 13); the warning is off here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
