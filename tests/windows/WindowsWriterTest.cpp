// The Windows platform layer: the replacing writer. Faults come through the SysCalls table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/Extended.hpp"
#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "codecs/SystemAnsi.hpp"
#include "convert/TextFile.hpp"
#include "oracle/IncludeLine.hpp"
#include "oracle/Steps.hpp"
#include "platform/AnsiCodePage.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/Path.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"
#include "Support.hpp"
#include "WindowsSupport.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin::platform {
namespace {

using oracle::ParseIncludeLine;
using oracle::readWholeFile;
using windows::narrow;
using windows::widen;

using test::kMark;

using test::existsW;
using test::kindOf;
using test::readFileW;
using test::RecordingDiagnostics;
using test::writeFileW;

// ----- the replacing writer --------------------------------------------------------------------

TEST(WindowsWriter, ReplacesOrCreatesTheTargetWithNothingLeftBeside) {
  test::TempDir dir;
  save(dir.file("new.txt"), "one", realSysCalls());
  EXPECT_EQ(readFileW(dir.wfile(L"new.txt")), "one");
  // An existing file is replaced by ReplaceFileW (which keeps its attributes on Windows), not
  // moved over.
  SysCalls noMove = realSysCalls();
  noMove.moveFileEx = failingMove;
  gFailWith = ERROR_ACCESS_DENIED;
  save(dir.file("new.txt"), "two", noMove);
  EXPECT_EQ(readFileW(dir.wfile(L"new.txt")), "two");
  // Forward slashes, and a path relative to the current directory.
  save(dir.path() + "/slash.txt", "three", realSysCalls());
  EXPECT_EQ(readFileW(dir.wfile(L"slash.txt")), "three");
  wchar_t cwd[MAX_PATH + 1] = {};
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH + 1, cwd), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.wpath().c_str()));
  save("slash.txt", "four", realSysCalls());
  ::SetCurrentDirectoryW(cwd);
  EXPECT_EQ(readFileW(dir.wfile(L"slash.txt")), "four");
  EXPECT_EQ(dir.entries().size(), 2u);
  // Writing without commit leaves the target alone.
  {
    ReplacingFileWriter writer(dir.file("new.txt"), realSysCalls());
    writer.write("abandoned");
  }
  EXPECT_EQ(readFileW(dir.wfile(L"new.txt")), "two");
  EXPECT_EQ(dir.entries().size(), 2u);
  // A device is written in place, never replaced.
  save("NUL", "into the void", realSysCalls());
}

TEST(WindowsWriter, RefusesDirectoriesAndMissingDirectories) {
  test::TempDir dir;
  struct Case {
    std::string target;
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir.path(), "it is a directory"},
      {dir.file("missing\\out.txt"), "(Windows error 3)"},
  };
  for (const auto& c : cases) {
    try {
      save(c.target, "x", realSysCalls());
      ADD_FAILURE() << "wrote " << c.target;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::FileOpenError);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(WindowsWriter, AFailureLeavesTheTargetAsItWasAndNoNewFile) {
  struct Case {
    const char* what;
    void (*inject)(SysCalls&);
    ErrorKind kind;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"write", [](SysCalls& s) { s.writeFile = failingWrite; }, ErrorKind::FileWriteError,
       "cannot write"},
      {"flush", [](SysCalls& s) { s.flushFileBuffers = failingFlush; }, ErrorKind::FileWriteError,
       "cannot flush"},
      {"replace", [](SysCalls& s) { s.replaceFile = failingReplace; }, ErrorKind::FileWriteError,
       "cannot replace"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    writeFileW(dir.wfile(L"target"), "old");
    SysCalls sys = realSysCalls();
    c.inject(sys);
    gFailWith = ERROR_DISK_FULL;
    try {
      save(dir.file("target"), "new", sys);
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what;
      const std::string message = e.what();
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_NE(message.find("\"" + dir.file("target") + "\""), std::string::npos) << message;
      EXPECT_NE(message.find("(Windows error 112)"), std::string::npos) << message;
    }
    EXPECT_EQ(readFileW(dir.wfile(L"target")), "old") << c.what;
    EXPECT_EQ(wentries(dir), std::vector<std::wstring>{L"target"}) << c.what;
  }
  // A new target is flushed too; nothing is when the caller says so, or the calls leave targets
  // to the system's write-back.
  {
    test::TempDir dir;
    SysCalls sys = realSysCalls();
    sys.flushFileBuffers = failingFlush;
    EXPECT_THROW(save(dir.file("fresh"), "new", sys), Error);
    EXPECT_TRUE(dir.entries().empty());
    sys.durable = false;
    save(dir.file("fresh"), "new", sys);
    sys.durable = true;
    ReplacingFileWriter writer(dir.file("fresh"), sys, false);
    writer.write("newer");
    writer.commit();
    EXPECT_FALSE(writer.synced());
    EXPECT_EQ(readFileW(dir.wfile(L"fresh")), "newer");
    ReplacingFileWriter flushed(dir.file("fresh"), realSysCalls());
    flushed.write("newest");
    flushed.commit();
    EXPECT_TRUE(flushed.synced());
  }
  // A new target whose move fails: nothing is left at all.
  test::TempDir dir;
  SysCalls sys = realSysCalls();
  sys.moveFileEx = failingMove;
  gFailWith = ERROR_ACCESS_DENIED;
  EXPECT_THROW(save(dir.file("fresh"), "new", sys), Error);
  EXPECT_TRUE(dir.entries().empty());
}

// The order of the calls, as a trace of them shows it: the new file is flushed before it takes
// the target's name (ReplaceFileW over an existing target, MoveFileExW to a new one), and the
// directory after; with the calls not durable, nothing is flushed.
std::vector<std::string> gTrace;
std::set<HANDLE> gDirectories;
HANDLE WINAPI tracingCreate(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE templateFile) {
  const HANDLE h = ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path);
  if (h != INVALID_HANDLE_VALUE && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    gDirectories.insert(h);
  }
  ::SetLastError(error);
  return h;
}
BOOL WINAPI tracingClose(HANDLE h) {
  gDirectories.erase(h);
  return ::CloseHandle(h);
}
BOOL WINAPI tracingFlush(HANDLE h) {
  gTrace.push_back(gDirectories.count(h) != 0 ? "flush directory" : "flush file");
  return ::FlushFileBuffers(h);
}
BOOL WINAPI tracingReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                           LPVOID exclude, LPVOID reserved) {
  gTrace.push_back("replace");
  return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}
BOOL WINAPI tracingMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  gTrace.push_back((flags & MOVEFILE_WRITE_THROUGH) != 0 ? "move through" : "move");
  return ::MoveFileExW(from, to, flags);
}

TEST(WindowsWriter, TheNewFileIsFlushedBeforeItTakesItsNameAndTheDirectoryAfter) {
  test::TempDir dir;
  SysCalls sys = realSysCalls();
  sys.createFile = tracingCreate;
  sys.closeHandle = tracingClose;
  sys.flushFileBuffers = tracingFlush;
  sys.replaceFile = tracingReplace;
  sys.moveFileEx = tracingMove;
  struct Case {
    const char* what;
    bool durable;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      {"a new target", true, {"flush file", "move through", "flush directory"}},
      {"over an existing target", true, {"flush file", "replace", "flush directory"}},
      {"over an existing target, not durable", false, {"replace"}},
  };
  for (const auto& c : cases) {
    gTrace.clear();
    sys.durable = c.durable;
    save(dir.file("target"), c.what, sys);
    EXPECT_EQ(readFileW(dir.wfile(L"target")), c.what);
    EXPECT_EQ(gTrace, c.trace) << c.what;
    EXPECT_TRUE(gDirectories.empty()) << c.what << ": a handle left open";
  }
  EXPECT_EQ(wentries(dir), std::vector<std::wstring>{L"target"});
}

// The new file is marked for deletion while it is written: a process that ends before commit,
// however it ends, leaves nothing beside the target. The test runs itself as a child that is
// killed (TerminateProcess: no destructor runs) with a megabytes-long content half written.
TEST(WindowsWriter, AProcessKilledWhileWritingLeavesNoNewFile) {
  constexpr const wchar_t* kChildDir = L"RAVELKIN_KILLED_WRITER_DIR";
  wchar_t childDir[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(kChildDir, childDir, MAX_PATH) > 0) {
    ReplacingFileWriter writer(narrow(std::wstring(childDir) + L"\\target"), realSysCalls());
    writer.write(std::string(std::size_t{3} << 20, 'n'));
    ::TerminateProcess(::GetCurrentProcess(), 3);
  }
  test::TempDir dir;
  writeFileW(dir.wfile(L"target"), "old");
  const std::optional<DWORD> code = runAsChild(
      L"WindowsWriter.AProcessKilledWhileWritingLeavesNoNewFile", kChildDir, dir.wpath());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 3u);
  EXPECT_EQ(readFileW(dir.wfile(L"target")), "old");
  EXPECT_EQ(wentries(dir), std::vector<std::wstring>{L"target"});
}

TEST(WindowsWriter, AReadOnlyTargetIsNotReplaced) {
  test::TempDir dir;
  writeFileW(dir.wfile(L"ro"), "old");
  ASSERT_TRUE(::SetFileAttributesW(dir.wfile(L"ro").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(save(dir.file("ro"), "new", realSysCalls()), Error);
  EXPECT_EQ(readFileW(dir.wfile(L"ro")), "old");
  EXPECT_EQ(wentries(dir), std::vector<std::wstring>{L"ro"});
}

}  // namespace
}  // namespace ravelkin::platform
