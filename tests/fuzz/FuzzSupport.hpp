// What the fuzz targets share: a check that aborts with a message (the fuzzing engine and the
// replaying main both report an abort as a finding), and the bytes of an input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "Support.hpp"

namespace ravelkin::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::ravelkin::fuzz::fail(#condition, __FILE__, __LINE__))

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace ravelkin::fuzz
