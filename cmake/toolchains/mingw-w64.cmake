# Cross build for Windows with Debian's MinGW-w64 compilers; RAVELKIN_MINGW_ARCH chooses the
# target: i686 (32-bit, g++-mingw-w64-i686-posix) or x86_64 (64-bit, g++-mingw-w64-x86-64-posix).
# The presets win32 and win64 set it.
#
# The -posix compilers are needed: their thread model gives std::mutex and std::thread, which
# GoogleTest uses. Tests run under Wine (see tests/windows/).
if(NOT RAVELKIN_MINGW_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "set RAVELKIN_MINGW_ARCH to i686 or x86_64 (it is '${RAVELKIN_MINGW_ARCH}')")
endif()
# The test programs CMake compiles while configuring read this file too, with the same target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RAVELKIN_MINGW_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${RAVELKIN_MINGW_ARCH})

set(_rk_triple ${RAVELKIN_MINGW_ARCH}-w64-mingw32)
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

# The 32-bit build assumes no SSE2 of the CPU: the vector kernels (src/simd/Sse2.cpp, Avx2.cpp)
# are compiled for their instruction sets on their own and taken only where the CPU reports them,
# and the scalar path runs anywhere else. Those units realign the stack for their spills
# (src/CMakeLists.txt), so a host calling with a 4-byte aligned stack is fine.
