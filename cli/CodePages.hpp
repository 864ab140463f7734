// The code pages as the tool names them: the convert command's paragraph of the help (the
// built-in trial's order), the list --list-code-pages prints, and the list of --code-pages turned
// into code pages, all from the library's own table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelkin::cli {

// The convert command's paragraph: the built-in trial's order as the library lists it.
std::string convertText();

// The code pages the library knows, as --list-code-pages prints them.
std::string codePageList();

// Turns the list of --code-pages into code pages; returns the message that refuses a name the
// library does not know (with the closest names it does).
std::optional<std::string> parseCodePages(const std::string& list, std::vector<int32_t>& out);

}  // namespace ravelkin::cli
