#include "codecs/Registry.hpp"

namespace ravelkin::codecs {

namespace {

char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

const CodePage* findCodePageByName(std::string_view name) noexcept {
  if (name.empty()) return nullptr;
  for (const CodePage& cp : kCodePages) {
    if (sameName(cp.name, name)) return &cp;
    std::string_view rest = cp.aliases;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(", ");
      if (sameName(rest.substr(0, comma), name)) return &cp;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
  }
  return nullptr;
}

}  // namespace ravelkin::codecs
