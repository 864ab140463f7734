// ravelkin: the command-line tool. A thin user of the public header (and of the library's rules
// for a printable message line and for JSON strings); the only POSIX it uses is for standard
// input and output, temporary files and terminals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ravelkin/ravelkin.h"
#include "ReportScan.hpp"
#include "text/Json.hpp"
#include "text/Printable.hpp"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The most files --out-dir and --in-place convert at once.
constexpr unsigned kMaxJobs = 1024;

// Files at least this large show progress on a terminal.
constexpr std::uint64_t kProgressThreshold = std::uint64_t{64} << 20;

// Without -v, at most this many dropped includes of one file are named, one line each.
constexpr std::size_t kDroppedNamed = 10;
// At most this many diagnostic lines of one file are kept for its messages; the rest are counted
// (a file with a million missing includes gives a million).
constexpr std::size_t kKeptLines = 1000;

// How much of a source is looked at for NUL bytes and a byte-order mark.
constexpr std::size_t kHeadSize = 64 * 1024;

constexpr const char* kUsage =
    "Usage: ravelkin COMMAND [OPTIONS] SOURCE TARGET\n"
    "       ravelkin COMMAND [OPTIONS] --out-dir DIR FILE...\n"
    "       ravelkin COMMAND [OPTIONS] --in-place FILE...\n"
    "       ravelkin --list-code-pages\n";

// The convert command's paragraph: the built-in trial's order as the library lists it.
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

constexpr const char* kOptionsText =
    "\n"
    "SOURCE may be - for standard input, TARGET - for standard output.\n"
    "\n"
    "Options:\n"
    "  --base BASEFILE       a2l: resolve include names against the directory of BASEFILE\n"
    "                        (default: SOURCE's own absolute path, so includes are found next\n"
    "                        to SOURCE; for standard input, the working directory).\n"
    "  --code-pages LIST     Try these code pages, in this order, instead of the built-in\n"
    "                        table: numbers or names separated by commas, e.g. 65001,1252 or\n"
    "                        utf-8,cp1252 (see --list-code-pages). For convert, a UTF-16 or\n"
    "                        UTF-32 entry skips the file's own byte-order mark, as the UTF-8\n"
    "                        one does.\n"
    "  --check               Write nothing; exit 1 if TARGET would change (or is missing).\n"
    "  --out-dir DIR         Convert every FILE into DIR under its own name, several at once.\n"
    "  --in-place            Convert every FILE into itself, several at once.\n"
    "  -j, --jobs N          With --out-dir or --in-place: at most N files at once (default:\n"
    "                        one per CPU).\n"
    "  --no-sync             Do not wait for TARGET to reach the disk (faster for bulk work;\n"
    "                        a power loss soon after may leave it old, empty or missing).\n"
    "  --report json         Print what was done as JSON (one line per file) on standard\n"
    "                        output, or on standard error when TARGET is -: code page of the\n"
    "                        file and of each include, line ends, includes merged and dropped,\n"
    "                        blocks removed, 0x fixes, warnings, diagnostic lines, time.\n"
    "  --report-file FILE    Write the JSON report to FILE instead (implies --report json).\n"
    "  -v, --verbose         Also print a summary of each file and (without -q) every failed\n"
    "                        attempt.\n"
    "  -q, --quiet           Print only warnings and one line per failed file.\n"
    "  --list-code-pages     List the code pages and their names, and exit.\n"
    "  -h, --help            Show this help (after a command: that command's) and exit.\n"
    "  -V, --version         Show the version and exit.\n"
    "Short options combine: -qv, -j4.\n"
    "\n"
    "A successful file prints nothing but its warnings and the includes it dropped (without\n"
    "-v at most ten by name); a failed one prints one line with the reason its attempts shared\n"
    "(or the last attempt's), preceded, without -q, by the failed attempts when they differ.\n"
    "Warnings name a doubtful decode (a GB18030 reading that looks like Latin-1 or\n"
    "Windows-1252 text, with file, line and column), a file that looks binary (NUL bytes\n"
    "where no UTF-16 or UTF-32 reading explains them) and a file whose UTF-16 or UTF-32\n"
    "byte-order mark an earlier code page read. Everything goes to standard error.\n"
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

enum class Command { Convert, A2L, Clean };

struct Arguments {
  Command command = Command::Convert;
  bool commandGiven = false;
  std::vector<std::string> files;
  std::optional<std::string> base;
  std::optional<std::string> outDir;
  std::optional<std::string> reportFile;
  std::vector<int32_t> codePages;
  unsigned jobs = 0;
  bool inPlace = false;
  bool check = false;
  bool noSync = false;
  bool json = false;
  bool verbose = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  bool listCodePages = false;
};

// ----- messages ------------------------------------------------------------------------------

// Writes `line` and a line break to standard error in one write. File names, include names and
// the library's lines may hold any byte: every line is made printable by the rule the library's
// warnings follow (control characters and bytes that are not UTF-8 as "\xNN"), so that nothing
// from a file can steer the terminal.
void tell(std::string_view line) {
  std::string out = ravelkin::text::printableLine(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// "ravelkin: " + what + ": " + the text of `error`.
std::string failure(const std::string& what, int error) {
  return "ravelkin: " + what + ": " + std::strerror(error);
}

int usageError(const std::string& message) {
  tell("ravelkin: " + message);
  tell("Try 'ravelkin --help' for more information.");
  return kExitUsage;
}

// Writes `text` to standard output and flushes it; on a write error says so and returns false.
bool writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int error = errno;
  tell(failure("cannot write standard output", error != 0 ? error : EIO));
  return false;
}

std::string helpText(const Arguments& a) {
  if (!a.commandGiven)
    return std::string(kUsage) + "\nCommands:\n" + convertText() + kA2LText + kCleanText +
           kOptionsText;
  const char* name = a.command == Command::Convert ? "convert"
                     : a.command == Command::A2L   ? "a2l"
                                                   : "clean";
  const std::string text = a.command == Command::Convert ? convertText()
                           : a.command == Command::A2L   ? kA2LText
                                                         : kCleanText;
  std::string usage = "Usage: ravelkin " + std::string(name) + " [OPTIONS] SOURCE TARGET\n" +
                      "       ravelkin " + name + " [OPTIONS] --out-dir DIR FILE...\n" +
                      "       ravelkin " + name + " [OPTIONS] --in-place FILE...\n\n";
  return usage + text + kOptionsText;
}

// The code pages the library knows, as --list-code-pages prints them.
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

// The names of the code pages the library knows that are closest to `unknown` (at the fewest
// edits, compared without case), for the message that refuses it.
std::string closestCodePageNames(const std::string& unknown) {
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  };
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  const std::string wanted = lower(unknown);
  std::vector<std::pair<std::size_t, std::string>> names;
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i) {
    std::string_view rest = cp->aliases;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(", ");
      const std::string name(rest.substr(0, comma));
      names.emplace_back(distance(wanted, name), name);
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

// Parses the arguments; returns an error message on a usage error.
std::optional<std::string> parse(int argc, char** argv, Arguments& a) {
  bool optionsDone = false;
  auto setJobs = [&](const std::optional<std::string>& n) -> std::optional<std::string> {
    char* end = nullptr;
    const long jobs = n ? std::strtol(n->c_str(), &end, 10) : 0;
    if (!n || end == n->c_str() || *end != '\0' || jobs < 1 || jobs > kMaxJobs)
      return "--jobs needs a number from 1 to " + std::to_string(kMaxJobs);
    a.jobs = static_cast<unsigned>(jobs);
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option's value: "--name value" or "--name=value".
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg == name) {
        if (i + 1 >= argc) return std::nullopt;
        return std::string(argv[++i]);
      }
      return std::string(arg.substr(name.size() + 1));
    };
    auto is = [&](std::string_view name) {
      return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                             arg[name.size()] == '=');
    };
    if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
      if (!a.commandGiven) {
        if (arg == "convert") {
          a.command = Command::Convert;
        } else if (arg == "a2l") {
          a.command = Command::A2L;
        } else if (arg == "clean") {
          a.command = Command::Clean;
        } else {
          return "unknown command '" + std::string(arg) + "'";
        }
        a.commandGiven = true;
      } else {
        a.files.emplace_back(arg);
      }
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help") {
      a.help = true;
    } else if (arg == "--version") {
      a.version = true;
    } else if (arg == "--verbose") {
      a.verbose = true;
    } else if (arg == "--quiet") {
      a.quiet = true;
    } else if (arg == "--check") {
      a.check = true;
    } else if (arg == "--no-sync") {
      a.noSync = true;
    } else if (arg == "--in-place") {
      a.inPlace = true;
    } else if (arg == "--list-code-pages") {
      a.listCodePages = true;
    } else if (arg[1] != '-') {
      // Short options, one or several: -q, -qv, -j 4, -j4, -qj4.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        if (c == 'h') {
          a.help = true;
        } else if (c == 'V') {
          a.version = true;
        } else if (c == 'v') {
          a.verbose = true;
        } else if (c == 'q') {
          a.quiet = true;
        } else if (c == 'j') {
          const auto n = k + 1 < arg.size() ? std::optional<std::string>(arg.substr(k + 1))
                         : i + 1 < argc     ? std::optional<std::string>(argv[++i])
                                            : std::nullopt;
          if (auto error = setJobs(n)) return error;
          break;
        } else {
          return "unknown option '-" + std::string(1, c) + "' in '" + std::string(arg) + "'";
        }
      }
    } else if (is("--base")) {
      a.base = value("--base");
      if (!a.base) return "--base needs a file name";
    } else if (is("--out-dir")) {
      a.outDir = value("--out-dir");
      if (!a.outDir || a.outDir->empty()) return "--out-dir needs a directory";
    } else if (is("--report-file")) {
      a.reportFile = value("--report-file");
      if (!a.reportFile || a.reportFile->empty()) return "--report-file needs a file name";
      a.json = true;
    } else if (is("--report")) {
      const auto kind = value("--report");
      if (!kind || *kind != "json") return "--report takes 'json'";
      a.json = true;
    } else if (is("--jobs")) {
      if (auto error = setJobs(value("--jobs"))) return error;
    } else if (is("--code-pages")) {
      const auto list = value("--code-pages");
      if (!list || list->empty()) return "--code-pages needs a list";
      std::size_t start = 0;
      while (start <= list->size()) {
        const std::size_t comma = std::min(list->find(',', start), list->size());
        const std::string item = list->substr(start, comma - start);
        const int32_t codePage = ravelkin_code_page_from_name(item.c_str());
        if (codePage == RAVELKIN_NO_CODE_PAGE)
          return "unknown code page '" + item + "' (closest: " + closestCodePageNames(item) +
                 "; see --list-code-pages)";
        a.codePages.push_back(codePage);
        start = comma + 1;
      }
    } else {
      return "unknown option '" + std::string(arg) + "'";
    }
  }
  if (a.help || a.version || a.listCodePages) return std::nullopt;
  if (!a.commandGiven) return "no command given";
  if (a.base && a.command != Command::A2L) return "--base applies to a2l only";
  if (a.outDir && a.inPlace) return "--out-dir and --in-place exclude each other";
  if (a.outDir || a.inPlace) {
    const char* option = a.outDir ? "--out-dir" : "--in-place";
    if (a.files.empty()) return std::string(option) + " needs at least one FILE";
    if (a.base) return std::string("--base cannot be used with ") + option;
  } else if (a.files.size() != 2) {
    return "the command needs SOURCE and TARGET";
  }
  if (a.jobs != 0 && !a.outDir && !a.inPlace)
    return "--jobs applies to --out-dir and --in-place only";
  return std::nullopt;
}

// ----- files -------------------------------------------------------------------------------

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// How a copy from one descriptor to another went; `error` is the errno of a failed side.
struct Copy {
  enum { Done, ReadFailed, WriteFailed } result = Done;
  int error = 0;
};

Copy copyStream(int from, int to) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Copy::ReadFailed, errno};
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return {Copy::WriteFailed, w < 0 ? errno : EIO};
      done += w;
    }
  }
}

Copy copyFileToFd(const std::string& path, int to) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Copy::ReadFailed, errno};
  const Copy copy = copyStream(fd, to);
  ::close(fd);
  return copy;
}

// What is left to read from `fd`.
std::optional<std::string> readRest(int fd) {
  std::string data;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::optional<std::string> readAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto data = readRest(fd);
  ::close(fd);
  return data;
}

// ----- scratch files -----------------------------------------------------------------------

// The signals that end the tool and after which nothing of it may be left in TMPDIR.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// What the signal handler needs to remove the scratch files that have a name. One has a name only
// where the library cannot be handed an unnamed file (no /proc): it is then
// DIRECTORY/ravelkin-XXXXXX, and a slot holds the six characters mkstemp chose, packed (0: a free
// slot). All of it lock-free, since the handler may run on any thread at any moment.
struct NamedScratchFiles {
  // The temporary directory, set once before the first scratch file; empty if too long.
  char directory[PATH_MAX] = {};
  // At most one scratch file per job of --out-dir (a check's result), else two.
  std::array<std::atomic<std::uint64_t>, kMaxJobs + 2> slots{};
  // Threads that are making a scratch file; they hold the ending signals meanwhile.
  std::atomic<int> making{0};
  // Set by the handler: no scratch file is made any more.
  std::atomic<bool> ending{false};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
constinit NamedScratchFiles gNamed;

constexpr char kScratchPrefix[] = "/ravelkin-";
constexpr std::size_t kScratchRandom = 6;  // the XXXXXX of mkstemp

void setScratchDirectory(const std::string& dir) {
  if (dir.size() + sizeof kScratchPrefix + kScratchRandom <= sizeof gNamed.directory)
    std::memcpy(gNamed.directory, dir.c_str(), dir.size() + 1);
}

std::uint64_t packName(std::string_view random) {
  std::uint64_t packed = 0;
  for (const char c : random) packed = packed << 8 | static_cast<unsigned char>(c);
  return packed;
}

// Async-signal-safe: removes DIRECTORY/ravelkin-XXXXXX for the XXXXXX packed in `packed`.
void unlinkPacked(std::uint64_t packed) {
  char path[sizeof gNamed.directory + sizeof kScratchPrefix + kScratchRandom];
  const std::size_t dirLength = std::strlen(gNamed.directory);
  std::memcpy(path, gNamed.directory, dirLength);
  std::memcpy(path + dirLength, kScratchPrefix, sizeof kScratchPrefix - 1);
  char* random = path + dirLength + sizeof kScratchPrefix - 1;
  for (std::size_t i = kScratchRandom; i-- > 0; packed >>= 8)
    random[i] = static_cast<char>(packed & 0xFF);
  random[kScratchRandom] = '\0';
  ::unlink(path);
}

void endOnSignal(int signal) {
  const int savedErrno = errno;
  gNamed.ending.store(true);
  // A thread that is making a scratch file holds these signals, so it is not this one, and is a
  // few system calls away from having recorded the file's name or removed it: wait for that.
  while (gNamed.making.load() != 0) {
  }
  for (const auto& slot : gNamed.slots)
    if (const std::uint64_t packed = slot.load(); packed != 0) unlinkPacked(packed);
  // The default action once the handler returns (the signal is held until then): the tool ends
  // with the signal's status, as it would have without the handler.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
  errno = savedErrno;
}

void removeScratchFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = endOnSignal;
  action.sa_mask = endingSignals();
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndingSignals) {
    // A signal the caller ignores (nohup, a background job of a script) stays ignored.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      ::sigaction(signal, &action, nullptr);
  }
}

// Holds the ending signals on this thread while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = endingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

// "/proc/self/fd/N", the name under which the library opens the open file N; made without
// allocating.
struct ProcName {
  explicit ProcName(int fd) {
    constexpr char kPrefix[] = "/proc/self/fd/";
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    char* end = std::to_chars(text + sizeof kPrefix - 1, text + sizeof text - 1, fd).ptr;
    *end = '\0';
  }
  char text[32];
};

// Whether the library can reach the open file `fd` as /proc/self/fd/N (not so without /proc).
bool reachableThroughProc([[maybe_unused]] int fd) {
#if defined(__linux__)
  struct stat byFd {};
  struct stat byName {};
  return ::fstat(fd, &byFd) == 0 && ::stat(ProcName(fd).text, &byName) == 0 &&
         byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
#else
  return false;
#endif
}

// A private (owner-only) temporary file in TMPDIR for the library to read or write, that
// nothing outlives the tool. On Linux it has no name (O_TMPFILE, or a name removed at once where
// the file system has no unnamed files) and the library is handed /proc/self/fd/N, which it
// opens as the open file: it reads a source there, and writes a target there in place. Without
// /proc it is a named file, removed when it goes and by the handler of an ending signal.
class ScratchFile {
 public:
  ScratchFile() {
    if (gNamed.directory[0] == '\0') {
      error_ = ENAMETOOLONG;
      return;
    }
    std::string name = gNamed.directory + std::string(kScratchPrefix) +
                       std::string(kScratchRandom, 'X');
    bool named = false;
    {
      // From the making of the file to the removal or recording of its name, a handler of an
      // ending signal on another thread waits (this one holds the signals). Nothing in between
      // allocates or takes a lock, so that it ends soon whatever the handler interrupted.
      const SignalsHeld held;
      gNamed.making.fetch_add(1);
      if (gNamed.ending.load()) {
        error_ = EINTR;
      } else {
        named = make(name.data());
      }
      gNamed.making.fetch_sub(1);
    }
    if (fd_ >= 0) path_ = named ? std::move(name) : std::string(ProcName(fd_).text);
  }
  ~ScratchFile() {
    if (slot_ != nullptr) {
      // Removed before its slot is freed: a handler on another thread finds it in one or the
      // other.
      ::unlink(path_.c_str());
      slot_->store(0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Why the file could not be made.
  int error() const { return error_; }
  // Open for reading and writing; standard input is copied into it.
  int fd() const { return fd_; }
  // The name the library is given.
  const std::string& path() const { return path_; }

  // The library's result, read back from its start: through the descriptor, where the library
  // wrote the file in place, by the name where it replaced the named file.
  Copy copyResultTo(int to) const {
    if (slot_ != nullptr) return copyFileToFd(path_, to);
    if (::lseek(fd_, 0, SEEK_SET) < 0) return {Copy::ReadFailed, errno};
    return copyStream(fd_, to);
  }
  std::optional<std::string> result() const {
    if (slot_ != nullptr) return readAll(path_);
    if (::lseek(fd_, 0, SEEK_SET) < 0) return std::nullopt;
    return readRest(fd_);
  }

 private:
  // Makes the file, an unnamed one where the library can reach it, else one that keeps `name`
  // (mkstemp's template, filled in) recorded in a slot; returns whether it keeps the name.
  bool make(char* name) {
#if defined(O_TMPFILE)
    fd_ = ::open(gNamed.directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      if (reachableThroughProc(fd_)) return false;
      ::close(fd_);  // no /proc: the library could not be told where an unnamed file is
      fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      // EISDIR: a kernel without O_TMPFILE, which reads it as O_DIRECTORY.
      error_ = errno;
      return false;
    }
#endif
    fd_ = ::mkostemp(name, O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
    if (reachableThroughProc(fd_)) {
      ::unlink(name);
      return false;
    }
    const std::uint64_t packed =
        packName(std::string_view(name + std::strlen(name) - kScratchRandom, kScratchRandom));
    for (auto& slot : gNamed.slots) {
      std::uint64_t free = 0;
      if (slot.compare_exchange_strong(free, packed)) {
        slot_ = &slot;
        return true;
      }
    }
    ::unlink(name);  // more files than the jobs can ask for: none is kept unrecorded
    ::close(fd_);
    fd_ = -1;
    error_ = EMFILE;
    return false;
  }

  int fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::atomic<std::uint64_t>* slot_ = nullptr;  // where its name is recorded, if it keeps one
};

// `path` made absolute against the working directory, without resolving links.
std::optional<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.back() != '/') cwd.push_back('/');
  return cwd + path;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// ----- one file --------------------------------------------------------------------------------

// Standard output and error, shared by the files converted at once, so their lines never mix;
// and the file the reports go to, if not a standard stream.
struct Console {
  std::mutex mutex;
  std::FILE* reportFile = nullptr;
};

// A failed attempt's diagnostic line, and how many attempts in a row gave the same one.
struct Attempt {
  std::string line;
  std::size_t times = 1;
};

struct Output {
  Console* console;
  bool quiet = false;
  bool progress = false;
  // The tool's scratch files under the names the user gave for them ("-" for standard input
  // and output, TARGET for a check).
  std::vector<std::pair<std::string, std::string>> names;
  // The library's warnings that start with this are not passed on: a doubtful GB18030 reading
  // of a file with a UTF-16 or UTF-32 mark, whose advice the tool's own hint about the mark
  // replaces.
  std::string unsaid;
  // The diagnostic lines, kept for the end of the file: the failed attempts of a file that
  // converts are no news without -v.
  std::mutex attemptsMutex;
  std::vector<Attempt> attempts;  // the first kKeptLines
  std::size_t unkept = 0;         // lines after those, counted
  std::string last;               // the last of them

  // The last diagnostic line.
  const std::string& lastLine() const { return unkept > 0 ? last : attempts.back().line; }

  std::string shown(std::string_view text) const {
    std::string out(text);
    for (const auto& [scratch, name] : names) out = ravelkin::cli::renamed(out, scratch, name);
    return out;
  }
};

void keepDiagnostic(void* user, const char* line) {
  auto* out = static_cast<Output*>(user);
  std::string text = out->shown(line);
  const std::lock_guard<std::mutex> lock(out->attemptsMutex);
  if (out->unkept == 0 && !out->attempts.empty() && out->attempts.back().line == text) {
    ++out->attempts.back().times;
  } else if (out->attempts.size() < kKeptLines) {
    out->attempts.push_back({std::move(text)});
  } else {
    ++out->unkept;
    out->last = std::move(text);
  }
}

void printWarning(void* user, const char* message) {
  const auto* out = static_cast<const Output*>(user);
  if (!out->unsaid.empty() && std::string_view(message).starts_with(out->unsaid)) return;
  const std::string text = "ravelkin: warning: " + out->shown(message);
  const std::lock_guard<std::mutex> lock(out->console->mutex);
  tell(text);
}

void printProgress(void* user, const char* path, uint64_t done, uint64_t total) {
  const auto* out = static_cast<const Output*>(user);
  if (!out->progress || total < kProgressThreshold) return;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3u%%",
                static_cast<unsigned>(done * 100 / std::max<uint64_t>(total, 1)));
  // The line is redrawn in place: its own carriage returns and erase-line stay as they are.
  std::string line(1, '\r');
  line += ravelkin::text::printableLine("ravelkin: " + out->shown(path) + ": ");
  line += percent;
  if (done >= total) line += "\r\033[K";
  const std::lock_guard<std::mutex> lock(out->console->mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The UTF-32 code page whose byte-order mark `head` starts with; 0 for none.
int32_t utf32MarkOf(std::string_view head) {
  if (head.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) return 12000;
  if (head.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) return 12001;
  return 0;
}

// The encoding a byte-order mark at the start of `head` names, as the library's detection reads
// it; nullptr for none.
const char* markOf(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8";
  if (head.substr(0, 2) == "\xFF\xFE") return "UTF-16LE";
  if (head.substr(0, 2) == "\xFE\xFF") return "UTF-16BE";
  return nullptr;
}

// The UTF-16 or UTF-32 code page whose own byte-order mark `head` starts with, as such an entry
// of a list skips it: the longer UTF-32LE mark for a UTF-32LE entry, whose first half is the
// UTF-16LE mark for a UTF-16LE one; 0 for none. `codePage` tells the two apart.
int32_t ownMarkOf(std::string_view head, int32_t codePage) {
  if (codePage == 12000 || codePage == 12001) return utf32MarkOf(head) == codePage ? codePage : 0;
  const char* mark = markOf(head);
  return mark != nullptr && ravelkin_code_page_from_name(mark) == codePage ? codePage : 0;
}

// The first bytes of a file (fewer if it is shorter or cannot be read).
std::string headOf(int fd) {
  std::string head(kHeadSize, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

std::string headOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string head = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? headOf(fd) : std::string();
  ::close(fd);
  return head;
}

// How the winning code page is to be named: whether a UTF-16 or UTF-32 entry of the user's list
// skipped the file's own mark, and for mark detection the encoding the mark chose.
struct Winner {
  int32_t codePage = RAVELKIN_NO_CODE_PAGE;
  bool markSkipped = false;     // a UTF-16 or UTF-32 entry that skipped the file's mark
  const char* mark = nullptr;   // code page 0: the encoding its mark named
  bool wide() const {
    return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001 ||
           (mark != nullptr && std::string_view(mark) != "UTF-8");
  }
};

std::string describe(const Winner& w, uint32_t attempts) {
  std::string s;
  if (w.codePage == 0) {
    s = w.mark != nullptr
            ? std::string(w.mark) + " by its byte-order mark ("
            : std::string(ravelkin_code_page_name(1252)) + ", without a byte-order mark (";
  } else {
    s = std::string(ravelkin_code_page_name(w.codePage)) + " (";
  }
  s += "code page " + std::to_string(w.codePage) + ", attempt " + std::to_string(attempts);
  if (w.markSkipped) s += ", its byte-order mark skipped";
  return s + ")";
}

std::string summary(const std::string& source, Command command, const ravelkin_report& r,
                    const Winner& w) {
  std::string s = "ravelkin: " + source + ": ";
  if (command == Command::Clean) {
    s += "cleaned";
  } else {
    s += "converted as " + describe(w, r.attempts);
    s += "; line ends: " + std::to_string(r.crlf_line_ends) + " CR LF, " +
         std::to_string(r.lf_line_ends) + " LF, " + std::to_string(r.cr_line_ends) + " CR";
  }
  if (command == Command::A2L)
    s += "; includes merged: " + std::to_string(r.includes_merged) +
         ", dropped: " + std::to_string(r.includes_dropped);
  if (command != Command::Convert)
    s += "; removed: " + std::to_string(r.a2ml_blocks_removed) + " A2ML, " +
         std::to_string(r.comments_removed) + " comments, " +
         std::to_string(r.if_data_blocks_removed) + " IF_DATA; 0x fixes: " +
         std::to_string(r.hex_zero_fixes);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "; %.3f s", r.seconds);
  return s + seconds;
}

// The report as the user sees it: the scratch files under the user's names, and the winning
// code page and the attempts as the summary gives them.
std::string shownReport(const Output& output, const char* json, const Winner& w,
                        uint32_t attempts) {
  std::string text(json);
  for (const auto& [scratch, name] : output.names) {
    const std::string from = ravelkin::cli::jsonString(scratch);
    const std::string to = ravelkin::cli::jsonString(name);
    // Without their quotes: a name also stands inside a message.
    text = ravelkin::cli::renamed(text, std::string_view(from).substr(1, from.size() - 2),
                                  std::string_view(to).substr(1, to.size() - 2));
  }
  // The first attempts are the main file's (the paths before them are quoted, so these cannot
  // be in one).
  std::string mark;
  if (w.markSkipped) {
    mark = "\"byte_order_mark\":true,";
  } else if (w.codePage == 0) {
    mark = "\"byte_order_mark\":" +
           (w.mark != nullptr ? ravelkin::cli::jsonString(w.mark) : std::string("null")) + ",";
  }
  constexpr std::string_view kAttempts = "\"attempts\":";
  if (const std::size_t at = text.find(kAttempts); at != std::string::npos) {
    const std::size_t end = text.find_first_not_of("0123456789", at + kAttempts.size());
    text.replace(at, (end == std::string::npos ? text.size() : end) - at,
                 mark + std::string(kAttempts) + std::to_string(attempts));
  }
  return text;
}

// The first "..." of a diagnostic line: the file it is about.
std::string_view quotedName(std::string_view line) {
  const std::size_t open = line.find('"');
  if (open == std::string_view::npos) return {};
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

// Names the includes a file dropped, each with the last reason given for it; without -v at most
// kDroppedNamed of them, and how many more.
void tellDropped(const Arguments& a, const std::string& source, const Output& output,
                 const ravelkin_report& report) {
  const auto dropped = report.json != nullptr && !a.quiet
                           ? ravelkin::cli::JsonScan::droppedIncludes(report.json)
                           : std::nullopt;
  const std::string count = std::to_string(report.includes_dropped) +
                            " include(s) could not be read and were dropped";
  if (a.quiet || !dropped) {
    tell("ravelkin: " + source + ": " + count);
    return;
  }
  std::unordered_map<std::string_view, std::string_view> reasons;
  for (const auto& attempt : output.attempts) reasons[quotedName(attempt.line)] = attempt.line;
  std::size_t named = 0;
  for (const auto& path : *dropped) {
    if (!a.verbose && named == kDroppedNamed) break;
    const auto reason = reasons.find(path);
    tell("ravelkin: " + source + ": dropped include " + path +
         (reason != reasons.end() ? ": " + std::string(reason->second) : std::string()));
    ++named;
  }
  if (named < report.includes_dropped)
    tell("ravelkin: " + source + ": " + count + " (" +
         std::to_string(report.includes_dropped - named) +
         " more not named here; -v or --report json names the first 1000)");
}

// The failed attempts, labelled as such: of a file that converted they are no error. A line
// equal to `besides` is not one.
void tellAttempts(const std::string& source, const Output& output,
                  std::string_view besides = {}) {
  for (const auto& attempt : output.attempts) {
    if (!besides.empty() && attempt.line == besides) continue;
    tell("ravelkin: " + source + ": failed attempt: " + attempt.line +
         (attempt.times == 1 ? std::string()
                             : " (" + std::to_string(attempt.times) + " attempts)"));
  }
  if (output.unkept > 0)
    tell("ravelkin: " + source + ": " + std::to_string(output.unkept) +
         " more diagnostic line(s) not shown, the last: " + output.last);
}

// Converts one file as the arguments say. Returns the exit status for it.
int runOne(const Arguments& a, Console& console, const std::string& sourceArg,
           const std::string& targetArg, const std::optional<std::string>& baseArg) {
  Output output{&console, a.quiet, ::isatty(STDERR_FILENO) == 1, {}, {}, {}, {}, 0, {}};

  // Standard input goes through a private file, since a conversion may read its source twice.
  std::optional<ScratchFile> input;
  std::string source = sourceArg;
  std::string head;
  if (sourceArg == "-") {
    input.emplace();
    if (!input->ok()) {
      tell(failure("cannot make a temporary file for standard input in " + temporaryDirectory(),
                   input->error()));
      return kExitFailed;
    }
    const Copy copy = copyStream(STDIN_FILENO, input->fd());
    if (copy.result == Copy::ReadFailed) {
      tell(failure("cannot read standard input", copy.error));
      return kExitFailed;
    }
    if (copy.result == Copy::WriteFailed) {
      tell(failure("cannot copy standard input to a temporary file in " + temporaryDirectory(),
                   copy.error));
      return kExitFailed;
    }
    source = input->path();
    output.names.emplace_back(input->path(), "-");
    head = headOf(input->fd());
  } else if (a.command != Command::Clean) {
    head = headOf(sourceArg);
  }
  std::string base;
  if (a.command == Command::A2L) {
    if (baseArg) {
      base = *baseArg;
    } else {
      const auto absolute = absolutePath(sourceArg == "-" ? "stdin" : sourceArg);
      if (!absolute) {
        const int error = errno;
        tell(failure("cannot tell the working directory", error));
        return kExitFailed;
      }
      base = *absolute;
    }
  }

  // With --check or standard output, the result goes to a private file first.
  std::optional<ScratchFile> staged;
  std::string target = targetArg;
  if (a.check || targetArg == "-") {
    staged.emplace();
    if (!staged->ok()) {
      tell(failure("cannot make a temporary file for " +
                       (targetArg == "-" ? std::string("standard output")
                                         : "the check of " + targetArg) +
                       " in " + temporaryDirectory(),
                   staged->error()));
      return kExitFailed;
    }
    target = staged->path();
    output.names.emplace_back(staged->path(), targetArg);
  }

  // The UTF-16 and UTF-32 entries of the user's list skip a file's mark of their own encoding
  // (the library's default keeps it as a character), in an include as in the main file.
  const std::vector<int32_t>& codePages = a.codePages;

  if (a.command != Command::Clean && (utf32MarkOf(head) != 0 || (markOf(head) != nullptr &&
                                                                 head[0] != '\xEF')))
    output.unsaid = ravelkin::text::printableLine(source) + ":";

  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.on_diagnostic = keepDiagnostic;
  options.on_warning = printWarning;
  options.on_progress = printProgress;
  options.user = &output;
  options.code_pages = codePages.empty() ? nullptr : codePages.data();
  options.code_page_count = codePages.size();
  options.skip_own_mark = codePages.empty() ? 0 : 1;
  // An A2L conversion's report names the includes it dropped (-q only counts them) and those it
  // left out for want of room.
  options.want_json = a.json || a.command == Command::A2L ? 1 : 0;
  // The tool is a process of its own: its reads and writes may overlap its work.
  options.helper_threads = 1;
  options.no_sync = a.noSync ? 1 : 0;
  // An A2L target is replaced only with the merged and cleaned text: when that cannot be made or
  // written, the old target stays and the file has failed.
  options.all_or_nothing = a.command == Command::A2L ? 1 : 0;
  // A check writes to a scratch file, but an include of the target must still read what the
  // conversion's first stage wrote, as a real run would.
  std::optional<std::string> alias;
  if (a.check && a.command == Command::A2L && targetArg != "-") {
    alias = absolutePath(targetArg);
    if (alias) options.target_alias = alias->c_str();
  }
  ravelkin_report report{};
  report.struct_size = sizeof report;

  ravelkin_bool ok = 0;
  switch (a.command) {
    case Command::Convert:
      ok = ravelkin_convert(source.c_str(), target.c_str(), &options, &report);
      break;
    case Command::A2L:
      ok = ravelkin_convert_a2l(base.c_str(), source.c_str(), target.c_str(), &options, &report);
      break;
    case Command::Clean:
      ok = ravelkin_clean_file(source.c_str(), target.c_str(), &options, &report);
      break;
  }

  Winner winner;
  winner.codePage = report.code_page;
  if (ok && !codePages.empty() && ownMarkOf(head, report.code_page) != 0) {
    winner.markSkipped = true;
  } else if (ok && report.code_page == 0) {
    winner.mark = markOf(head);
  }
  const std::string json = a.json && report.json != nullptr
                               ? shownReport(output, report.json, winner, report.attempts)
                               : std::string();

  int status = kExitOk;
  bool lostIncludes = false;  // the run fails, but its result is still checked or copied out
  {
    const std::lock_guard<std::mutex> lock(console.mutex);
    if (a.json && report.json != nullptr) {
      if (console.reportFile != nullptr) {
        std::fprintf(console.reportFile, "%s\n", json.c_str());
      } else if (targetArg == "-") {
        std::fprintf(stderr, "%s\n", json.c_str());
      } else if (!writeOut(json + "\n")) {
        status = kExitFailed;
      }
    }
    if (!ok && report.second_stage_error != nullptr) {
      // The file was read, but its includes could not be merged or the result not written.
      const std::string error = output.shown(report.second_stage_error);
      if (a.verbose && !a.quiet) tellAttempts(sourceArg, output, error);
      tell("ravelkin: " + sourceArg + ": the merged text could not be made or written, so " +
           (targetArg == "-" ? std::string("nothing was written to standard output")
                             : targetArg + " was left as it was") +
           ": " + error);
      status = kExitFailed;
    } else if (!ok) {
      // The reason: the line every attempt gave, else the last attempt's.
      const std::string reason =
          output.attempts.empty() ? std::string() : ": " + output.lastLine();
      if (!a.quiet && (a.verbose || output.attempts.size() > 1)) tellAttempts(sourceArg, output);
      tell("ravelkin: " + sourceArg + ": " +
           (a.command == Command::Clean ? "the file could not be cleaned"
                                        : "no code page could convert the file") +
           reason);
      status = kExitFailed;
    } else {
      if (a.verbose && !a.quiet) tellAttempts(sourceArg, output);
      // What the head of a file says against the code page that read it (clean reads UTF-8).
      const char* mark = a.command == Command::Clean ? nullptr : markOf(head);
      const int32_t utf32 = a.command == Command::Clean ? 0 : utf32MarkOf(head);
      if (utf32 != 0 && !winner.wide()) {
        // Its NUL bytes are most likely UTF-32 text that a code page before its own read.
        std::string name = ravelkin_code_page_name(utf32);
        tell("ravelkin: warning: " + sourceArg + ": starts with a " + name +
             " byte-order mark but was read as " + ravelkin_code_page_name(winner.codePage) +
             "; --code-pages " + name + " reads it");
      } else if (mark != nullptr && std::string_view(mark) != "UTF-8" && !winner.wide()) {
        // Its NUL bytes are most likely UTF-16 text that a code page before the mark's read.
        tell("ravelkin: warning: " + sourceArg + ": starts with a " + mark +
             " byte-order mark but was read as " + ravelkin_code_page_name(winner.codePage) +
             "; --code-pages bom reads it by its mark");
      } else if (const std::size_t nul = head.find('\0');
                 nul != std::string::npos && a.command != Command::Clean && !winner.wide()) {
        tell("ravelkin: warning: " + sourceArg + ": looks binary (a NUL byte at offset " +
             std::to_string(nul) + "); converted as " + ravelkin_code_page_name(winner.codePage) +
             " all the same");
      }
      if (report.includes_dropped > 0) tellDropped(a, sourceArg, output, report);
      // Left out for want of room, not of a file: the merged target lacks them.
      if (const std::uint64_t lost =
              report.json != nullptr ? ravelkin::cli::JsonScan::count(report.json, "includes_lost")
                                     : 0;
          lost > 0) {
        tell("ravelkin: " + sourceArg + ": " + std::to_string(lost) +
             " include(s) left out for want of room (no temporary file, spill file or memory "
             "could hold their text); the target lacks them");
        lostIncludes = true;
      }
      if (a.verbose) tell(summary(sourceArg, a.command, report, winner));
    }
  }
  ravelkin_report_release(&report);
  if (!ok || status != kExitOk) return status;

  if (a.check) {
    const auto fresh = staged->result();
    const auto current = targetArg == "-" ? std::nullopt : readAll(targetArg);
    const bool same = fresh && current && *fresh == *current;
    if (!same) {
      const std::lock_guard<std::mutex> lock(console.mutex);
      tell("ravelkin: " + targetArg + ": " + (current ? "would change" : "is missing"));
    }
    return same && !lostIncludes ? kExitOk : kExitFailed;
  }
  if (targetArg == "-") {
    const Copy copy = staged->copyResultTo(STDOUT_FILENO);
    if (copy.result == Copy::ReadFailed) {
      tell(failure("cannot read back the result from " + temporaryDirectory(), copy.error));
      return kExitFailed;
    }
    if (copy.result == Copy::WriteFailed) {
      tell(failure("cannot write standard output", copy.error));
      return kExitFailed;
    }
  }
  return lostIncludes ? kExitFailed : kExitOk;
}

// Many files, several at once: into one directory, or each into itself. Returns the worst
// status.
int runMany(const Arguments& a, Console& console) {
  if (a.outDir) {
    struct stat st {};
    if (::stat(a.outDir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return usageError("--out-dir: '" + *a.outDir + "' is not a directory");
  }
  const char* option = a.outDir ? "--out-dir" : "--in-place";
  std::set<std::string> names;
  for (const auto& file : a.files) {
    if (file == "-") return usageError(std::string(option) + " takes files, not standard input");
    if (a.outDir && !names.insert(baseName(file)).second)
      return usageError("two files named '" + baseName(file) + "' would share one target");
    if (!a.outDir && !names.insert(file).second)
      return usageError("'" + file + "' is named twice");
  }
  unsigned jobs = a.jobs != 0 ? a.jobs
                              : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(a.files.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<int> worst{kExitOk};
  auto work = [&] {
    for (std::size_t i = next++; i < a.files.size(); i = next++) {
      const std::string& file = a.files[i];
      const int status = runOne(a, console, file,
                                a.outDir ? *a.outDir + "/" + baseName(file) : file, std::nullopt);
      int seen = worst.load();
      while (status > seen && !worst.compare_exchange_weak(seen, status)) {
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return worst.load();
}

// The file the reports go to, closed at the end.
struct ReportFile {
  std::FILE* file = nullptr;
  ~ReportFile() {
    if (file != nullptr) std::fclose(file);
  }
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  if (ravelkin_version_number() != RAVELKIN_VERSION_NUMBER) {
    tell(std::string("ravelkin: built for library ") + RAVELKIN_VERSION_STRING + " but loaded " +
         ravelkin_version_string());
    return kExitUsage;
  }
  Arguments a;
  if (const auto error = parse(argc, argv, a)) return usageError(*error);
  if (a.help) return writeOut(helpText(a)) ? kExitOk : kExitFailed;
  if (a.version)
    return writeOut(std::string("ravelkin ") + ravelkin_version_string() + "\n") ? kExitOk
                                                                                  : kExitFailed;
  if (a.listCodePages) return writeOut(codePageList()) ? kExitOk : kExitFailed;
  setScratchDirectory(temporaryDirectory());
  removeScratchFilesOnSignals();
  // A target larger than the file size limit (ulimit -f) fails its write with EFBIG, and the
  // conversion with it, instead of ending the tool.
  ::signal(SIGXFSZ, SIG_IGN);
  Console console;
  ReportFile reportFile;
  if (a.reportFile) {
    reportFile.file = std::fopen(a.reportFile->c_str(), "we");
    if (reportFile.file == nullptr) {
      const int error = errno;
      tell(failure("cannot write the report to " + *a.reportFile, error));
      return kExitFailed;
    }
    console.reportFile = reportFile.file;
  }
  int status = a.outDir || a.inPlace ? runMany(a, console)
                                     : runOne(a, console, a.files[0], a.files[1], a.base);
  if (reportFile.file != nullptr) {
    const bool written = std::fflush(reportFile.file) == 0 && std::ferror(reportFile.file) == 0;
    const int error = errno;
    if (!written) {
      tell(failure("cannot write the report to " + *a.reportFile, error != 0 ? error : EIO));
      status = std::max(status, kExitFailed);
    }
  }
  return status;
}
