// The runs of a command: one file converted as the arguments say, its messages and report handed
// to the console in its turn; and many files, several at once, into one directory or each into
// itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Args.hpp"
#include "Output.hpp"

namespace ravelkin::cli {

// Converts one file, the `index`th of the run, as the arguments say. Returns the exit status for
// it; its messages go to `console` in their turn.
int runOne(const Arguments& a, Console& console, std::size_t index, const std::string& sourceArg,
           const std::string& targetArg, const std::optional<std::string>& baseArg);

// Many files, several at once: into one directory, or each into itself. Returns the worst
// status.
int runMany(const Arguments& a, Console& console);

}  // namespace ravelkin::cli
