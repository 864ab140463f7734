#include "uA2LPreprocessor.hpp"

#include <string>

#include "platform/Regex.hpp"

namespace ravelkin {

namespace {
constexpr platform::RegexOptions kCleanupOptions{.notEmpty = true};
}  // namespace

bool ApplyCleanupRule(platform::StringList& lines, std::string_view pattern,
                      std::string_view replacement, std::size_t* matches) {
  const platform::Regex regex(pattern, kCleanupOptions);
  // The four rules keep a text form a text form: once the list is one (after the first rule at
  // the latest), the rewrite works in the list's own buffer and the result needs no fresh split.
  lines.rewriteText([&](std::string& text) { return regex.replaceAll(text, replacement, matches); });
  return true;
}

bool PreProcessA2LStr(platform::StringList& lines, CleanupCounts* counts) {
  bool result = false;
  for (std::size_t i = 0; i < A2LCleanupRules.size(); ++i) {
    const CleanupRule& rule = A2LCleanupRules[i];
    result = ApplyCleanupRule(lines, rule.pattern, rule.replacement,
                              counts != nullptr ? &(*counts)[i] : nullptr) ||
             result;
  }
  return result;
}

}  // namespace ravelkin
