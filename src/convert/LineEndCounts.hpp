// The line breaks of a converted text by style, as the text-form rules find them: what a
// conversion's report tells.
#pragma once

#include <cstdint>

namespace ravelkin::convert {

struct LineEndCounts {
  std::uint64_t crlf = 0;  // CR LF pairs
  std::uint64_t lf = 0;    // lone LFs
  std::uint64_t cr = 0;    // lone CRs
};

}  // namespace ravelkin::convert
