// Choosing a kernel path: once, from what the CPU reports.
#include "simd/Kernels.hpp"

namespace ravelkin::simd {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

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

Path detect() noexcept {
  if (kX86 && cpuHas(Path::avx2)) return Path::avx2;
  if (kX86 && cpuHas(Path::sse2)) return Path::sse2;
  return Path::scalar;
}

}  // namespace

Path bestPath() noexcept {
  static const Path path = detect();
  return path;
}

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

PieceScan scanPiece(std::string_view bytes, Path path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == Path::avx2) return avx2::scanPiece(bytes);
  if (path == Path::sse2) return sse2::scanPiece(bytes);
#endif
  static_cast<void>(path);
  return scalar::scanPiece(bytes);
}

LineBreaks scanLines(std::string_view bytes, Path path) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (path == Path::avx2) return avx2::scanLines(bytes);
  // No piece scan of SSE2's is cheaper than the whole one.
  if (path == Path::sse2) return sse2::scanPiece(bytes).lines;
#endif
  static_cast<void>(path);
  return scalar::scanPiece(bytes).lines;
}

char* writeTextForm(std::string_view text, char* dst, bool closeLastLine, LineEndCounts* counts,
                    Path path) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (path == Path::avx2) return avx2::writeTextForm(text, dst, closeLastLine, counts);
  if (path == Path::sse2) return sse2::writeTextForm(text, dst, closeLastLine, counts);
#endif
  static_cast<void>(path);
  return scalar::writeTextForm(text, dst, closeLastLine, counts);
}

}  // namespace ravelkin::simd
