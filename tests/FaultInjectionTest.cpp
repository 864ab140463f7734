// Fault injection: every operating-system call of a conversion and of an A2L merge is made to fail
// (or to do less than asked) in turn, through the SysCalls table. A clean run counts the calls of
// each kind first; then call k of that kind is struck, once or from k on, for every k. At every
// point:
//  - the result is what the trial says: 0 only when all 13 attempts failed, one diagnostic line
//    for every failed attempt; for A2L, 1 once the first stage succeeded, and a second-stage
//    error costs one line and leaves the target as the first stage wrote it (all or nothing: the
//    result 0 and the old target), the line kept in the report;
//  - the target holds either its old content or a complete new one, never a mix;
//  - no temporary file is left next to the target or in TMPDIR (except one whose deletion was
//    itself the refused call), and no file descriptor stays open.
// Memory leaks on these paths are LeakSanitizer's to find in the sanitizer build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert/TextFile.hpp"
#include "oracle/TextList.hpp"
#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using test::kMark;

// ----- the fault seam --------------------------------------------------------------------------

enum class Call { Open, Close, Read, Write, Fsync, Rename, Unlink, Getrandom, Kinds };
constexpr std::size_t kCallKinds = static_cast<std::size_t>(Call::Kinds);

enum class Effect {
  Fail,           // the call fails with the fault's errno and does nothing
  Short,          // read or write: moves about half of what was asked
  ShortThenFail,  // write: moves half, and the next write fails with the fault's errno
  Interrupt,      // the call fails with EINTR and does nothing
};

struct Fault {
  const char* name;
  Call call;
  Effect effect;
  int error;  // for Fail and ShortThenFail
};

// The calls a function-pointer table makes carry no context, so the plan is one variable. The
// tests of this file run one at a time and single-threaded.
struct Plan {
  bool armed = false;
  Fault fault{};
  long strikeAt = 0;        // 0-based index, among calls of fault.call, of the first struck call
  bool persistent = false;  // strike every later call of that kind too
  bool failNextWrite = false;
  std::array<long, kCallKinds> counts{};
  long struck = 0;
  std::vector<std::string> refusedUnlinks;  // files a struck unlink left in place
  bool renamed = false;             // a rename has put a new file in place
  bool struckAfterRename = false;   // a call was struck after that
};
Plan gPlan;

bool strike(Call call) {
  const long index = gPlan.counts[static_cast<std::size_t>(call)]++;
  if (!gPlan.armed || gPlan.fault.call != call) return false;
  if (index == gPlan.strikeAt || (gPlan.persistent && index > gPlan.strikeAt)) {
    ++gPlan.struck;
    if (gPlan.renamed) gPlan.struckAfterRename = true;
    return true;
  }
  return false;
}

int faultyOpen(const char* path, int flags, mode_t mode) {
  if (strike(Call::Open)) {
    errno = gPlan.fault.error;
    return -1;
  }
  return ::open(path, flags, mode);
}
int faultyClose(int fd) {
  const bool struck = strike(Call::Close);
  const int result = ::close(fd);  // the descriptor is gone either way, as after a real EIO
  if (struck) {
    errno = gPlan.fault.error;
    return -1;
  }
  return result;
}
ssize_t faultyRead(int fd, void* buffer, size_t size) {
  if (strike(Call::Read)) {
    switch (gPlan.fault.effect) {
      case Effect::Short:
        return ::read(fd, buffer, size > 1 ? size / 2 : size);
      case Effect::Interrupt:
        errno = EINTR;
        return -1;
      default:
        errno = gPlan.fault.error;
        return -1;
    }
  }
  return ::read(fd, buffer, size);
}
ssize_t faultyWrite(int fd, const void* buffer, size_t size) {
  if (gPlan.failNextWrite) {
    gPlan.failNextWrite = false;
    ++gPlan.counts[static_cast<std::size_t>(Call::Write)];
    errno = gPlan.fault.error;
    return -1;
  }
  if (strike(Call::Write)) {
    switch (gPlan.fault.effect) {
      case Effect::Short:
        return ::write(fd, buffer, size > 1 ? size / 2 : size);
      case Effect::ShortThenFail:
        gPlan.failNextWrite = true;
        return ::write(fd, buffer, size > 1 ? size / 2 : size);
      case Effect::Interrupt:
        errno = EINTR;
        return -1;
      default:
        errno = gPlan.fault.error;
        return -1;
    }
  }
  return ::write(fd, buffer, size);
}
int faultyFsync(int fd) {
  if (strike(Call::Fsync)) {
    errno = gPlan.fault.error;
    return -1;
  }
  return ::fsync(fd);
}
int faultyRename(const char* from, const char* to) {
  if (strike(Call::Rename)) {
    errno = gPlan.fault.error;
    return -1;
  }
  const int result = ::rename(from, to);
  if (result == 0) gPlan.renamed = true;
  return result;
}
int faultyUnlink(const char* path) {
  if (strike(Call::Unlink)) {
    gPlan.refusedUnlinks.emplace_back(path);
    errno = gPlan.fault.error;
    return -1;
  }
  return ::unlink(path);
}
ssize_t faultyGetrandom(void* buffer, size_t size) {
  if (strike(Call::Getrandom)) {
    errno = gPlan.fault.error;
    return -1;
  }
  return platform::realSysCalls().getrandom(buffer, size);
}

platform::SysCalls faultySysCalls() {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = faultyOpen;
  sys.close = faultyClose;
  sys.read = faultyRead;
  sys.write = faultyWrite;
  sys.fsync = faultyFsync;
  sys.rename = faultyRename;
  sys.unlink = faultyUnlink;
  sys.getrandom = faultyGetrandom;
  sys.backgroundIo = false;  // the plan counts calls: they must come one at a time, in order
  return sys;
}

const std::vector<Fault> kFaults = {
    {"OpenDenied", Call::Open, Effect::Fail, EACCES},
    {"OpenTooManyFiles", Call::Open, Effect::Fail, EMFILE},
    {"OpenNameTaken", Call::Open, Effect::Fail, EEXIST},
    {"CloseIoError", Call::Close, Effect::Fail, EIO},
    {"ReadIoError", Call::Read, Effect::Fail, EIO},
    {"ShortRead", Call::Read, Effect::Short, 0},
    {"ReadInterrupted", Call::Read, Effect::Interrupt, 0},
    {"WriteIoError", Call::Write, Effect::Fail, EIO},
    {"WriteDiskFull", Call::Write, Effect::Fail, ENOSPC},
    {"ShortWrite", Call::Write, Effect::Short, 0},
    {"ShortWriteThenDiskFull", Call::Write, Effect::ShortThenFail, ENOSPC},
    {"WriteInterrupted", Call::Write, Effect::Interrupt, 0},
    {"FsyncIoError", Call::Fsync, Effect::Fail, EIO},
    {"RenameAcrossDevices", Call::Rename, Effect::Fail, EXDEV},
    {"RenameDenied", Call::Rename, Effect::Fail, EACCES},
    {"UnlinkDenied", Call::Unlink, Effect::Fail, EACCES},
    {"GetrandomFails", Call::Getrandom, Effect::Fail, EIO},
};

// Faults that make a call do less or come back early, but never make it fail: a run must not
// notice them at all.
bool harmless(const Fault& f) { return f.effect == Effect::Short || f.effect == Effect::Interrupt; }

// A point to strike: which call, and whether every later one of its kind fails too. Interrupted
// calls are retried, so striking them all from k on would never end; a name that is always taken
// makes the temporary-name service try every one of its 65536 names, which proves nothing more.
struct Point {
  long index;
  bool persistent;
};
std::vector<Point> pointsFor(const Fault& f, long calls) {
  std::vector<Point> points;
  for (long k = 0; k < calls; ++k) points.push_back({k, false});
  const bool persistentMakesSense = f.effect != Effect::Interrupt && f.error != EEXIST;
  if (persistentMakesSense) {
    for (long k = 0; k < calls; ++k) points.push_back({k, true});
  }
  return points;
}

std::string describe(const Fault& f, const Point& p) {
  return std::string(f.name) + " at call " + std::to_string(p.index) +
         (p.persistent ? " and every later one" : " only");
}

// ----- what to expect --------------------------------------------------------------------------

// The target a clean single attempt with `codePage` writes, cached per source text.
class References {
 public:
  explicit References(const TempDir& dir) : dir_(dir) {}
  const std::string& of(const std::string& sourceText, std::int32_t codePage) {
    const auto key = std::make_pair(sourceText, codePage);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    const std::string in = dir_.file("reference-in");
    const std::string out = dir_.file("reference-out");
    writeFile(in, sourceText);
    convert::convertFile(in, out, codePage, platform::realSysCalls());
    std::string content = readFile(out);
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return cache_.emplace(key, std::move(content)).first->second;
  }

 private:
  const TempDir& dir_;
  std::map<std::pair<std::string, std::int32_t>, std::string> cache_;
};

std::string reasonOf(int error) { return std::strerror(error); }

// Every line is either one the clean run has too (a natural decoding failure) or names the
// reason of the injected fault.
::testing::AssertionResult linesNameTheFault(const std::vector<std::string>& lines,
                                             const Fault& f) {
  for (const auto& line : lines) {
    if (test::kindOf(line) == "EncodingError") continue;
    if (line.find(reasonOf(f.error)) == std::string::npos)
      return ::testing::AssertionFailure() << "line without the fault's reason: " << line;
  }
  return ::testing::AssertionSuccess();
}

// The lines with the repeats of a trial stopped by its target folded into one: once a target
// cannot be written, every later code page of that trial fails with the same line, untried.
std::vector<std::string> foldTargetRepeats(const std::vector<std::string>& lines) {
  std::vector<std::string> folded;
  for (const auto& line : lines)
    if (folded.empty() || folded.back() != line) folded.push_back(line);
  return folded;
}

class FaultInjection : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override { gPlan = {}; }
  void TearDown() override { gPlan = {}; }

  // Files left in TMPDIR other than those a refused unlink kept; removes those so that the next
  // point starts clean.
  std::vector<std::string> strayTemporaries() {
    std::vector<std::string> stray;
    for (const auto& name : tmp.entries()) {
      const std::string path = tmp.file(name);
      if (std::find(gPlan.refusedUnlinks.begin(), gPlan.refusedUnlinks.end(), path) ==
          gPlan.refusedUnlinks.end())
        stray.push_back(name);
      ::unlink(path.c_str());
    }
    return stray;
  }
  // Entries of `dir` that are not expected there, each a leftover; removes those a refused
  // unlink kept.
  std::vector<std::string> strayEntries(const TempDir& in, const std::set<std::string>& expected) {
    std::vector<std::string> stray;
    for (const auto& name : in.entries()) {
      if (expected.count(name) != 0) continue;
      const std::string path = in.file(name);
      if (std::find(gPlan.refusedUnlinks.begin(), gPlan.refusedUnlinks.end(), path) ==
          gPlan.refusedUnlinks.end())
        stray.push_back(name);
      ::unlink(path.c_str());
    }
    return stray;
  }

  void arm(const Fault& f, const Point& p) {
    gPlan = {};
    gPlan.armed = true;
    gPlan.fault = f;
    gPlan.strikeAt = p.index;
    gPlan.persistent = p.persistent;
  }
  long cleanCount(Call c) const { return gPlan.counts[static_cast<std::size_t>(c)]; }

  // Hundreds of conversions each: in memory where possible, as a disk adds only time.
  TempDir dir{test::scratchBase()};
  TempDir tmp{test::scratchBase()};
  test::ScopedTmpDir tmpdir{tmp.path()};
  test::RecordingDiagnostics diagnostics;
  const platform::SysCalls sys = faultySysCalls();
  const platform::Services services{diagnostics, sys};
};

// ----- the plain conversion --------------------------------------------------------------------

struct ConversionScenario {
  const char* what;
  std::string source;
  bool inPlace;  // the source is also the target
};

std::vector<ConversionScenario> conversionScenarios() {
  // Not UTF-8 only at its very end, and larger than the writer's buffer: the first attempt has
  // written a megabyte into a new file when it fails, and that file must go again.
  std::string large;
  while (large.size() < (std::size_t{17} << 16)) large += "a line of plain text, number 12345\n";
  large += "caf\xE9\n";
  return {
      {"a small source that is not UTF-8, over an existing target", "alpha\nbeta caf\xE9\n",
       false},
      {"a large source converted in place", large, true},
  };
}

TEST_P(FaultInjection, EveryCallOfAConversion) {
  const Fault fault = GetParam();
  References references(dir);
  const std::string old = "the old target\r\n";
  for (const auto& scenario : conversionScenarios()) {
    SCOPED_TRACE(scenario.what);
    const std::string source = dir.file("source");
    const std::string target = scenario.inPlace ? source : dir.file("target");
    const std::string oldTarget = scenario.inPlace ? scenario.source : old;
    const std::set<std::string> expectedEntries =
        scenario.inPlace ? std::set<std::string>{"source"}
                         : std::set<std::string>{"source", "target"};
    ::unlink(dir.file("target").c_str());
    auto reset = [&] {
      writeFile(source, scenario.source);
      if (!scenario.inPlace) writeFile(target, old);
      ::chmod(target.c_str(), 0640);
      diagnostics.clear();
    };

    // The clean run: how many calls of each kind, and what it gives.
    reset();
    gPlan = {};
    ConversionReport clean;
    ASSERT_TRUE(ConvertToUtf8(source, target, services, &clean));
    const std::size_t cleanLines = diagnostics.lines().size();
    const std::string cleanTarget = readFile(target);
    const long calls = cleanCount(fault.call);
    EXPECT_EQ(cleanTarget, references.of(scenario.source, clean.codePage));

    const std::size_t descriptors = test::openDescriptorCount();
    long points = 0;
    long struck = 0;
    for (const Point& p : pointsFor(fault, calls)) {
      SCOPED_TRACE(describe(fault, p));
      reset();
      arm(fault, p);
      ConversionReport report;
      const bool ok = ConvertToUtf8(source, target, services, &report);
      gPlan.armed = false;
      const auto lines = diagnostics.lines();
      ++points;
      struck += gPlan.struck;

      ASSERT_GT(gPlan.struck, 0) << "the call to strike was never made";
      EXPECT_EQ(ok, report.codePage != -1);
      EXPECT_EQ(lines.size(), report.attempts - (ok ? 1u : 0u));
      if (ok) {
        EXPECT_EQ(readFile(target), references.of(scenario.source, report.codePage));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      } else {
        EXPECT_EQ(report.attempts, 13u);
        // A failure after the rename (flushing the directory) leaves the new content in place:
        // the call fails because that content may not survive a crash.
        EXPECT_EQ(readFile(target), gPlan.struckAfterRename ? cleanTarget : oldTarget);
      }
      if (harmless(fault)) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(report.codePage, clean.codePage);
        EXPECT_EQ(lines.size(), cleanLines);
      } else {
        EXPECT_TRUE(linesNameTheFault(lines, fault));
        if (!p.persistent) {
          // One struck call costs at most one attempt; if it struck the target, that ends the
          // trial, the target as it was.
          const auto folded = foldTargetRepeats(lines);
          EXPECT_LE(folded.size(), cleanLines + 1);
          if (!ok) {
            EXPECT_LT(folded.size(), lines.size()) << "a failed trial not stopped by its target";
          }
        }
      }
      EXPECT_EQ(strayEntries(dir, expectedEntries), std::vector<std::string>{});
      EXPECT_EQ(strayTemporaries(), std::vector<std::string>{});
      EXPECT_EQ(test::openDescriptorCount(), descriptors);
      if (::testing::Test::HasFailure()) return;  // one broken point tells enough
    }
    RecordProperty(std::string("points_") + (scenario.inPlace ? "large" : "small"),
                   static_cast<int>(points));
    RecordProperty(std::string("struck_") + (scenario.inPlace ? "large" : "small"),
                   static_cast<int>(struck));
  }
}

// ----- the A2L conversion ----------------------------------------------------------------------

// The main file: ASCII, so that every code page that can win for it reads it alike, with two
// includes and something for the clean-up on either side of them.
const std::string kMain =
    "A /* gone */ B\n"
    "/include \"inc1.a2l\"\n"
    "MID 0x\n"
    "/INCLUDE \"inc2.a2l\" tail\n"
    "END\n";
// The first stage's target: the main file in the UTF-8 file form.
const std::string kFirstStage =
    kMark +
    "A /* gone */ B\r\n/include \"inc1.a2l\"\r\nMID 0x\r\n/INCLUDE \"inc2.a2l\" tail\r\nEND\r\n";

struct A2LScenario {
  const char* what;
  std::string inc1;  // not UTF-8: its first attempt fails on its own
  std::string inc2;
};

std::vector<A2LScenario> a2lScenarios() {
  std::string large;
  while (large.size() < (std::size_t{17} << 16)) large += "/* one */ LARGE 0x\n";
  large += "\xB0\n";
  return {
      {"small includes", "I1 caf\xE9\n", "I2 /* x */ two\n/include \"inc1.a2l\"\n"},
      {"an include larger than the writer's buffer", large, "I2\n"},
  };
}

// The merged, cleaned target for the given include contents (each the UTF-8 file form of one
// include, or nothing if it was left out).
std::string mergedTarget(const std::string& inc1, const std::string& inc2) {
  auto body = [](const std::string& fileForm) {
    return fileForm.empty() ? std::string() : fileForm.substr(kMark.size());
  };
  std::string text = "A /* gone */ B\r\n" + body(inc1) + "MID 0x\r\n" + body(inc2) + "END\r\n";
  text::StringList lines = oracle::fromTextForm(std::move(text));
  PreProcessA2LStr(lines);
  return kMark + lines.text();
}

TEST_P(FaultInjection, EveryCallOfAnA2LMerge) {
  const Fault fault = GetParam();
  References references(dir);
  ::mkdir(dir.file("base").c_str(), 0700);
  const std::string old = "the old target\r\n";
  const std::string source = dir.file("main.a2l");
  const std::string target = dir.file("out.a2l");
  const std::string baseFile = dir.file("base/main.a2l");
  const std::set<std::string> expectedEntries = {"base", "main.a2l", "out.a2l"};
  for (const auto& scenario : a2lScenarios()) {
    SCOPED_TRACE(scenario.what);
    writeFile(dir.file("base/inc1.a2l"), scenario.inc1);
    writeFile(dir.file("base/inc2.a2l"), scenario.inc2);
    writeFile(source, kMain);
    auto reset = [&] {
      writeFile(target, old);
      diagnostics.clear();
    };

    reset();
    gPlan = {};
    A2LReport clean;
    ASSERT_TRUE(ConvertToUtf8_A2L(baseFile, source, target, services, &clean));
    const std::size_t cleanLines = diagnostics.lines().size();
    const std::string cleanTarget = readFile(target);
    ASSERT_EQ(clean.includes.size(), 2u);
    ASSERT_EQ(cleanTarget,
              mergedTarget(references.of(scenario.inc1, clean.includes[0].conversion.codePage),
                           references.of(scenario.inc2, clean.includes[1].conversion.codePage)));
    ASSERT_NE(cleanTarget, kFirstStage);
    const long calls = cleanCount(fault.call);

    const std::size_t descriptors = test::openDescriptorCount();
    const std::vector<Point> points = pointsFor(fault, calls);
    const std::string size = scenario.inc2.size() > 3 ? "small" : "large";
    RecordProperty("points_" + size, static_cast<int>(points.size()));
    long struck = 0;
    for (const Point& p : points) {
      SCOPED_TRACE(describe(fault, p));
      reset();
      arm(fault, p);
      A2LReport report;
      const bool ok = ConvertToUtf8_A2L(baseFile, source, target, services, &report);
      gPlan.armed = false;
      const auto lines = diagnostics.lines();
      const std::string got = readFile(target);
      struck += gPlan.struck;

      ASSERT_GT(gPlan.struck, 0) << "the call to strike was never made";
      EXPECT_EQ(ok, report.main.codePage != -1);
      if (!ok) {
        // The first stage failed: nothing else was looked at.
        EXPECT_EQ(report.main.attempts, 13u);
        EXPECT_EQ(lines.size(), 13u);
        EXPECT_TRUE(report.includes.empty());
        // After a rename the target has what it put there (the merge, or the first stage of
        // the fallback), though the call fails on the flush of its directory.
        if (gPlan.struckAfterRename) {
          EXPECT_TRUE(got == cleanTarget || got == kFirstStage) << got;
        } else {
          EXPECT_EQ(got, old);
        }
      } else {
        // An ASCII main file reads alike with every code page that can win for it here.
        EXPECT_TRUE(report.main.codePage == 65001 || report.main.codePage == 54936 ||
                    report.main.codePage == 28591)
            << report.main.codePage;
        std::size_t expectedLines = report.main.attempts - 1;
        for (const auto& inc : report.includes) {
          // A failed attempt costs a line; no temporary file (no attempt at all) costs one too.
          expectedLines += inc.conversion.attempts - (inc.merged ? 1u : 0u);
          if (inc.conversion.attempts == 0) ++expectedLines;
        }
        if (!report.rewritten) {
          // A second-stage error: one line, and the target as the first stage wrote it.
          // Reading a merged include's temporary file back may have failed before, at a line
          // each; the target no longer shows which did.
          std::size_t merged = 0;
          for (const auto& inc : report.includes) merged += inc.merged ? 1u : 0u;
          EXPECT_EQ(got, kFirstStage);
          EXPECT_GE(lines.size(), expectedLines + 1);
          EXPECT_LE(lines.size(), expectedLines + 1 + merged);
        } else {
          ASSERT_EQ(report.includes.size(), 2u);
          // Each merged include is in the target, unless reading its temporary file back failed,
          // which costs one line of its own.
          const std::string* contents[2] = {&scenario.inc1, &scenario.inc2};
          bool matched = false;
          for (int dropMask = 0; dropMask < 4 && !matched; ++dropMask) {
            std::string forms[2];
            std::size_t loadFailures = 0;
            bool possible = true;
            for (int i = 0; i < 2; ++i) {
              const IncludeReport& inc = report.includes[static_cast<std::size_t>(i)];
              const bool dropped = (dropMask & (1 << i)) != 0;
              if (!inc.merged) {
                possible = possible && !dropped;
                continue;
              }
              if (dropped) {
                ++loadFailures;
              } else {
                forms[i] = references.of(*contents[i], inc.conversion.codePage);
              }
            }
            if (possible && got == mergedTarget(forms[0], forms[1])) {
              matched = true;
              EXPECT_EQ(lines.size(), expectedLines + loadFailures);
            }
          }
          EXPECT_TRUE(matched) << "the target is neither the first stage nor a merge";
        }
        if (harmless(fault)) {
          EXPECT_EQ(got, cleanTarget);
          EXPECT_EQ(lines.size(), cleanLines);
        } else if (!p.persistent) {
          EXPECT_LE(foldTargetRepeats(lines).size(), cleanLines + 1);
        }
      }
      if (!harmless(fault)) {
        EXPECT_TRUE(linesNameTheFault(lines, fault));
      }
      EXPECT_EQ(report.secondStageError.empty(), !ok || report.rewritten);
      if (!report.secondStageError.empty()) {
        EXPECT_EQ(report.secondStageError, lines.back());
      }

      // All or nothing: the same calls up to a second-stage error, which then writes nothing.
      reset();
      arm(fault, p);
      A2LReport whole;
      const bool wholeOk = ConvertToUtf8_A2L(baseFile, source, target, services, &whole,
                                             CandidateCodePages, nullptr, true);
      gPlan.armed = false;
      // (Where the first stage's text could not be written either, the default trial went on
      // to fail every code page; all or nothing stopped at the first.)
      EXPECT_EQ(wholeOk, ok && report.rewritten);
      // A flush that fails after the rename fails the call with the new content in place.
      if (!wholeOk && gPlan.struckAfterRename) {
        EXPECT_EQ(readFile(target), cleanTarget);
      } else {
        EXPECT_EQ(readFile(target), wholeOk ? got : old);
      }
      EXPECT_EQ(whole.secondStageError.empty(), wholeOk || whole.main.codePage == -1);
      if (ok && !report.rewritten) {
        EXPECT_EQ(whole.secondStageError, report.secondStageError);
      }
      if (whole.secondStageError.empty()) {
        EXPECT_EQ(whole.main.codePage, report.main.codePage);
      } else {
        EXPECT_EQ(diagnostics.lines().back(), whole.secondStageError);
        EXPECT_EQ(whole.cleanup, CleanupCounts{});
      }
      EXPECT_EQ(strayEntries(dir, expectedEntries), std::vector<std::string>{});
      EXPECT_EQ(TempDir::entriesOf(dir.file("base")),
                (std::vector<std::string>{"inc1.a2l", "inc2.a2l"}));
      EXPECT_EQ(strayTemporaries(), std::vector<std::string>{});
      EXPECT_EQ(test::openDescriptorCount(), descriptors);
      if (::testing::Test::HasFailure()) return;
    }
    RecordProperty("struck_" + size, static_cast<int>(struck));
  }
}

std::string faultName(const ::testing::TestParamInfo<Fault>& param) { return param.param.name; }
INSTANTIATE_TEST_SUITE_P(Calls, FaultInjection, ::testing::ValuesIn(kFaults), faultName);

}  // namespace
}  // namespace ravelkin
