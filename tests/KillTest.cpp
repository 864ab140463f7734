// A conversion killed (SIGKILL: no handler runs, no destructor) at many moments of its run: the
// target holds its old content or the complete new one, and nothing is left beside it or in
// TMPDIR, because every file the library makes has no name until it is the target.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

struct Scenario {
  const char* what;
  std::function<void(const TempDir& dir)> prepare;  // writes the source files
  std::function<bool(const TempDir& dir, const platform::Services&)> run;
};

// UTF-8 up to its last line, so that the first attempt writes most of a new file before it fails.
std::string lateLatin1(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "  /begin MEASUREMENT m \"x\" UBYTE 0 0 /* c */ 0x\n";
  return text + "caf\xE9\n";
}

std::vector<Scenario> scenarios() {
  return {
      {"a plain conversion",
       [](const TempDir& dir) { writeFile(dir.file("source"), lateLatin1(std::size_t{24} << 20)); },
       [](const TempDir& dir, const platform::Services& s) {
         return ConvertToUtf8(dir.file("source"), dir.file("target"), s);
       }},
      {"an A2L conversion with includes",
       [](const TempDir& dir) {
         writeFile(dir.file("source"), "A\n/include \"one.a2l\"\nB\n/include \"two.a2l\"\nC\n" +
                                           lateLatin1(std::size_t{8} << 20));
         writeFile(dir.file("one.a2l"), lateLatin1(std::size_t{6} << 20));
         writeFile(dir.file("two.a2l"), "/begin A2ML " + lateLatin1(std::size_t{4} << 20));
       },
       [](const TempDir& dir, const platform::Services& s) {
         return ConvertToUtf8_A2L(dir.file("source"), dir.file("source"), dir.file("target"), s);
       }},
  };
}

TEST(Kill, AtAnyMomentLeavesTheOldTargetOrTheNewOneAndNoOtherFile) {
  std::mt19937 random(20261225);
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.what);
    TempDir dir;
    TempDir tmp;
    test::ScopedTmpDir tmpdir(tmp.path());
    scenario.prepare(dir);
    const std::vector<std::string> entries = [&] {
      std::vector<std::string> names = dir.entries();
      names.push_back("target");
      std::sort(names.begin(), names.end());
      return names;
    }();

    // The clean run: what the new target is, and how long the run takes.
    test::RecordingDiagnostics diagnostics;
    const platform::Services services{diagnostics, platform::realSysCalls()};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(scenario.run(dir, services));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    const std::string fresh = readFile(dir.file("target"));

    constexpr int kKills = 25;
    int oldSeen = 0;
    int betweenNameAndRename = 0;
    for (int k = 0; k < kKills; ++k) {
      writeFile(dir.file("target"), "old\n");
      // A moment anywhere in the run, and a few past its end.
      std::uniform_int_distribution<long> at(0, took + took / 5);
      const long delay = at(random);
      std::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        test::RecordingDiagnostics quiet;
        scenario.run(dir, {quiet, platform::realSysCalls()});
        ::_exit(0);
      }
      const timespec pause{delay / 1000000, (delay % 1000000) * 1000};
      ::nanosleep(&pause, nullptr);
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);

      SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
      const std::string got = readFile(dir.file("target"));
      EXPECT_TRUE(got == "old\n" || got == fresh) << "a target of " << got.size() << " bytes";
      if (got == "old\n") ++oldSeen;
      // The one moment that leaves a file: between naming the finished new file and renaming it
      // over the target, two calls one right after the other. Then the file is the whole new
      // target, and the old target is untouched.
      std::vector<std::string> left = dir.entries();
      const auto named = std::find_if(left.begin(), left.end(), [](const std::string& name) {
        return name.rfind(".rk", 0) == 0;
      });
      if (named != left.end() && got == "old\n" && readFile(dir.file(*named)) == fresh) {
        std::remove(dir.file(*named).c_str());
        left.erase(named);
        ++betweenNameAndRename;
      }
      EXPECT_EQ(left, entries);
      EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
      if (::testing::Test::HasFailure()) return;
    }
    // How many kills struck the run in progress depends on the machine's load: recorded, not
    // asserted.
    RecordProperty(std::string("killed_in_progress_") + (scenario.what[1] == ' ' ? "plain" : "a2l"),
                   oldSeen);
    RecordProperty(std::string("killed_between_name_and_rename_") +
                       (scenario.what[1] == ' ' ? "plain" : "a2l"),
                   betweenNameAndRename);
  }
}

}  // namespace
}  // namespace ravelkin
