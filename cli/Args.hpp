// The tool's command line: one table of options, from which the parser, the help of each command
// and the shell completions are made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravelkin::cli {

enum class Command { Convert, A2L, Clean };

// The commands an option applies to, as a mask.
enum : unsigned { kConvert = 1, kA2L = 2, kClean = 4, kEvery = 7 };

enum class Opt {
  Base,
  CodePages,
  Check,
  OutDir,
  InPlace,
  Force,
  Backup,
  Jobs,
  NoSync,
  LineEnds,
  NoBom,
  Report,
  ReportFile,
  Verbose,
  Quiet,
  ListCodePages,
  Help,
  Version,
};

struct OptionSpec {
  Opt id;
  char shortName;  // 0: none
  const char* longName;
  enum Value { None, Required, Optional } value;
  const char* valueName;  // as the help shows it
  unsigned commands;      // kEvery for one that belongs to no command in particular
  const char* help;       // lines of the help, each up to 66 columns, joined by '\n'
};

// Every option, in the order the help lists them.
const std::vector<OptionSpec>& optionTable();

struct Arguments {
  Command command = Command::Convert;
  bool commandGiven = false;
  std::vector<std::string> files;
  std::optional<std::string> base;
  std::optional<std::string> outDir;
  std::optional<std::string> reportFile;  // "-": standard output
  std::optional<std::string> backup;      // the suffix of the copies --in-place keeps
  std::string codePageList;               // as given; the caller turns it into code pages
  std::vector<int32_t> codePages;
  unsigned jobs = 0;
  bool inPlace = false;
  bool force = false;  // --in-place rewrites a file whose reading is doubtful all the same
  bool check = false;
  bool noSync = false;
  bool lfLineEnds = false;
  bool noBom = false;
  bool json = false;
  bool verbose = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  bool listCodePages = false;
};

const char* commandName(Command command);

// Parses the arguments; returns the message of a usage error. `codePages` turns the list of
// --code-pages into code pages, or returns the message that refuses it.
using CodePageParser =
    std::optional<std::string> (*)(const std::string& list, std::vector<int32_t>& codePages);
std::optional<std::string> parse(int argc, char** argv, Arguments& a, CodePageParser codePages);

// The help: of every command without one, else of that command and only its options.
// `convertText` is the convert command's paragraph.
std::string helpText(const Arguments& a, const std::string& convertText);

// The edit distance of two names, compared without case.
std::size_t distance(std::string_view a, std::string_view b);

}  // namespace ravelkin::cli
