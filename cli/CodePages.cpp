#include "CodePages.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Args.hpp"
#include "ravelkin/ravelkin.h"

namespace ravelkin::cli {
namespace {

// The names of the code pages the library knows that are closest to `unknown` (at the fewest
// edits, compared without case), for the message that refuses it.
std::string closestCodePageNames(const std::string& unknown) {
  std::vector<std::pair<std::size_t, std::string>> names;
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i) {
    std::string_view rest = cp->aliases;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(", ");
      const std::string name(rest.substr(0, comma));
      names.emplace_back(distance(unknown, name), name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i)
    out += (i == 0 ? "" : ", ") + names[i].second;
  return out;
}

}  // namespace

std::string convertText() {
  std::string text =
      "Rewrite SOURCE as UTF-8 (with byte-order mark and CR LF line ends) into TARGET. The code "
      "pages are tried in a fixed order:";
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i)
    if (cp->trial_position != 0 && cp->code_page != 0) text += std::string(" ") + cp->name + ",";
  text +=
      " then the byte-order mark (else Windows-1252). The first that reads the whole file wins. "
      "SOURCE and TARGET may be the same file.";
  // Wrapped as the other paragraphs are: after "  convert   ", at most 88 columns.
  std::string out = "  convert  ";
  std::size_t column = out.size();
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, end - from);
    if (column + 1 + word.size() > 88) {
      out += "\n           ";
      column = 11;
    }
    out += " " + word;
    column += 1 + word.size();
    from = end + 1;
  }
  return out + "\n";
}

std::string codePageList() {
  constexpr const char* kFormat = "%2s  %9s  %-13s  %-20s  %s\n";
  char line[240];
  std::snprintf(line, sizeof line, kFormat, "#", "Code page", "Name", "Script", "Also accepted");
  std::string out = line;
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i) {
    const std::string position = cp->trial_position != 0 ? std::to_string(cp->trial_position) : "";
    std::snprintf(line, sizeof line, kFormat, position.c_str(),
                  std::to_string(cp->code_page).c_str(), cp->name, cp->script, cp->aliases);
    out += line;
  }
  out +=
      "The built-in trial tries the numbered ones in this order, up to BOM: the byte-order mark\n"
      "(UTF-8, UTF-16LE, UTF-16BE), else Windows-1252.\n";
  return out;
}

std::optional<std::string> parseCodePages(const std::string& list, std::vector<int32_t>& out) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    const int32_t codePage = ravelkin_code_page_from_name(item.c_str());
    if (codePage == RAVELKIN_NO_CODE_PAGE)
      return "unknown code page '" + item + "' (closest: " + closestCodePageNames(item) +
             "; see --list-code-pages)";
    out.push_back(codePage);
    start = comma + 1;
  }
  return std::nullopt;
}

}  // namespace ravelkin::cli
