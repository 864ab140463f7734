// ravelkin: the command-line tool. A thin user of the public header (and of the library's rules
// for a printable message line and for JSON strings): Args holds its command line, CodePages the
// code pages by name, Files its files, scratch files and signals, Gather what the library's
// callbacks tell of a file, Report what the tool says of one, Output what it prints, Run the
// conversion of one file and of many; here is the entry: the library's version checked, the
// command line parsed, the run set up and its files converted. The only POSIX it uses is for
// standard input and output, temporary files and terminals.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "Args.hpp"
#include "CodePages.hpp"
#include "Files.hpp"
#include "Output.hpp"
#include "ravelkin/ravelkin.h"
#include "Run.hpp"

namespace ravelkin::cli {
namespace {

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

int run(int argc, char** argv) {
  if (ravelkin_version_number() != RAVELKIN_VERSION_NUMBER) {
    tell(std::string("ravelkin: built for library ") + RAVELKIN_VERSION_STRING + " but loaded " +
         ravelkin_version_string());
    return kExitUsage;
  }
  Arguments a;
  if (const auto error = parse(argc, argv, a, parseCodePages)) return usageError(*error);
  if (a.help) return writeOut(helpText(a, convertText())) ? kExitOk : kExitFailed;
  if (a.version)
    return writeOut(std::string("ravelkin ") + ravelkin_version_string() + "\n") ? kExitOk
                                                                                  : kExitFailed;
  if (a.listCodePages) return writeOut(codePageList()) ? kExitOk : kExitFailed;
  setScratchDirectory(temporaryDirectory());
  removeScratchFilesOnSignals();
  // A target larger than the file size limit (ulimit -f) fails its write with EFBIG, and the
  // conversion with it, instead of ending the tool.
  ::signal(SIGXFSZ, SIG_IGN);
  ReportFile reportFile;
  if (a.reportFile && *a.reportFile != "-") {
    reportFile.file = std::fopen(a.reportFile->c_str(), "we");
    if (reportFile.file == nullptr) {
      const int error = errno;
      tell(failure("cannot write the report to " + *a.reportFile, error));
      return kExitFailed;
    }
  }
  Console console(reportFile.file);
  int status = a.outDir || a.inPlace ? runMany(a, console)
                                     : runOne(a, console, 0, a.files[0], a.files[1], a.base);
  if (console.outFailed()) status = std::max(status, kExitFailed);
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

}  // namespace
}  // namespace ravelkin::cli

int main(int argc, char** argv) { return ravelkin::cli::run(argc, argv); }
