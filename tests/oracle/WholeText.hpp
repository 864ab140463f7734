// The whole-text route that the streaming stages replaced, kept as the reference they are checked
// against: a file loaded whole into a string list, one regular-expression rule at a time over the
// list's text, the list saved whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Services.hpp"
#include "text/StringList.hpp"

namespace ravelkin::oracle {

// Applies one rule: takes the list's text form, replaces every match of `pattern` (see Regex.hpp;
// matched case-sensitively, empty matches rejected) by `replacement`, and sets the list from the
// result, split at CR LF, lone CR and lone LF. Returns true. Throws RegexError for a
// pattern the engine does not support, the list then unchanged. If memory runs out, the list is
// as it was before the call. With `matches`, adds the number of matches replaced to *matches.
bool ApplyCleanupRule(text::StringList& lines, std::string_view pattern,
                      std::string_view replacement, std::size_t* matches = nullptr);

// Loads the lines of the file `path` decoded with `codePage`, as the conversion reads it (only
// the UTF-8 code page skips a leading mark; code page 0 lets the mark decide, and skips it).
// Throws what the conversion's reading throws.
text::StringList loadStringList(const std::string& path, std::int32_t codePage,
                                const platform::SysCalls& sys);

// Writes the UTF-8 file form: EF BB BF, then the list's text form, replacing the target only when
// the whole content is written. With `mayFlush` false the new file is not flushed to disk first.
void saveStringList(const text::StringList& list, const std::string& path,
                    const platform::SysCalls& sys, bool mayFlush = true);

}  // namespace ravelkin::oracle
