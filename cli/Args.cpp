#include "Args.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Files.hpp"

namespace ravelkin::cli {

namespace {

constexpr const char* kA2LText =
    "  a2l       Convert the A2L file SOURCE as convert does, then put the lines of every\n"
    "            file named on an /include line in place of that line (one level deep, each\n"
    "            file decoded by its own trial), remove A2ML blocks, block comments and\n"
    "            IF_DATA blocks, turn a bare 0x at the end of a line into 0, and write TARGET\n"
    "            again.\n";
constexpr const char* kCleanText =
    "  clean     Read the UTF-8 file SOURCE (a byte-order mark is skipped), remove A2ML\n"
    "            blocks, block comments and IF_DATA blocks, turn a bare 0x at the end of a\n"
    "            line into 0, and write TARGET as convert does.\n";

constexpr const char* kOperandsText =
    "\n"
    "SOURCE may be - for standard input, TARGET - for standard output; without TARGET the\n"
    "result goes to standard output, without SOURCE either it comes from standard input.\n";

constexpr const char* kAfterOptionsText =
    "Short options combine: -qv, -j4. A long option may be shortened to any prefix that\n"
    "names it alone: --verb, --code.\n"
    "\n"
    "A successful file prints nothing but its warnings and the includes it dropped (without\n"
    "-v at most ten by name); a failed one prints one line with the reason its attempts shared\n"
    "(or the last attempt's), preceded, without -q, by the failed attempts when they differ.\n"
    "Warnings name a doubtful decode (a GB18030 reading whose content looks like another\n"
    "code page, named, with file, line and column), replacement characters written for\n"
    "bytes a code page could not map, a file that looks binary (NUL bytes where no UTF-16 or\n"
    "UTF-32 reading explains them), a file whose UTF-16 or UTF-32 byte-order mark an earlier\n"
    "code page read, and for a2l an /include line without a name in double quotes (kept as\n"
    "text) or inside a comment (merged all the same). Everything goes to standard error, in\n"
    "the order of the FILEs whatever finishes first; when the JSON report goes there too,\n"
    "nothing else does (the report holds the warnings and diagnostic lines).\n"
    "Files of 64 MB and more show their progress when standard error is a terminal. TARGET is\n"
    "replaced only when the new content is complete; on failure it is left as it was.\n"
    "Without --no-sync it is on the disk before the tool moves on to the next file.\n"
    "\n"
    "Exit status:\n"
    "  0  success (with --check: TARGET is up to date)\n"
    "  1  a file could not be converted (for a2l: SOURCE itself, or the merged and cleaned\n"
    "     text could not be made or written, TARGET then left as it was; an include that\n"
    "     cannot be read is reported but does not change the status, one left out for want of\n"
    "     room (no temporary file, spill file or memory for its text) does; for clean: SOURCE\n"
    "     is not readable UTF-8 or TARGET could not be written); with --check: TARGET would\n"
    "     change; standard output could not be written\n"
    "  2  usage error\n";

// Names of other tools' options that users reach for, and ours for the same thing.
struct Elsewhere {
  const char* name;
  const char* ours;
};
constexpr Elsewhere kElsewhere[] = {
    {"json", "--report json"},      {"dry-run", "--check"},     {"from-code", "--code-pages"},
    {"encoding", "--code-pages"},   {"output", "--out-dir"},    {"inplace", "--in-place"},
    {"keep-backup", "--backup"},    {"bom", "--no-bom"},        {"unix", "--line-ends lf"},
    {"crlf", "--line-ends crlf"},   {"lf", "--line-ends lf"},   {"silent", "--quiet"},
};

// "-c".
std::string dashed(char c) {
  std::string s(2, '-');
  s[1] = c;
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The closest of `names` to `wanted` if it is near enough to be a slip (at most a third of its
// letters wrong), else nothing.
std::optional<std::string> closest(std::string_view wanted, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t bestDistance = wanted.size() / 3 + 1;
  for (const std::string& name : names) {
    const std::size_t d = distance(wanted, name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

std::string didYouMean(std::string_view longName) {
  for (const Elsewhere& e : kElsewhere)
    if (longName == e.name) return std::string("; did you mean '") + e.ours + "'?";
  std::vector<std::string> names;
  for (const OptionSpec& o : optionTable()) names.emplace_back(o.longName);
  if (const auto near = closest(longName, names)) return "; did you mean '--" + *near + "'?";
  return {};
}

std::string commandsOf(unsigned mask) {
  std::string out;
  for (const auto& [bit, name] : {std::pair{kConvert, "convert"}, std::pair{kA2L, "a2l"},
                                  std::pair{kClean, "clean"}}) {
    if ((mask & bit) == 0) continue;
    if (!out.empty()) out += " and ";
    out += name;
  }
  return out;
}

unsigned maskOf(Command c) {
  return c == Command::Convert ? kConvert : c == Command::A2L ? kA2L : kClean;
}

}  // namespace

const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> table = {
      {Opt::Base, 0, "base", OptionSpec::Required, "BASEFILE", kA2L,
       "Resolve include names against the directory of BASEFILE\n"
       "(default: SOURCE's own absolute path, so includes are found next\n"
       "to SOURCE; for standard input, the working directory)."},
      {Opt::CodePages, 0, "code-pages", OptionSpec::Required, "LIST", kConvert | kA2L,
       "Try these code pages, in this order, instead of the built-in\n"
       "table: numbers or names separated by commas, e.g. 65001,1252 or\n"
       "utf-8,cp1252 (see --list-code-pages). A UTF-16 or UTF-32 entry\n"
       "skips the file's own byte-order mark, as the UTF-8 one does.\n"
       "'auto' (alone or in the list, e.g. 65001,auto) reads each file\n"
       "in the code page its content looks like, the main file and each\n"
       "include on its own; -v and --report json tell what it chose."},
      {Opt::Check, 0, "check", OptionSpec::None, nullptr, kEvery,
       "Write nothing; exit 1 if TARGET would change (or is missing)."},
      {Opt::OutDir, 0, "out-dir", OptionSpec::Required, "DIR", kEvery,
       "Convert every FILE into DIR under its own name, several at once\n"
       "(DIR is made if it is missing)."},
      {Opt::InPlace, 0, "in-place", OptionSpec::None, nullptr, kEvery,
       "Convert every FILE into itself, several at once."},
      {Opt::Force, 0, "force", OptionSpec::None, nullptr, kConvert | kA2L,
       "With --in-place and the built-in list: rewrite a FILE whose\n"
       "reading is doubtful all the same (read as GB18030, its content\n"
       "looks like another code page), which is otherwise left as it was\n"
       "and fails."},
      {Opt::Backup, 0, "backup", OptionSpec::Optional, "SUFFIX", kEvery,
       "With --in-place: keep each FILE's original as FILE.orig (or\n"
       "FILE and SUFFIX: --backup=.bak)."},
      {Opt::Jobs, 'j', "jobs", OptionSpec::Required, "N", kEvery,
       "With --out-dir or --in-place: at most N files at once (default:\n"
       "one per CPU)."},
      {Opt::NoSync, 0, "no-sync", OptionSpec::None, nullptr, kEvery,
       "Do not wait for TARGET to reach the disk (faster for bulk work;\n"
       "a power loss soon after may leave it old, empty or missing)."},
      {Opt::LineEnds, 0, "line-ends", OptionSpec::Required, "lf|crlf", kEvery,
       "End TARGET's lines with LF alone, or with CR LF (the default)."},
      {Opt::NoBom, 0, "no-bom", OptionSpec::None, nullptr, kEvery,
       "Do not start TARGET with the byte-order mark EF BB BF."},
      {Opt::Report, 0, "report", OptionSpec::Required, "json", kEvery,
       "Print what was done as JSON (one line per file) on standard\n"
       "output, or on standard error when TARGET is -: code page of the\n"
       "file and of each include, line ends, replacement characters,\n"
       "includes merged and dropped, blocks removed, 0x fixes, warnings,\n"
       "diagnostic lines, time; with --check whether TARGET would change."},
      {Opt::ReportFile, 0, "report-file", OptionSpec::Required, "FILE", kEvery,
       "Write the JSON report to FILE instead (implies --report json);\n"
       "- is standard output, unless TARGET is."},
      {Opt::Verbose, 'v', "verbose", OptionSpec::None, nullptr, kEvery,
       "Also print a summary of each file, for a2l of each include, and\n"
       "(without -q) every failed attempt under the name of its file."},
      {Opt::Quiet, 'q', "quiet", OptionSpec::None, nullptr, kEvery,
       "Print only warnings and one line per failed file."},
      {Opt::ListCodePages, 0, "list-code-pages", OptionSpec::None, nullptr, kEvery,
       "List the code pages and their names, and exit."},
      {Opt::Help, 'h', "help", OptionSpec::None, nullptr, kEvery,
       "Show this help (after a command: that command's) and exit; so\n"
       "does 'ravelkin help COMMAND'."},
      {Opt::Version, 'V', "version", OptionSpec::None, nullptr, kEvery,
       "Show the version and exit."},
  };
  return table;
}

const char* commandName(Command command) {
  return command == Command::Convert ? "convert" : command == Command::A2L ? "a2l" : "clean";
}

std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<std::string> parse(int argc, char** argv, Arguments& a, CodePageParser codePages) {
  const std::vector<OptionSpec>& table = optionTable();
  std::vector<std::pair<const OptionSpec*, std::string>> given;  // what each one was called
  bool optionsDone = false;
  bool helpCommand = false;

  // Takes option `o`, named `as`, with `value` if it has one.
  auto take = [&](const OptionSpec& o, const std::string& as,
                  const std::optional<std::string>& value) -> std::optional<std::string> {
    given.emplace_back(&o, as);
    switch (o.id) {
      case Opt::Base: a.base = value; break;
      case Opt::CodePages:
        if (value->empty()) return as + " needs a list";
        a.codePages.clear();
        if (auto error = codePages(*value, a.codePages)) return error;
        break;
      case Opt::Check: a.check = true; break;
      case Opt::OutDir:
        if (value->empty()) return as + " needs a directory";
        a.outDir = value;
        break;
      case Opt::InPlace: a.inPlace = true; break;
      case Opt::Force: a.force = true; break;
      case Opt::Backup:
        a.backup = value ? *value : std::string(".orig");
        if (a.backup->empty()) return as + " needs a suffix";
        break;
      case Opt::Jobs: {
        char* end = nullptr;
        const long jobs = std::strtol(value->c_str(), &end, 10);
        if (end == value->c_str() || *end != '\0' || jobs < 1 || jobs > kMaxJobs)
          return "--jobs needs a number from 1 to " + std::to_string(kMaxJobs);
        a.jobs = static_cast<unsigned>(jobs);
        break;
      }
      case Opt::NoSync: a.noSync = true; break;
      case Opt::LineEnds:
        if (*value != "lf" && *value != "crlf") return as + " takes 'lf' or 'crlf'";
        a.lfLineEnds = *value == "lf";
        break;
      case Opt::NoBom: a.noBom = true; break;
      case Opt::Report:
        if (*value != "json") return as + " takes 'json'";
        a.json = true;
        break;
      case Opt::ReportFile:
        if (value->empty()) return as + " needs a file name";
        a.reportFile = value;
        a.json = true;
        break;
      case Opt::Verbose: a.verbose = true; break;
      case Opt::Quiet: a.quiet = true; break;
      case Opt::ListCodePages: a.listCodePages = true; break;
      case Opt::Help: a.help = true; break;
      case Opt::Version: a.version = true; break;
    }
    return std::nullopt;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
      if (!a.commandGiven) {
        if (arg == "help" && !helpCommand) {
          helpCommand = true;
          a.help = true;
          continue;
        }
        if (arg == "convert") {
          a.command = Command::Convert;
        } else if (arg == "a2l") {
          a.command = Command::A2L;
        } else if (arg == "clean") {
          a.command = Command::Clean;
        } else {
          std::string message = "unknown command '" + std::string(arg) + "'";
          if (const auto near = closest(arg, {"convert", "a2l", "clean", "help"}))
            message += "; did you mean '" + *near + "'?";
          return message;
        }
        a.commandGiven = true;
      } else {
        a.files.emplace_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    if (arg[1] != '-') {
      // Short options, one or several: -q, -qv, -j 4, -j4, -qj4.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const auto found = std::find_if(table.begin(), table.end(), [&](const OptionSpec& o) {
          return o.shortName != 0 && o.shortName == arg[k];
        });
        if (found == table.end())
          return "unknown option '" + dashed(arg[k]) + "' in '" + std::string(arg) + "'";
        if (found->value == OptionSpec::None) {
          if (auto error = take(*found, dashed(arg[k]), std::nullopt)) return error;
          continue;
        }
        std::optional<std::string> value;
        if (k + 1 < arg.size()) {
          value = std::string(arg.substr(k + 1));
        } else if (i + 1 < argc) {
          value = std::string(argv[++i]);
        } else {
          return dashed(arg[k]) + " needs a value";
        }
        if (auto error = take(*found, dashed(arg[k]), value)) return error;
        break;
      }
      continue;
    }
    // "--name", "--name=value", "--name value", the name shortened to a prefix that is its own.
    const std::string_view body = arg.substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    std::vector<const OptionSpec*> matches;
    for (const OptionSpec& o : table) {
      const std::string_view full = o.longName;
      if (full == name) {
        matches.assign(1, &o);
        break;
      }
      if (!name.empty() && full.starts_with(name)) matches.push_back(&o);
    }
    if (matches.empty())
      return "unknown option '--" + std::string(name) + "'" + didYouMean(name);
    if (matches.size() > 1) {
      std::string message = "option '--" + std::string(name) + "' is ambiguous; it may be";
      for (std::size_t k = 0; k < matches.size(); ++k)
        message += std::string(k == 0 ? " " : k + 1 == matches.size() ? " or " : ", ") + "--" +
                   matches[k]->longName;
      return message;
    }
    const OptionSpec& o = *matches.front();
    const std::string as = std::string("--") + o.longName;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      if (o.value == OptionSpec::None) return as + " takes no value";
      value = std::string(body.substr(equals + 1));
    } else if (o.value == OptionSpec::Required) {
      if (i + 1 >= argc) {
        return as + (o.id == Opt::Base         ? " needs a file name"
                     : o.id == Opt::ReportFile ? " needs a file name"
                     : o.id == Opt::OutDir     ? " needs a directory"
                     : o.id == Opt::CodePages  ? " needs a list"
                                               : std::string(" needs a value"));
      }
      value = std::string(argv[++i]);
    }
    if (auto error = take(o, as, value)) return error;
  }

  if (helpCommand && !a.files.empty() && !a.commandGiven)
    return "unknown command '" + a.files.front() + "'";
  if (a.help || a.version || a.listCodePages) return std::nullopt;
  if (!a.commandGiven) return "no command given";
  for (const auto& [o, as] : given)
    if ((o->commands & maskOf(a.command)) == 0)
      return as + " applies to " + commandsOf(o->commands) + " only";
  if (a.outDir && a.inPlace) return "--out-dir and --in-place exclude each other";
  if (a.backup && !a.inPlace) return "--backup applies to --in-place only";
  if (a.force && !a.inPlace) return "--force applies to --in-place only";
  if (a.outDir || a.inPlace) {
    const char* option = a.outDir ? "--out-dir" : "--in-place";
    if (a.files.empty()) return std::string(option) + " needs at least one FILE";
    if (a.base) return std::string("--base cannot be used with ") + option;
  } else {
    // A filter, as iconv is: from standard input, to standard output.
    if (a.files.size() > 2) return "extra operand '" + a.files[2] + "'";
    while (a.files.size() < 2) a.files.emplace_back("-");
  }
  if (a.jobs != 0 && !a.outDir && !a.inPlace)
    return "--jobs applies to --out-dir and --in-place only";
  if (a.reportFile && *a.reportFile == "-" && !a.outDir && !a.inPlace && a.files[1] == "-")
    return "--report-file - would share standard output with TARGET";
  return std::nullopt;
}

std::string helpText(const Arguments& a, const std::string& convertText) {
  const unsigned mask = a.commandGiven ? maskOf(a.command) : kEvery;
  std::string out;
  if (!a.commandGiven) {
    out = "Usage: ravelkin COMMAND [OPTIONS] [SOURCE [TARGET]]\n"
          "       ravelkin COMMAND [OPTIONS] --out-dir DIR FILE...\n"
          "       ravelkin COMMAND [OPTIONS] --in-place FILE...\n"
          "       ravelkin help [COMMAND]\n"
          "       ravelkin --list-code-pages\n"
          "\nCommands:\n" +
          convertText + kA2LText + kCleanText;
  } else {
    const std::string name = commandName(a.command);
    out = "Usage: ravelkin " + name + " [OPTIONS] [SOURCE [TARGET]]\n" + "       ravelkin " +
          name + " [OPTIONS] --out-dir DIR FILE...\n" + "       ravelkin " + name +
          " [OPTIONS] --in-place FILE...\n\n" +
          (a.command == Command::Convert ? convertText
           : a.command == Command::A2L   ? std::string(kA2LText)
                                         : std::string(kCleanText));
  }
  out += kOperandsText;
  out += "\nOptions:\n";
  for (const OptionSpec& o : optionTable()) {
    if ((o.commands & mask) == 0) continue;
    std::string left = "  ";
    left += o.shortName != 0 ? std::string("-") + o.shortName + ", " : std::string();
    left += std::string("--") + o.longName;
    if (o.value == OptionSpec::Required) left += std::string(" ") + o.valueName;
    if (o.value == OptionSpec::Optional) left += std::string("[=") + o.valueName + "]";
    std::string_view help = o.help;
    bool first = true;
    while (!help.empty()) {
      const std::size_t nl = std::min(help.find('\n'), help.size());
      std::string line = first ? left : std::string();
      if (!first || line.size() > 23) {
        if (first) out += line + "\n";
        line.assign(24, ' ');
      } else {
        line.resize(24, ' ');
      }
      std::string text(help.substr(0, nl));
      if (first && !a.commandGiven && o.commands != kEvery)
        text = commandsOf(o.commands) + ": " + text;
      out += line + text + "\n";
      help.remove_prefix(std::min(nl + 1, help.size()));
      first = false;
    }
  }
  out += kAfterOptionsText;
  return out;
}

}  // namespace ravelkin::cli
