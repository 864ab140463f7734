// The four rules of the A2L clean-up, as data: what each pattern matches and what replaces a
// match. The clean-up stage implements exactly these (pipeline/CleanupStage.hpp), and the unit
// that offers the clean-up (units/uA2LPreprocessor.hpp) states them to its callers from here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ravelkin {

struct CleanupRule {
  std::string_view pattern;
  std::string_view replacement;
};

// The rules, applied in this order. Each pattern is matched with Perl-compatible semantics,
// case-sensitively, with no multi-line, single-line or extended flag and with empty matches
// rejected; every match is replaced by the literal replacement.
inline constexpr std::array<CleanupRule, 4> A2LCleanupRules = {{
    // From "/begin A2ML" to the nearest following "/end A2ML", across lines.
    {R"(\/begin A2ML[\s\S]*?\/end A2ML)", ""},
    // A block comment, across lines.
    {R"(\/\*[\s\S]*?\*\/)", ""},
    // From "/begin IF_DATA" to the nearest following "/end IF_DATA", across lines.
    {R"(\/begin IF_DATA[\s\S]*?\/end IF_DATA)", ""},
    // A "0x" followed by nothing but white space up to the next LF, with the whole run of white
    // space (line breaks included) right before it.
    {R"(\s*?0x\s*?\n)", " 0 \r\n"},
}};

// The matches replaced, per rule of A2LCleanupRules.
using CleanupCounts = std::array<std::size_t, A2LCleanupRules.size()>;

}  // namespace ravelkin
