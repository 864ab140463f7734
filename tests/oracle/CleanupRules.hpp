// The four rules of the A2L clean-up (pipeline/CleanupRules.hpp) as the regular expressions the
// whole-text route applies, each with the literal text that replaces a match.
#pragma once

#include <array>
#include <string_view>

namespace ravelkin::oracle {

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

}  // namespace ravelkin::oracle
