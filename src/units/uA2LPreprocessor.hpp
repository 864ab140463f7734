// A2L clean-up: four fixed regular-expression rewrites of the lines of an A2L text. They remove
// A2ML blocks, block comments and IF_DATA blocks, and turn a bare "0x" at the end of a line into
// 0. The unit knows nothing of files or encodings.
#pragma once

#include <array>
#include <string_view>

#include "pipeline/CleanupRules.hpp"
#include "text/StringList.hpp"

namespace ravelkin {

// Applies every rule of CleanupRules.hpp in order, each to the lines as the ones before left
// them, in one pass of the streaming clean-up stage (pipeline/CleanupStage.hpp) over the text
// form. Returns true. Catches nothing: on an error (out of memory, a spill file that cannot be
// written) the list is unchanged, and so are the counts.
// With `counts`, adds the matches each rule replaced.
bool PreProcessA2LStr(text::StringList& lines, CleanupCounts* counts = nullptr);

}  // namespace ravelkin
