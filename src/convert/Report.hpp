// What a conversion found out, for the extension API's report, and the list of code pages a trial
// goes through.
#pragma once

#include <cstdint>
#include <span>

namespace ravelkin {

struct ConversionReport {
  std::int32_t codePage = -1;  // the winning code page, -1 if none won
  unsigned attempts = 0;       // code pages tried, the winner included
  std::uint64_t crlf = 0;      // line breaks of the winning decoding, by style
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  bool durable = false;        // the target was flushed to disk (it replaced a file's content)
};

// The code pages a trial goes through, in order (units/uFileEncoding.hpp has the built-in table).
using CodePageList = std::span<const std::int32_t>;

}  // namespace ravelkin
