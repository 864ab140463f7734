// Choosing a path: once, from what the CPU reports.
#include "simd/Simd.hpp"

namespace ravelkin::simd {

namespace {

bool cpuHas(Path path) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (path) {
    case Path::scalar:
      return true;
    case Path::sse2:
      return __builtin_cpu_supports("sse2");
    case Path::avx2:
      // The run-time library checks that the system saves the AVX registers, too.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }
  return false;
#else
  return path == Path::scalar;
#endif
}

}  // namespace

bool supported(Path path) noexcept { return cpuHas(path); }

std::string_view pathName(Path path) noexcept {
  switch (path) {
    case Path::scalar:
      return "scalar";
    case Path::sse2:
      return "SSE2";
    case Path::avx2:
      return "AVX2";
  }
  return "?";
}

const Table* tableFor(Path path) noexcept {
  if (!cpuHas(path)) return nullptr;
  switch (path) {
    case Path::scalar:
      return &scalar::table();
#if defined(__x86_64__) || defined(__i386__)
    case Path::sse2:
      return &sse2::table();
    case Path::avx2:
      return &avx2::table();
#else
    default:
      break;
#endif
  }
  return nullptr;
}

const Table& chooseTable() noexcept {
  for (const Path path : {Path::avx2, Path::sse2}) {
    if (const Table* t = tableFor(path)) return *t;
  }
  return scalar::table();
}

}  // namespace ravelkin::simd
