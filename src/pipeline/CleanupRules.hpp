// The four rules of the A2L clean-up, in the order they apply, and what replaces a match of each:
//   0. from "/begin A2ML" to the nearest following "/end A2ML", across lines: nothing;
//   1. a block comment, from "/*" to the nearest following "*/", across lines: nothing;
//   2. from "/begin IF_DATA" to the nearest following "/end IF_DATA", across lines: nothing;
//   3. a "0x" followed by nothing but white space up to the next LF, with the whole run of white
//      space (line breaks included) right before it: " 0 \r\n".
// Matches are leftmost, lazy and never overlap, and are taken case-sensitively; white space is
// space, tab, LF, VT, FF and CR. The clean-up stage implements exactly these
// (pipeline/CleanupStage.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ravelkin {

// What replaces a match, per rule, taken literally.
inline constexpr std::array<std::string_view, 4> kCleanupReplacements = {"", "", "", " 0 \r\n"};

// The matches replaced, per rule.
using CleanupCounts = std::array<std::size_t, kCleanupReplacements.size()>;

}  // namespace ravelkin
