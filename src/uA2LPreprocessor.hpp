// A2L clean-up: four fixed regular-expression rewrites of the lines of an A2L text. They remove
// A2ML blocks, block comments and IF_DATA blocks, and turn a bare "0x" at the end of a line into
// 0. The unit knows nothing of files or encodings.
#pragma once

#include <array>
#include <string_view>

#include "platform/StringList.hpp"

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

// Applies every rule of A2LCleanupRules in order, each to the lines as the ones before left
// them, in one pass of the streaming clean-up stage (pipeline/CleanupStage.hpp) over the text
// form. Returns true. Catches nothing: on an error (out of memory, a spill file that cannot be
// written) the list is unchanged, and so are the counts.
// With `counts`, adds the matches each rule replaced.
using CleanupCounts = std::array<std::size_t, A2LCleanupRules.size()>;
bool PreProcessA2LStr(platform::StringList& lines, CleanupCounts* counts = nullptr);

}  // namespace ravelkin
