// ravelkin: the command-line tool. A thin user of the public header.
//
// Exit status: 0 success, 1 the conversion failed (no code page could read the file), 2 usage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravelkin/ravelkin.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: ravelkin COMMAND [OPTIONS] ARGS...\n"
    "\n"
    "Commands:\n"
    "  convert SOURCE TARGET   Rewrite SOURCE as UTF-8 (with byte-order mark and CR LF line\n"
    "                          ends) into TARGET. The code pages are tried in a fixed order:\n"
    "                          UTF-8, GB18030, ISO-8859-1, EUC-CN, EUC-KR, EUC-TW, UTF-7,\n"
    "                          EUC-JP, ISO-2022-CN, US-ASCII, UTF-32LE, UTF-32BE, then the\n"
    "                          byte-order mark (else Windows-1252). The first that reads the\n"
    "                          whole file wins. SOURCE and TARGET may be the same file.\n"
    "  a2l SOURCE TARGET       Convert the A2L file SOURCE as convert does, then put the lines\n"
    "                          of every file named on an /include line in place of that line\n"
    "                          (one level deep, each file decoded by its own trial), remove\n"
    "                          A2ML blocks, block comments and IF_DATA blocks, turn a bare 0x\n"
    "                          at the end of a line into 0, and write TARGET again.\n"
    "  clean SOURCE TARGET     Read the UTF-8 file SOURCE (a byte-order mark is skipped),\n"
    "                          remove A2ML blocks, block comments and IF_DATA blocks, turn a\n"
    "                          bare 0x at the end of a line into 0, and write TARGET as\n"
    "                          convert does. SOURCE and TARGET may be the same file.\n"
    "\n"
    "Options:\n"
    "  -v, --verbose           Say which code page converted the file (and, for a2l, how\n"
    "                          many includes were merged and dropped).\n"
    "  --base BASEFILE         a2l: resolve include names against the directory of BASEFILE\n"
    "                          (default: SOURCE's own absolute path, so includes are found\n"
    "                          next to SOURCE).\n"
    "  -h, --help              Show this help and exit.\n"
    "  -V, --version           Show the version and exit.\n"
    "\n"
    "Diagnostics (one line per failed attempt, \"Kind: message\") go to standard error.\n"
    "TARGET is replaced only when the new content is complete; on failure it is left as it was.\n"
    "\n"
    "Exit status: 0 success, 1 the file could not be converted (for a2l: SOURCE itself; a\n"
    "dropped include is reported on standard error but does not change the status; for clean:\n"
    "SOURCE is not readable UTF-8 or TARGET could not be written), 2 usage error.\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "ravelkin: %s\nTry 'ravelkin --help' for more information.\n",
               message.c_str());
  return kExitUsage;
}

const char* codePageName(int32_t codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 54936: return "GB18030";
    case 28591: return "ISO-8859-1";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 51950: return "EUC-TW";
    case 65000: return "UTF-7";
    case 51932: return "EUC-JP";
    case 50227: return "ISO-2022-CN";
    case 20127: return "US-ASCII";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 0: return "byte-order mark or Windows-1252";
    default: return "unknown";
  }
}

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  bool verbose = false;
  std::optional<std::string> base;
  bool help = false;
  bool version = false;
  std::string error;  // set on a usage error
};

Arguments parse(int argc, char** argv) {
  Arguments a;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && (arg == "-h" || arg == "--help")) {
      a.help = true;
    } else if (!optionsDone && (arg == "-V" || arg == "--version")) {
      a.version = true;
    } else if (!optionsDone && (arg == "-v" || arg == "--verbose")) {
      a.verbose = true;
    } else if (!optionsDone && (arg == "--base" || arg.substr(0, 7) == "--base=")) {
      if (arg == "--base") {
        if (i + 1 >= argc) {
          a.error = "--base needs a file name";
          return a;
        }
        a.base = argv[++i];
      } else {
        a.base = std::string(arg.substr(7));
      }
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      a.error = "unknown option '" + std::string(arg) + "'";
      return a;
    } else if (a.command.empty()) {
      a.command = arg;
    } else {
      a.positional.emplace_back(arg);
    }
  }
  return a;
}

int runConvert(const Arguments& a) {
  if (a.positional.size() != 2)
    return usageError("convert needs SOURCE and TARGET");
  ravelkin_report report{};
  report.struct_size = sizeof report;
  const ravelkin_bool ok =
      ravelkin_convert(a.positional[0].c_str(), a.positional[1].c_str(), nullptr, &report);
  if (!ok) {
    std::fprintf(stderr, "ravelkin: %s: no code page could convert the file\n",
                 a.positional[0].c_str());
    return kExitFailed;
  }
  if (a.verbose)
    std::fprintf(stderr, "ravelkin: %s: converted as %s (code page %d, attempt %u)\n",
                 a.positional[0].c_str(), codePageName(report.code_page), report.code_page,
                 report.attempts);
  return kExitOk;
}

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

int runClean(const Arguments& a) {
  if (a.positional.size() != 2) return usageError("clean needs SOURCE and TARGET");
  if (!ravelkin_clean_file(a.positional[0].c_str(), a.positional[1].c_str(), nullptr, nullptr)) {
    std::fprintf(stderr, "ravelkin: %s: the file could not be cleaned\n",
                 a.positional[0].c_str());
    return kExitFailed;
  }
  if (a.verbose) std::fprintf(stderr, "ravelkin: %s: cleaned\n", a.positional[0].c_str());
  return kExitOk;
}

int runA2L(const Arguments& a) {
  if (a.positional.size() != 2) return usageError("a2l needs SOURCE and TARGET");
  const std::string& source = a.positional[0];
  std::optional<std::string> base = a.base;
  if (!base) {
    base = absolutePath(source);
    if (!base) {
      std::fprintf(stderr, "ravelkin: cannot tell the working directory: %s\n",
                   std::strerror(errno));
      return kExitFailed;
    }
  }
  ravelkin_report report{};
  report.struct_size = sizeof report;
  const ravelkin_bool ok = ravelkin_convert_a2l(base->c_str(), source.c_str(),
                                                a.positional[1].c_str(), nullptr, &report);
  if (!ok) {
    std::fprintf(stderr, "ravelkin: %s: no code page could convert the file\n", source.c_str());
    return kExitFailed;
  }
  if (report.includes_dropped > 0)
    std::fprintf(stderr, "ravelkin: %s: %u include(s) could not be read and were dropped\n",
                 source.c_str(), report.includes_dropped);
  if (a.verbose)
    std::fprintf(stderr,
                 "ravelkin: %s: converted as %s (code page %d, attempt %u); includes merged: %u, "
                 "dropped: %u\n",
                 source.c_str(), codePageName(report.code_page), report.code_page, report.attempts,
                 report.includes_merged, report.includes_dropped);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (ravelkin_version_number() != RAVELKIN_VERSION_NUMBER) {
    std::fprintf(stderr, "ravelkin: built for library %s but loaded %s\n", RAVELKIN_VERSION_STRING,
                 ravelkin_version_string());
    return kExitUsage;
  }
  const Arguments a = parse(argc, argv);
  if (!a.error.empty()) return usageError(a.error);
  if (a.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (a.version) {
    std::printf("ravelkin %s\n", ravelkin_version_string());
    return kExitOk;
  }
  if (a.command.empty()) return usageError("no command given");
  if (a.base && a.command != "a2l") return usageError("--base applies to a2l only");
  if (a.command == "convert") return runConvert(a);
  if (a.command == "a2l") return runA2L(a);
  if (a.command == "clean") return runClean(a);
  return usageError("unknown command '" + a.command + "'");
}
