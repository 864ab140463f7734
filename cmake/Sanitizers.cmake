# One place for the sanitizer flags: ASan + UBSan, every finding fatal.
if(RAVELKIN_SANITIZE)
  set(_rk_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_rk_san})
  add_link_options(${_rk_san})
endif()

# Clang links its sanitizer runtime only into executables, so a shared library that must have no
# undefined symbols (the library is linked with --no-undefined) takes the runtime's shared form.
if(RAVELKIN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
    OUTPUT_VARIABLE _rk_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_link_options(-shared-libsan "-Wl,-rpath,${_rk_runtime_dir}")
endif()

# ThreadSanitizer, for the concurrency tests (it does not mix with AddressSanitizer).
option(RAVELKIN_TSAN "Build with ThreadSanitizer" OFF)
if(RAVELKIN_TSAN)
  if(RAVELKIN_SANITIZE)
    message(FATAL_ERROR "RAVELKIN_TSAN and RAVELKIN_SANITIZE cannot be combined")
  endif()
  set(_rk_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_rk_tsan})
  add_link_options(${_rk_tsan})
endif()

# The fuzz targets link libFuzzer, which needs clang (tests/fuzz).
option(RAVELKIN_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(RAVELKIN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "RAVELKIN_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
