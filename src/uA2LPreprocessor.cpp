#include "uA2LPreprocessor.hpp"

#include <string>

#include "platform/Regex.hpp"

namespace ravelkin {

namespace {
constexpr platform::RegexOptions kCleanupOptions{.notEmpty = true};
}  // namespace

bool ApplyCleanupRule(platform::StringList& lines, std::string_view pattern,
                      std::string_view replacement) {
  const platform::Regex regex(pattern, kCleanupOptions);
  // The four rules keep a text form a text form: once the list is one (after the first rule at
  // the latest), the rewrite works in the list's own buffer and the result needs no fresh split.
  lines.rewriteText([&](std::string& text) { return regex.replaceAll(text, replacement); });
  return true;
}

bool PreProcessA2LStr(platform::StringList& lines) {
  bool result = false;
  for (const CleanupRule& rule : A2LCleanupRules)
    result = ApplyCleanupRule(lines, rule.pattern, rule.replacement) || result;
  return result;
}

}  // namespace ravelkin
