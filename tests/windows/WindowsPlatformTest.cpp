// The Windows platform layer: path arguments in the ANSI code page, the wide file functions, the
// replacing writer, temporary files, the system's code-page decoders, and a conversion through
// all of them. Faults come through the SysCalls table.
//
// Which multi-byte code pages MultiByteToWideChar provides depends on the system: Windows has
// GB18030 and some of the EUC and ISO-2022 code pages, Wine 8 has none of them (only UTF-7).
// The library decodes more and more of them itself (codecs/), on every system alike; the tests ask
// for the library's decoder first, then the system, and accept an entry failing where neither has
// the code page.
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
#include "units/uFileEncoding.hpp"

namespace ravelkin::platform {
namespace {

using oracle::ParseIncludeLine;
using oracle::readWholeFile;
using windows::narrow;
using windows::widen;

using test::kMark;

// ----- helpers ---------------------------------------------------------------------------------

using test::existsW;
using test::kindOf;
using test::readFileW;
using test::RecordingDiagnostics;
using test::writeFileW;

// Runs this test program again, as a child with only the test `test` and the environment
// variable `name` set to `value`, and returns the child's exit code; nothing (with a failure
// recorded) if the child cannot be started. The tests that kill a process half-way run
// themselves this way.
std::optional<DWORD> runAsChild(const wchar_t* test, const wchar_t* name,
                                const std::wstring& value) {
  wchar_t self[MAX_PATH] = {};
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
    ADD_FAILURE() << "GetModuleFileNameW: " << ::GetLastError();
    return std::nullopt;
  }
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + test;
  if (!::SetEnvironmentVariableW(name, value.c_str())) {
    ADD_FAILURE() << "SetEnvironmentVariableW: " << ::GetLastError();
    return std::nullopt;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
  const DWORD error = ::GetLastError();
  ::SetEnvironmentVariableW(name, nullptr);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW: " << error;
    return std::nullopt;
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return code;
}

// The test directory's names in UTF-16, sorted.
std::vector<std::wstring> wentries(const test::TempDir& dir) {
  return test::TempDir::entriesOf(dir.wpath());
}


std::string decodeWhole(std::int32_t codePage, std::string_view bytes) {
  std::string out;
  codecs::makeDecoder(codePage)->decode(bytes, true, out);
  return out;
}

// ----- path arguments --------------------------------------------------------------------------

TEST(WindowsPath, ArgumentsAreReadInTheAnsiCodePage) {
  EXPECT_EQ(pathFromArgument(nullptr), "");
  EXPECT_EQ(pathFromArgument(""), "");
  EXPECT_EQ(pathFromArgument("C:\\data\\a2l\\main.a2l"), "C:\\data\\a2l\\main.a2l");
  // Each letter that the ANSI code page has, as the 8-bit string a host passes, comes out as
  // that letter in UTF-8.
  const std::vector<std::wstring> letters = {L"\u00e9", L"\u20ac", L"\u0436", L"\u03b1",
                                             L"\u65e5", L"\u00fc"};
  int checked = 0;
  for (const auto& letter : letters) {
    char bytes[8] = {};
    BOOL lossy = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, letter.c_str(), 1, bytes,
                                        sizeof bytes - 1, nullptr, &lossy);
    if (n <= 0 || lossy) continue;
    ++checked;
    EXPECT_EQ(pathFromArgument((std::string("x") + bytes + "y").c_str()),
              "x" + narrow(letter) + "y")
        << "code page " << ::GetACP();
  }
  EXPECT_GT(checked, 0) << "code page " << ::GetACP() << " has none of the test letters";
}

TEST(WindowsPath, AnArgumentNamesTheFileTheHostMeant) {
  test::TempDir dir;
  char bytes[8] = {};
  BOOL lossy = FALSE;
  if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u00e9", 1, bytes, 7, nullptr,
                            &lossy) <= 0 ||
      lossy)
    GTEST_SKIP() << "code page " << ::GetACP() << " has no e-acute";
  writeFileW(dir.wfile(L"caf\u00e9.txt"), "x");
  std::string ansi;
  ansi.resize(MAX_PATH * 2);
  const std::wstring wide = dir.wfile(L"caf\u00e9.txt");
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(),
                                      static_cast<int>(ansi.size()), nullptr, nullptr);
  ASSERT_GT(n, 0);
  ansi.resize(static_cast<std::size_t>(n - 1));
  EXPECT_EQ(readWholeFile(pathFromArgument(ansi.c_str()), realSysCalls()), "x");
}

// ----- reading ---------------------------------------------------------------------------------

TEST(WindowsFile, ReadsWholeFilesAndNamesWhatFailed) {
  test::TempDir dir;
  std::string big(300000, 'a');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i & 0xFF);
  writeFileW(dir.wfile(L"big"), big);
  writeFileW(dir.wfile(L"empty"), "");
  EXPECT_EQ(readWholeFile(dir.file("big"), realSysCalls()), big);
  EXPECT_EQ(readWholeFile(dir.file("empty"), realSysCalls()), "");

  struct Case {
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir.file("missing"), "(Windows error 2)"},
      {dir.file("no\\such\\dir"), "(Windows error 3)"},
      {dir.path(), "it is a directory"},
      {"", "cannot open \"\""},
      // Read anew for every code page, a device would not give the same bytes twice.
      {"NUL", "a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      (void)readWholeFile(c.path, realSysCalls());
      ADD_FAILURE() << "read " << c.path;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::FileOpenError) << c.path;
      const std::string message = e.what();
      EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

// ----- the replacing writer --------------------------------------------------------------------

// Faults for the writer and the temporary files: each entry, when set, replaces the real call.
DWORD gFailWith = 0;
int gCreateCalls = 0;
std::vector<DWORD> gDispositions;

BOOL WINAPI failingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  ::SetLastError(gFailWith);
  return FALSE;
}
BOOL WINAPI failingFlush(HANDLE) {
  ::SetLastError(gFailWith);
  return FALSE;
}
BOOL WINAPI failingReplace(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  ::SetLastError(gFailWith);
  return FALSE;
}
BOOL WINAPI failingMove(LPCWSTR, LPCWSTR, DWORD) {
  ::SetLastError(gFailWith);
  return FALSE;
}

void save(const std::string& target, std::string_view text, const SysCalls& sys) {
  ReplacingFileWriter writer(target, sys);
  writer.write(text);
  writer.commit();
}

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

// ----- temporary files -------------------------------------------------------------------------

// "~LC", one to four upper-case hexadecimal digits, ".TMP".
bool isTempName(const std::wstring& name) {
  if (name.size() < 8 || name.size() > 11 || name.compare(0, 3, L"~LC") != 0 ||
      name.compare(name.size() - 4, 4, L".TMP") != 0)
    return false;
  for (std::size_t i = 3; i < name.size() - 4; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
  }
  return true;
}

std::wstring gTempPath;
std::vector<std::uint32_t> gRandom;
std::size_t gRandomNext = 0;

DWORD WINAPI scriptedTempPath(DWORD size, LPWSTR buffer) {
  if (gTempPath.size() + 1 > size) return static_cast<DWORD>(gTempPath.size() + 1);
  std::memcpy(buffer, gTempPath.c_str(), (gTempPath.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(gTempPath.size());
}
BOOL WINAPI scriptedRandom(PUCHAR buffer, ULONG size) {
  if (size != sizeof(std::uint32_t) || gRandomNext == gRandom.size()) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::memcpy(buffer, &gRandom[gRandomNext++], sizeof(std::uint32_t));
  return TRUE;
}
HANDLE WINAPI recordingCreate(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
  ++gCreateCalls;
  gDispositions.push_back(disposition);
  return ::CreateFileW(path, access, share, sa, disposition, flags, templateFile);
}
HANDLE WINAPI refusingCreate(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  ++gCreateCalls;
  ::SetLastError(gFailWith);
  return INVALID_HANDLE_VALUE;
}

SysCalls scriptedTemp(const std::wstring& dir, std::vector<std::uint32_t> random) {
  gTempPath = dir;
  gRandom = std::move(random);
  gRandomNext = 0;
  gCreateCalls = 0;
  gDispositions.clear();
  SysCalls sys = realSysCalls();
  sys.getTempPath = scriptedTempPath;
  sys.genRandom = scriptedRandom;
  sys.createFile = recordingCreate;
  return sys;
}

TEST(WindowsTempFile, IsANewEmptyFileInTheTemporaryDirectory) {
  const std::string path = makeTempFileName(realSysCalls());
  const std::wstring wide = widen(path);
  const std::string dir = temporaryDirectory();
  ASSERT_EQ(path.compare(0, dir.size(), dir), 0) << path;
  EXPECT_TRUE(isTempName(wide.substr(wide.rfind(L'\\') + 1))) << path;
  EXPECT_EQ(readFileW(wide), "");
  { const TempFile owner(path, realSysCalls()); }
  EXPECT_FALSE(existsW(wide));
}

TEST(WindowsTempFile, NamesComeFromTheLow16BitsAndTakenNamesAreSkipped) {
  test::TempDir dir;
  const std::wstring prefix = dir.wpath() + L"\\";
  // Taken: the names of 0x1A2B and of 0 (65536 has the same low 16 bits, so does 0).
  writeFileW(prefix + L"~LC1A2B.TMP", "keep");
  ASSERT_TRUE(::CreateDirectoryW((prefix + L"~LC0.TMP").c_str(), nullptr));
  const SysCalls sys = scriptedTemp(prefix, {0x1A2B, 65536, 99999});
  const std::string path = makeTempFileName(sys);
  EXPECT_EQ(widen(path), prefix + L"~LC869F.TMP");  // 99999 = 0x1869F
  EXPECT_EQ(gRandomNext, 3u);
  EXPECT_EQ(readFileW(prefix + L"~LC1A2B.TMP"), "keep");
  for (const DWORD d : gDispositions) EXPECT_EQ(d, static_cast<DWORD>(CREATE_NEW));
  // A raw value at or above the last whole multiple of 100000 is drawn again.
  const SysCalls again = scriptedTemp(prefix, {0xFFFFFFFFu, 5});
  EXPECT_EQ(widen(makeTempFileName(again)), prefix + L"~LC5.TMP");
}

TEST(WindowsTempFile, FailuresAreTempFileErrors) {
  test::TempDir dir;
  struct Case {
    std::wstring tempPath;
    std::vector<std::uint32_t> random;
    DWORD createError;  // 0: the real CreateFileW
    const char* says;
  };
  const std::vector<Case> cases = {
      // With the name, the path would not fit in 260 characters.
      {std::wstring(250, L'd') + L"\\", {1}, 0, "cannot make a temporary file in"},
      {dir.wpath() + L"\\missing\\", {1}, 0, "(Windows error 3)"},
      {dir.wpath() + L"\\", {}, 0, "cannot draw a random number"},
      {dir.wpath() + L"\\", {1}, ERROR_ACCESS_DENIED, "(Windows error 5)"},
  };
  for (const auto& c : cases) {
    SysCalls sys = scriptedTemp(c.tempPath, c.random);
    if (c.createError != 0) {
      sys.createFile = refusingCreate;
      gFailWith = c.createError;
    }
    try {
      (void)makeTempFileName(sys);
      ADD_FAILURE() << c.says;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::TempFileError);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // Access denied where no file has the name is the directory's fault: no second try.
    if (c.createError != 0) {
      EXPECT_EQ(gCreateCalls, 1);
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

int gDeleteCalls = 0;
BOOL WINAPI countingDelete(LPCWSTR path) {
  ++gDeleteCalls;
  return ::DeleteFileW(path);
}

// A TempFile's file is opened for deletion on close when it is made, and its handle is kept: the
// system removes it when the TempFile goes (DeleteFileW is never called), also when the process is
// killed (see WindowsConversion.AProcessKilledWhileAnIncludeIsMergedLeavesNoTemporaryFile).
// Meanwhile nobody can delete it, rename it or open it without sharing deletion, and a writer told
// of it (writesInto) writes it where it is: no new file beside it, nothing renamed, a shorter
// content leaves no tail.
TEST(WindowsTempFile, GoesWithItsHandleAndIsWrittenWhereItIs) {
  test::TempDir dir;
  test::TempDir tmp;
  const std::wstring prefix = tmp.wpath() + L"\\";
  // Further numbers for the spill files of the content held until commit, below.
  SysCalls sys = scriptedTemp(prefix, {0x1A2B, 1, 2, 3, 4});
  gDeleteCalls = 0;
  sys.deleteFile = countingDelete;
  writeFileW(dir.wfile(L"source"), "source");
  const std::string source = dir.file("source");
  {
    TempFile file(sys);
    const std::wstring wide = widen(file.path());
    EXPECT_EQ(wide, prefix + L"~LC1A2B.TMP");
    EXPECT_EQ(gDispositions, std::vector<DWORD>{CREATE_NEW});
    EXPECT_EQ(wentries(tmp), std::vector<std::wstring>{L"~LC1A2B.TMP"});
    EXPECT_EQ(readWholeFile(file.path(), sys), "");

    EXPECT_FALSE(::DeleteFileW(wide.c_str()));
    EXPECT_FALSE(::MoveFileExW(wide.c_str(), (prefix + L"moved").c_str(), 0));
    const HANDLE unshared = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(unshared, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (unshared != INVALID_HANDLE_VALUE) ::CloseHandle(unshared);

    // Converted into from another file: written directly, past the writer's buffer and shorter.
    const std::string longer = std::string(std::size_t{3} << 20, 'x') + "end";
    for (const std::string& text : {longer, std::string("short"), std::string()}) {
      ReplacingFileWriter writer(file.path(), sys);
      writer.writesInto(file);
      writer.contentComesFrom(source);
      writer.write(text);
      writer.commit();
      EXPECT_FALSE(writer.synced());
      EXPECT_EQ(readWholeFile(file.path(), sys), text);
      EXPECT_EQ(wentries(tmp), std::vector<std::wstring>{L"~LC1A2B.TMP"});
    }
    // An attempt that fails part-way leaves the file to its owner.
    {
      ReplacingFileWriter writer(file.path(), sys);
      writer.writesInto(file);
      writer.contentComesFrom(source);
      writer.write(longer);
    }
    EXPECT_EQ(wentries(tmp), std::vector<std::wstring>{L"~LC1A2B.TMP"});
    // No file was made but the temporary one (a new file beside it would have been CREATE_NEW).
    EXPECT_EQ(std::count(gDispositions.begin(), gDispositions.end(), DWORD{CREATE_NEW}), 1);
    // Where the content may come from the file itself (or that is not said), it is held until
    // commit (past a megabyte in a spill file) and written into the file then.
    for (const bool fromItself : {true, false}) {
      ReplacingFileWriter writer(file.path(), sys);
      writer.writesInto(file);
      if (fromItself) writer.contentComesFrom(file.path());
      writer.write(longer);
      writer.write("!");
      writer.commit();
      EXPECT_EQ(readWholeFile(file.path(), sys), longer + "!");
      EXPECT_EQ(wentries(tmp), std::vector<std::wstring>{L"~LC1A2B.TMP"});
    }
    // Moved, it is still one file, deleted once.
    const TempFile moved(std::move(file));
    EXPECT_EQ(moved.path(), narrow(wide));
    EXPECT_TRUE(file.path().empty());
  }
  EXPECT_TRUE(tmp.entries().empty());
  EXPECT_EQ(gDeleteCalls, 0);
  EXPECT_EQ(readFileW(dir.wfile(L"source")), "source");
}

int gReplaceCalls = 0;
BOOL WINAPI countingReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                            LPVOID exclude, LPVOID reserved) {
  ++gReplaceCalls;
  return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

// Set: the next GetFileInformationByHandle describes a file of this identity instead.
const TempFile::Identity* gPassFor = nullptr;
BOOL WINAPI impostorInformation(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!::GetFileInformationByHandle(h, info)) return FALSE;
  if (const TempFile::Identity* id = std::exchange(gPassFor, nullptr)) {
    info->dwVolumeSerialNumber = id->volume;
    info->nFileIndexHigh = static_cast<DWORD>(id->index >> 32);
    info->nFileIndexLow = static_cast<DWORD>(id->index & 0xFFFFFFFFu);
  }
  return TRUE;
}

// A target is written where it is only if the writer was told of a TempFile and the file that
// the writer's own handle reaches is that TempFile's: a file of the same name in another
// directory, told of or not, also one that looked like the TempFile's when the target was first
// looked at, and a file taken over from makeTempFileName (no handle holds it for deletion) are
// replaced as any target is, by a new file beside them that ReplaceFileW puts in place. The
// TempFile's own file stays as it was.
TEST(WindowsTempFile, OnlyTheFileAWriterIsToldOfIsWrittenWhereItIs) {
  test::TempDir tmp;
  test::TempDir other;
  test::TempDir dir;
  writeFileW(dir.wfile(L"source"), "source");
  const std::string source = dir.file("source");
  const std::wstring prefix = tmp.wpath() + L"\\";
  SysCalls sys = scriptedTemp(prefix, {0x1A2B, 0x3C4D});
  const TempFile file(sys);
  ASSERT_EQ(widen(file.path()), prefix + L"~LC1A2B.TMP");
  {
    ReplacingFileWriter writer(file.path(), sys);
    writer.writesInto(file);
    writer.contentComesFrom(source);
    writer.write("mine");
    writer.commit();
  }
  const TempFile takenOver(makeTempFileName(sys), sys);
  ASSERT_EQ(widen(takenOver.path()), prefix + L"~LC3C4D.TMP");
  const std::string sameName = other.file("~LC1A2B.TMP");

  // Names for the new files beside the targets from the system's own source.
  sys.genRandom = realSysCalls().genRandom;
  sys.replaceFile = countingReplace;
  sys.getFileInformationByHandle = impostorInformation;
  struct Case {
    const char* what;
    std::string target;
    const TempFile* toldOf;
    bool passesAtFirst;  // the first look at the target takes it for the TempFile's file
  };
  const std::vector<Case> cases = {
      {"the same name elsewhere, told of the TempFile", sameName, &file, false},
      {"the same name elsewhere, told of nothing", sameName, nullptr, false},
      {"the same name elsewhere, taken for the TempFile's at first", sameName, &file, true},
      {"a file taken over, told of it", takenOver.path(), &takenOver, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileW(widen(c.target), "old");
    gDispositions.clear();
    gReplaceCalls = 0;
    gPassFor = c.passesAtFirst ? &file.identity() : nullptr;
    ReplacingFileWriter writer(c.target, sys);
    if (c.toldOf != nullptr) writer.writesInto(*c.toldOf);
    writer.contentComesFrom(source);
    writer.write("new");
    writer.commit();
    EXPECT_EQ(gPassFor, nullptr);  // the first look was taken in, where it was to be
    EXPECT_EQ(readFileW(widen(c.target)), "new");
    EXPECT_EQ(gReplaceCalls, 1);
    EXPECT_EQ(std::count(gDispositions.begin(), gDispositions.end(), DWORD{CREATE_NEW}), 1);
    EXPECT_EQ(wentries(other), std::vector<std::wstring>{L"~LC1A2B.TMP"});
    EXPECT_EQ(wentries(tmp), (std::vector<std::wstring>{L"~LC1A2B.TMP", L"~LC3C4D.TMP"}));
    EXPECT_EQ(readWholeFile(file.path(), sys), "mine");
  }
}

// ----- spill files -----------------------------------------------------------------------------

BOOL WINAPI refusingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  if (written != nullptr) *written = 0;
  ::SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST(WindowsSpillFile, ReadsBackWhatWasWrittenAndIsGoneOnceClosed) {
  test::TempDir dir;
  const std::wstring prefix = dir.wpath() + L"\\";
  writeFileW(prefix + L"~LC7.TMP", "taken");
  const SysCalls sys = scriptedTemp(prefix, {7, 8});
  std::string data;
  for (int i = 0; i < 70000; ++i) data += static_cast<char>('a' + i % 23);
  {
    SpillFile spill(sys);
    ASSERT_EQ(gDispositions, std::vector<DWORD>({CREATE_NEW, CREATE_NEW}));
    EXPECT_EQ(readFileW(prefix + L"~LC7.TMP"), "taken");
    spill.write(std::string_view(data).substr(0, 12345));
    spill.write(std::string_view(data).substr(12345));
    spill.rewind();
    std::string back;
    char buffer[4096];
    while (const std::size_t n = spill.read(buffer, sizeof buffer)) back.append(buffer, n);
    EXPECT_EQ(back, data);
    // Nobody else opens it meanwhile.
    const HANDLE other = ::CreateFileW((prefix + L"~LC8.TMP").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"~LC7.TMP"}));
}

TEST(WindowsSpillFile, AFailedWriteIsATempFileErrorAndLeavesNoFile) {
  test::TempDir dir;
  SysCalls sys = scriptedTemp(dir.wpath() + L"\\", {3});
  sys.writeFile = refusingWrite;
  try {
    SpillFile spill(sys);
    spill.write("some text");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::TempFileError);
    EXPECT_NE(std::string(e.what()).find("(Windows error 112)"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(dir.entries().empty());
}

// A device target is written in place once the content is complete; what does not fit the
// writer's buffer waits in a spill file meanwhile. The seam tells the spill file's handle by its
// delete-on-close flag and counts what goes into it.
std::set<HANDLE> gSpillHandles;
std::size_t gSpilledBytes = 0;
bool gFailSpillWrites = false;

HANDLE WINAPI spillRecordingCreate(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                   HANDLE templateFile) {
  const HANDLE h = ::CreateFileW(path, access, share, sa, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0)
    gSpillHandles.insert(h);
  return h;
}
BOOL WINAPI spillCountingWrite(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written,
                               LPOVERLAPPED overlapped) {
  if (gSpillHandles.count(h) != 0) {
    if (gFailSpillWrites) {
      if (written != nullptr) *written = 0;
      ::SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    gSpilledBytes += size;
  }
  return ::WriteFile(h, buffer, size, written, overlapped);
}
BOOL WINAPI spillForgettingClose(HANDLE h) {
  gSpillHandles.erase(h);
  return ::CloseHandle(h);
}

TEST(WindowsWriter, ADeviceTargetGetsALargeContentThroughASpillFile) {
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  test::TempDir dir;
  for (const std::size_t size : {std::size_t{5000}, 3 * kBuffer + 17}) {
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (fail ? " bytes, the spill fails" : " bytes"));
      SysCalls sys = scriptedTemp(dir.wpath() + L"\\", {1, 2});
      sys.createFile = spillRecordingCreate;
      sys.writeFile = spillCountingWrite;
      sys.closeHandle = spillForgettingClose;
      gSpilledBytes = 0;
      gFailSpillWrites = fail;
      const bool spills = size > kBuffer;
      try {
        save("NUL", std::string(size, 'x'), sys);
        EXPECT_FALSE(fail && spills) << "no error";
      } catch (const Error& e) {
        EXPECT_TRUE(fail && spills) << e.what();
        EXPECT_EQ(e.kind(), ErrorKind::TempFileError) << e.what();
      }
      EXPECT_EQ(gSpilledBytes, spills && !fail ? size : 0);
      EXPECT_TRUE(gSpillHandles.empty()) << "the spill file is still open";
      EXPECT_TRUE(dir.entries().empty()) << "a spill file is left";
    }
  }
}

// The test programs are compiled with the library's flags. Without SSE2 the clean-up scan runs
// byte by byte: correct, but several times slower, and no test of the results would notice.
TEST(WindowsBuild, TheCleanupScanIsCompiledWithSse2) {
#if defined(__SSE2__)
  SUCCEED();
#else
  ADD_FAILURE() << "compiled without SSE2: the clean-up scan falls back to byte loops";
#endif
}

// ----- the decoders ----------------------------------------------------------------------------

// The multi-byte code pages are the library's own decoders here too, whatever the system has.
TEST(WindowsDecoders, EachCodePageDecodesItsSample) {
  struct Case {
    std::int32_t codePage;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {54936, "a\xC4\xE3\xBA\xC3\x81\x30\x81\x30", "a\xE4\xBD\xA0\xE5\xA5\xBD\xC2\x80"},
      {51936, "a\xC4\xE3\xBA\xC3", "a\xE4\xBD\xA0\xE5\xA5\xBD"},
      {51949, "a\xC7\xD1", "a\xED\x95\x9C"},
      {51950, "a\xC4\xA1", "a\xE4\xB8\x80"},
      {65000, "Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!"},
      {51932, "a\xC6\xFC\xCB\xDC", "a\xE6\x97\xA5\xE6\x9C\xAC"},
      {50227, "a\x1B$)A\x0E\x44\x63\x0F", "a\xE4\xBD\xA0"},
      {936, "a\xC4\xE3\x80", "a\xE4\xBD\xA0\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeWhole(c.codePage, c.bytes), c.text) << c.codePage;
  // A code page of the system's that the registry does not have (EBCDIC 37) is no decoder of the
  // library's.
  EXPECT_THROW((void)codecs::makeDecoder(37), Error);
}

// Decoding in pieces gives what decoding at once gives, wherever the pieces are cut.
TEST(WindowsDecoders, PiecesDecodeAsTheWhole) {
  struct Case {
    std::int32_t codePage;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {65000, "A+ImIDkQ. x+AGEAYgBj-y\r\n+2D3eAA-\n+-+ZeVnLIqe- end\t+AAA"},
      {54936, "\xC4\xE3 \xBA\xC3\r\n\x81\x30\x81\x30 a\x81 b\xFF\xC4\n\xE3\x95\x33\x82\x35\x82"},
      {51932, "\xC6\xFC \xCB\xDC\n\x8F\xB0\xA1 x\xC6"},
      {51949, "\xC7\xD1 \xB1\xDB\n\xA0\xC7 x\xC7"},
      {51950, "\xC4\xA1 \x8E\xA2\xA1\xA1\n\x8E\xAF\xA1\xA1 \x8E\xA1 x\xC4"},
  };
  for (const auto& c : cases) {
    const std::string whole = decodeWhole(c.codePage, c.bytes);
    for (std::size_t i = 0; i <= c.bytes.size(); ++i) {
      for (std::size_t j = i; j <= c.bytes.size(); ++j) {
        const auto decoder = codecs::makeDecoder(c.codePage);
        std::string out;
        const std::string_view all(c.bytes);
        decoder->decode(all.substr(0, i), false, out);
        decoder->decode(all.substr(i, j - i), false, out);
        decoder->decode(all.substr(j), true, out);
        ASSERT_EQ(out, whole) << c.codePage << " cut at " << i << " and " << j;
      }
    }
  }
}

// ----- what is asked of the system's converter -------------------------------------------------
//
// GB18030, the EUC family, UTF-7, ISO-2022-CN and the table code pages are the library's own
// business on every platform: whether Windows or Wine has them must not matter. The test counts
// the calls of MultiByteToWideChar by code page, through a stand-in put into this program's import
// table: the library is linked into the program, so every call it makes, from whatever source
// file, goes through that table.

using MultiByteToWideCharFn = int(WINAPI*)(UINT, DWORD, LPCCH, int, LPWSTR, int);

// What the stand-in saw. An import-table entry is a plain function with no room for a context,
// so the stand-in finds its record here; one test at a time installs it (ConverterCalls).
struct ConverterLog {
  std::mutex mutex;
  MultiByteToWideCharFn real = nullptr;
  std::vector<UINT> codePages;
};
ConverterLog& converterLog() {
  static ConverterLog log;
  return log;
}

int WINAPI countingMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH bytes, int length,
                                       LPWSTR wide, int units) {
  ConverterLog& log = converterLog();
  MultiByteToWideCharFn real = nullptr;
  {
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.codePages.push_back(codePage);
    real = log.real;
  }
  return real(codePage, flags, bytes, length, wide, units);
}

// While it lives, this program's imports of MultiByteToWideChar (from any DLL) call the counting
// stand-in, which records the code page and calls the real function.
class ConverterCalls {
 public:
  ConverterCalls() {
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* dll =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
      const DWORD namesAt =
          dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk;
      auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
      auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slot) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
            base + static_cast<std::uintptr_t>(names->u1.AddressOfData));
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "MultiByteToWideChar") != 0)
          continue;
        const auto original = static_cast<std::uintptr_t>(slot->u1.Function);
        {
          const std::lock_guard<std::mutex> lock(converterLog().mutex);
          converterLog().real = reinterpret_cast<MultiByteToWideCharFn>(original);
          converterLog().codePages.clear();
        }
        write(slot, reinterpret_cast<std::uintptr_t>(&countingMultiByteToWideChar));
        patched_.push_back({slot, original});
      }
    }
  }
  ~ConverterCalls() {
    for (const auto& p : patched_) write(p.slot, p.original);
  }
  ConverterCalls(const ConverterCalls&) = delete;
  ConverterCalls& operator=(const ConverterCalls&) = delete;

  // Whether the stand-in is in place: a count of zero means something only then.
  bool installed() const noexcept { return !patched_.empty(); }

  // How often MultiByteToWideChar was called with `codePage` so far, and forgets it.
  std::size_t take(UINT codePage) {
    const std::lock_guard<std::mutex> lock(converterLog().mutex);
    std::vector<UINT>& seen = converterLog().codePages;
    const auto n = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), codePage));
    seen.erase(std::remove(seen.begin(), seen.end(), codePage), seen.end());
    return n;
  }

 private:
  struct Patched {
    IMAGE_THUNK_DATA* slot;
    std::uintptr_t original;
  };
  static void write(IMAGE_THUNK_DATA* slot, std::uintptr_t function) {
    DWORD was = 0;
    if (!::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was))
      throw std::runtime_error("cannot make the import table writable");
    slot->u1.Function = function;
    ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
  }
  std::vector<Patched> patched_;
};

// Converts `bytes` from a file with the code-page list `codePages` through the extension API's
// conversion; returns the target, or "" with `ok` false.
std::string convertWithList(const test::TempDir& dir, const std::string& bytes,
                            const std::vector<std::int32_t>& codePages, std::int32_t& codePage,
                            bool& ok) {
  writeFileW(dir.wfile(L"sample.txt"), bytes);
  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.on_diagnostic = [](void*, const char*) {};
  options.code_pages = codePages.empty() ? nullptr : codePages.data();
  options.code_page_count = codePages.size();
  ravelkin_report report{};
  report.struct_size = sizeof report;
  (void)::DeleteFileW(dir.wfile(L"out.txt").c_str());
  ok = api::convert(dir.file("sample.txt").c_str(), dir.file("out.txt").c_str(), &options,
                    &report) != 0;
  codePage = report.code_page;
  return ok ? readFileW(dir.wfile(L"out.txt")) : std::string();
}

TEST(WindowsDecoders, TheSystemConverterIsNeverAskedForTheTableBasedCodePages) {
  struct Case {
    std::int32_t codePage;
    std::string bytes;
    std::string text;
  };
  // A line of each, a character of every kind the code page has, and an ill-formed byte.
  const std::vector<Case> cases = {
      {54936, "a\xC4\xE3\x81\x30\x81\x30\x95\x32\x82\x36\xFF\n",
       "a\xE4\xBD\xA0\xC2\x80\xF0\xA0\x80\x80\xEF\xBF\xBD"},
      {51936, "a\xC4\xE3\xBA\xC3\n", "a\xE4\xBD\xA0\xE5\xA5\xBD"},
      {51949, "a\xC7\xD1\n", "a\xED\x95\x9C"},
      {51950, "a\xC4\xA1\x8E\xA2\xA1\xA1\n", "a\xE4\xB8\x80\xE4\xB9\x82"},
      {65000, "Hi Mom -+Jjo--!\n", "Hi Mom -\xE2\x98\xBA-!"},
      {51932, "a\xC6\xFC\x8E\xB1\x8F\xB0\xA1\n", "a\xE6\x97\xA5\xEF\xBD\xB1\xE4\xB8\x82"},
      {50227, "a\x1B$)A\x0E\x44\x63\x0F\n", "a\xE4\xBD\xA0"},
      {1251, "a\xC4\x98\n", "a\xD0\x94\xC2\x98"},
      {866, "a\x84\n", "a\xD0\x94"},
      {932, "a\x93\xFA\xB1\x85\x40\n", "a\xE6\x97\xA5\xEF\xBD\xB1\xEF\xBF\xBD@"},
      {950, "a\xA4\xA4\xFA\x40\n", "a\xE4\xB8\xAD\xEE\x80\x80"},
  };
  test::TempDir dir;
  ConverterCalls calls;
  ASSERT_TRUE(calls.installed()) << "this program imports no MultiByteToWideChar";

  std::string asked;
  for (const auto& c : cases) {
    std::int32_t codePage = 0;
    bool ok = false;
    const std::string target = convertWithList(dir, c.bytes, {c.codePage}, codePage, ok);
    EXPECT_TRUE(ok) << c.codePage;
    EXPECT_EQ(target, kMark + c.text + "\r\n") << c.codePage;
    for (const auto& other : cases) {
      if (const std::size_t n = calls.take(static_cast<UINT>(other.codePage)); n > 0)
        asked += " " + std::to_string(other.codePage) + " (" + std::to_string(n) +
                 " calls, converting as " + std::to_string(c.codePage) + ")";
    }
  }
  // The built-in table, on a file that GB18030 wins.
  std::int32_t codePage = 0;
  bool ok = false;
  (void)convertWithList(dir, cases[0].bytes, {}, codePage, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(codePage, 54936);
  for (const auto& c : cases)
    if (const std::size_t n = calls.take(static_cast<UINT>(c.codePage)); n > 0)
      asked += " " + std::to_string(c.codePage) + " (" + std::to_string(n) +
               " calls, built-in table)";
  EXPECT_EQ(asked, "") << "the system's converter was asked for";

  // The stand-in does see the library's calls: the mark entry reads a file without a mark in the
  // ANSI code page, which is still the system's.
  (void)convertWithList(dir, "plain text\n", {0}, codePage, ok);
  EXPECT_TRUE(ok);
  EXPECT_GT(calls.take(::GetACP()) + calls.take(CP_ACP), 0u);
}

// ----- the ANSI code page ----------------------------------------------------------------------
//
// The byte-order-mark entry reads a file without a mark in the system's ANSI code page, whichever
// it is. These tests run in the default locale and again under Wine in other locales (see
// CMakeLists.txt), which set RAVELKIN_TEST_ANSI_CODE_PAGE to the code page the locale must give.

struct AnsiSample {
  std::int32_t codePage;
  std::string bytes;  // a line in that code page, LF-terminated
  std::string text;   // its decoding
  std::string wide;   // the code page's longest kind of character, to put across a piece boundary
  std::string wideText;
};

const std::vector<AnsiSample>& ansiSamples() {
  static const std::vector<AnsiSample> samples = {
      {1252, "caf\xE9 \x80\n", "caf\xC3\xA9 \xE2\x82\xAC\n", "\xE9", "\xC3\xA9"},
      {1251, "\xC0\xE1\n", "\xD0\x90\xD0\xB1\n", "\xFF", "\xD1\x8F"},
      // Shift_JIS: a trail byte may look like ASCII ("\x95\x5C" is one kanji, not a backslash);
      // half-width katakana are single bytes above 0x80.
      {932, "\x93\xFA\x96\x7B \x95\x5C\xB1\n",
       "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xA1\xA8\xEF\xBD\xB1\n", "\x95\x5C", "\xE8\xA1\xA8"},
      // UTF-8 as the ANSI code page is lenient: an invalid byte gives U+FFFD, not a failure.
      {65001, "\xD0\x90\xFF\xE6\x97\xA5\n", "\xD0\x90\xEF\xBF\xBD\xE6\x97\xA5\n",
       "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  return samples;
}

// The sample for this system's ANSI code page, or null (the test is then skipped). A locale run
// that did not get the code page it asked for fails.
const AnsiSample* ansiSample() {
  const auto acp = static_cast<std::int32_t>(::GetACP());
  if (const char* wanted = std::getenv("RAVELKIN_TEST_ANSI_CODE_PAGE")) {
    EXPECT_EQ(acp, std::atoi(wanted)) << "the locale did not set the ANSI code page";
  }
  for (const auto& sample : ansiSamples())
    if (sample.codePage == acp) return &sample;
  return nullptr;
}

std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Converts `source` with the extension API's conversion (the body of ravelkin_convert) and the
// code-page list {0}.
struct AnsiConversion {
  bool ok = false;
  std::string target;
  std::int32_t codePage = 0;
  std::vector<std::string> diagnostics;
};
AnsiConversion convertByMark(const test::TempDir& dir, const std::string& source) {
  writeFileW(dir.wfile(L"ansi.txt"), source);
  AnsiConversion result;
  static constexpr std::int32_t kByMark[] = {0};
  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.user = &result.diagnostics;
  options.on_diagnostic = [](void* user, const char* line) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
  };
  options.code_pages = kByMark;
  options.code_page_count = 1;
  ravelkin_report report{};
  report.struct_size = sizeof report;
  result.ok = api::convert(dir.file("ansi.txt").c_str(), dir.file("out.txt").c_str(),
                               &options, &report) != 0;
  result.codePage = report.code_page;
  if (result.ok) result.target = readFileW(dir.wfile(L"out.txt"));
  return result;
}

TEST(WindowsAnsi, AFileWithoutAMarkIsReadInTheAnsiCodePage) {
  const AnsiSample* sample = ansiSample();
  if (sample == nullptr) GTEST_SKIP() << "no sample for code page " << ::GetACP();
  test::TempDir dir;
  const AnsiConversion result = convertByMark(dir, sample->bytes);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.codePage, 0);
  for (const auto& line : result.diagnostics) ADD_FAILURE() << line;
  EXPECT_EQ(result.target, kMark + crlf(sample->text));
}

// Cut anywhere, in up to three pieces, the decoder gives what it gives for the whole.
TEST(WindowsAnsi, PiecesDecodeAsTheWhole) {
  const AnsiSample* sample = ansiSample();
  if (sample == nullptr) GTEST_SKIP() << "no sample for code page " << ::GetACP();
  const std::string bytes = sample->bytes + sample->wide + "x" + sample->wide + sample->bytes;
  const std::string text = sample->text + sample->wideText + "x" + sample->wideText + sample->text;
  std::string whole;
  codecs::makeSystemAnsiDecoder()->decode(bytes, true, whole);
  ASSERT_EQ(whole, text);
  const std::string_view all(bytes);
  for (std::size_t i = 0; i <= all.size(); ++i) {
    for (std::size_t j = i; j <= all.size(); ++j) {
      const auto decoder = codecs::makeSystemAnsiDecoder();
      std::string out;
      decoder->decode(all.substr(0, i), false, out);
      decoder->decode(all.substr(i, j - i), false, out);
      decoder->decode(all.substr(j), true, out);
      ASSERT_EQ(out, text) << "cut at " << i << " and " << j;
    }
  }
}

// The reader hands the decoder 1 MiB pieces; a character across the first boundary comes out
// whole, in a file of many lines (so that the decoder can divide the text often).
TEST(WindowsAnsi, ACharacterAcrossTheReadersPiecesStaysWhole) {
  const AnsiSample* sample = ansiSample();
  if (sample == nullptr) GTEST_SKIP() << "no sample for code page " << ::GetACP();
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // the reader's piece size
  const std::size_t start = kPiece - sample->wide.size() / 2;
  std::string source;
  source.reserve(kPiece + 64);
  std::string expected = kMark;
  expected.reserve(kPiece + kPiece / 8);
  const std::string line = sample->bytes;
  while (source.size() + line.size() < start) {
    source += line;
    expected += crlf(sample->text);
  }
  const std::string fill(start - source.size(), 'x');
  source += fill + sample->wide + "\nend\n";
  expected += fill + sample->wideText + "\r\nend\r\n";
  test::TempDir dir;
  const AnsiConversion result = convertByMark(dir, source);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.target.size(), expected.size());
  EXPECT_TRUE(result.target == expected)
      << "first difference at byte "
      << std::mismatch(expected.begin(), expected.end(), result.target.begin()).first -
             expected.begin();
}

// ----- conversions through the platform layer --------------------------------------------------

TEST(WindowsConversion, LatinOneTextGoesToTheFirstLenientCodePage) {
  test::TempDir dir;
  writeFileW(dir.wfile(L"latin1.txt"), "caf\xE9\nna\xEFve");
  RecordingDiagnostics diagnostics;
  const Services services{diagnostics, realSysCalls()};
  ConversionReport report;
  ASSERT_TRUE(ConvertToUtf8(dir.file("latin1.txt"), dir.file("out.txt"), services, &report));
  ASSERT_FALSE(diagnostics.lines().empty());
  EXPECT_EQ(kindOf(diagnostics.lines()[0]), "EncodingError");
  // GB18030, the library's own decoder on every system, reads every byte sequence.
  EXPECT_EQ(report.codePage, 54936);
  EXPECT_EQ(diagnostics.lines().size(), 1u);
}

// A file system that takes at most gLargestFile bytes per file (a quota, a nearly full disk):
// what goes past it fails with ERROR_DISK_FULL.
LONGLONG gLargestFile = 0;
BOOL WINAPI cappedWrite(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written,
                        LPOVERLAPPED overlapped) {
  LARGE_INTEGER at{};
  if (::GetFileType(handle) == FILE_TYPE_DISK &&
      ::SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) &&
      at.QuadPart + static_cast<LONGLONG>(size) > gLargestFile) {
    if (written != nullptr) *written = 0;
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return ::WriteFile(handle, buffer, size, written, overlapped);
}

TEST(WindowsConversion, ATargetThatCannotBeWrittenEndsTheTrial) {
  // The first code page that reads Latin-1 text writes more than the disk takes; UTF-32, at three
  // quarters of the size, would fit, and must not get the chance.
  test::TempDir dir;
  std::string text;
  while (text.size() < (std::size_t{3} << 20))
    text += "Gr\xFC\xDF\xE9 K\xF6ln, H\xF6he \xB0\xC4\xD6\xDC\n";
  writeFileW(dir.wfile(L"latin1.txt"), text);
  writeFileW(dir.wfile(L"target.txt"), "old");
  SysCalls sys = realSysCalls();
  sys.writeFile = cappedWrite;
  sys.backgroundIo = false;
  gLargestFile = static_cast<LONGLONG>(text.size());
  RecordingDiagnostics diagnostics;
  ConversionReport report;
  EXPECT_FALSE(ConvertToUtf8(dir.file("latin1.txt"), dir.file("target.txt"), {diagnostics, sys},
                             &report));
  const auto lines = diagnostics.lines();
  ASSERT_EQ(lines.size(), 13u);
  // From the first line that names the full disk on, every line is that line.
  const auto full = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("(Windows error 112)") != std::string::npos;
  });
  ASSERT_NE(full, lines.end());
  for (auto it = full; it != lines.end(); ++it) EXPECT_EQ(*it, *full);
  EXPECT_EQ(readFileW(dir.wfile(L"target.txt")), "old");
  EXPECT_EQ(wentries(dir), (std::vector<std::wstring>{L"latin1.txt", L"target.txt"}));
}

TEST(WindowsConversion, AMissingSourceCostsOneLinePerCandidate) {
  test::TempDir dir;
  RecordingDiagnostics diagnostics;
  const Services services{diagnostics, realSysCalls()};
  EXPECT_FALSE(ConvertToUtf8(dir.file("missing"), dir.file("out"), services));
  ASSERT_EQ(diagnostics.lines().size(), 13u);
  for (const std::string& line : diagnostics.lines())
    EXPECT_EQ(kindOf(line), "FileOpenError") << line;
  EXPECT_TRUE(dir.entries().empty());
}

TEST(WindowsConversion, IncludesResolveByWindowsRulesAndLeaveNoTemporaryFile) {
  test::TempDir dir;
  test::TempDir tmp;
  ASSERT_TRUE(::CreateDirectoryW(dir.wfile(L"proj").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(dir.wfile(L"proj\\a2l").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(dir.wfile(L"proj\\common").c_str(), nullptr));
  writeFileW(dir.wfile(L"proj\\common\\sub.a2l"), "SUB\n");
  writeFileW(dir.wfile(L"abs.a2l"), "ABS\n");
  // Relative with "..", drive-absolute, and one that does not exist (dropped).
  writeFileW(dir.wfile(L"copy.a2l"), "first\n/include \"..\\common\\sub.a2l\"\n/INCLUDE \"" +
                                         dir.file("abs.a2l") +
                                         "\"\n/include \"none.a2l\"\nlast\n");
  RecordingDiagnostics diagnostics;
  SysCalls sys = realSysCalls();
  gTempPath = tmp.wpath() + L"\\";
  sys.getTempPath = scriptedTempPath;
  const Services services{diagnostics, sys};
  A2LReport report;
  ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("proj\\a2l\\main.a2l"), dir.file("copy.a2l"),
                                dir.file("out.a2l"), services, &report));
  EXPECT_EQ(readFileW(dir.wfile(L"out.a2l")), kMark + "first\r\nSUB\r\nABS\r\nlast\r\n");
  ASSERT_EQ(report.includes.size(), 3u);
  EXPECT_EQ(report.includes[0].path, dir.file("proj\\common\\sub.a2l"));
  EXPECT_TRUE(report.includes[0].merged);
  EXPECT_TRUE(report.includes[1].merged);
  EXPECT_EQ(report.includes[2].path, dir.file("proj\\a2l\\none.a2l"));
  EXPECT_FALSE(report.includes[2].merged);
  EXPECT_TRUE(tmp.entries().empty()) << "temporary files left: " << tmp.entries().size();
}

// Whether `path` ends in a name of the temporary files' form.
bool namesTempFile(LPCWSTR path) {
  const std::wstring p(path);
  const std::size_t slash = p.find_last_of(L"\\/");
  return isTempName(slash == std::wstring::npos ? p : p.substr(slash + 1));
}

// The new files an include merge makes, by name.
std::vector<std::wstring> gNewFiles;
HANDLE WINAPI newFileRecordingCreate(LPCWSTR path, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                     HANDLE templateFile) {
  if (disposition != OPEN_EXISTING) gNewFiles.emplace_back(path);
  return ::CreateFileW(path, access, share, sa, disposition, flags, templateFile);
}

// An include larger than the writer's buffer, with a byte that is not UTF-8 near its end: the
// first candidate writes two megabytes into the temporary file before it fails, and the next one
// writes it anew. The merge holds exactly what converting the include by itself gives, and the
// one file made in TEMP is the temporary file, made once (no new file beside it, no rename).
TEST(WindowsConversion, ALargeIncludeMergesAsItConvertsAndMakesOneFileInTemp) {
  test::TempDir dir;
  test::TempDir tmp;
  std::string include;
  for (int i = 0; include.size() < (std::size_t{5} << 19); ++i)
    include += "  /begin MEASUREMENT m" + std::to_string(i) + " \"x\" UBYTE\n";
  include += "caf\xE9\n";
  writeFileW(dir.wfile(L"inc.a2l"), include);
  writeFileW(dir.wfile(L"main.a2l"), "first\n/include \"inc.a2l\"\nlast\n");
  RecordingDiagnostics diagnostics;
  SysCalls sys = realSysCalls();
  gTempPath = tmp.wpath() + L"\\";
  sys.getTempPath = scriptedTempPath;
  const Services services{diagnostics, sys};
  ConversionReport plain;
  ASSERT_TRUE(ConvertToUtf8(dir.file("inc.a2l"), dir.file("plain.txt"), services, &plain));
  EXPECT_GT(plain.attempts, 1);
  const std::string converted = readFileW(dir.wfile(L"plain.txt"));
  ASSERT_EQ(converted.compare(0, kMark.size(), kMark), 0);
  const std::size_t plainLines = diagnostics.lines().size();

  gNewFiles.clear();
  sys.createFile = newFileRecordingCreate;
  A2LReport report;
  ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("main.a2l"), dir.file("main.a2l"), dir.file("out.a2l"),
                                services, &report));
  EXPECT_EQ(readFileW(dir.wfile(L"out.a2l")),
            kMark + "first\r\n" + converted.substr(kMark.size()) + "last\r\n");
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_TRUE(report.includes[0].merged);
  EXPECT_EQ(report.includes[0].conversion.codePage, plain.codePage);
  EXPECT_EQ(diagnostics.lines().size(), 2 * plainLines);
  std::vector<std::wstring> inTemp;
  for (const std::wstring& made : gNewFiles) {
    if (made.compare(0, gTempPath.size(), gTempPath) == 0) inTemp.push_back(made);
  }
  ASSERT_EQ(inTemp.size(), 1u);
  EXPECT_TRUE(namesTempFile(inTemp[0].c_str())) << narrow(inTemp[0]);
  EXPECT_TRUE(tmp.entries().empty()) << "temporary files left: " << tmp.entries().size();
}

// An include of the target gets what the first stage makes of the source: the source converted
// into a TempFile, which the include's own trial converts into a second one. Each is written
// where it is, so the only files made in TEMP are those two.
TEST(WindowsConversion, AnIncludeOfTheTargetGoesThroughTemporaryFilesOnly) {
  test::TempDir dir;
  test::TempDir tmp;
  writeFileW(dir.wfile(L"main.a2l"), "first\n/include \"out.a2l\"\nlast\n");
  RecordingDiagnostics diagnostics;
  SysCalls sys = realSysCalls();
  gTempPath = tmp.wpath() + L"\\";
  sys.getTempPath = scriptedTempPath;
  sys.createFile = newFileRecordingCreate;
  gNewFiles.clear();
  const Services services{diagnostics, sys};
  A2LReport report;
  ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("main.a2l"), dir.file("main.a2l"), dir.file("out.a2l"),
                                services, &report));
  EXPECT_EQ(readFileW(dir.wfile(L"out.a2l")),
            kMark + "first\r\nfirst\r\n/include \"out.a2l\"\r\nlast\r\nlast\r\n");
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_TRUE(report.includes[0].merged);
  EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{});
  std::vector<std::wstring> inTemp;
  for (const std::wstring& made : gNewFiles) {
    if (made.compare(0, gTempPath.size(), gTempPath) == 0) inTemp.push_back(made);
  }
  ASSERT_EQ(inTemp.size(), 2u);
  for (const std::wstring& made : inTemp) EXPECT_TRUE(namesTempFile(made.c_str())) << narrow(made);
  EXPECT_TRUE(tmp.entries().empty()) << "temporary files left: " << tmp.entries().size();
}

// Whether a file was there before the call or not, and whichever way an include's name leads to
// the target (the system compares names without case), it gets the first stage's text; a name
// with a NUL in it names no file, not even the one its first part names.
TEST(WindowsConversion, AnIncludeOfTheTargetGetsTheFirstStagesTextHoweverItIsSpelled) {
  test::TempDir dir;
  test::TempDir tmp;
  ASSERT_TRUE(::CreateDirectoryW(dir.wfile(L"base").c_str(), nullptr));
  SysCalls sys = realSysCalls();
  gTempPath = tmp.wpath() + L"\\";
  sys.getTempPath = scriptedTempPath;
  const std::string leaf = dir.path().substr(dir.path().find_last_of('\\') + 1);
  const std::vector<std::string> names = {"..\\out.a2l", "..\\OUT.A2L", dir.file("out.a2l"),
                                          "..\\..\\" + leaf + "\\base\\..\\Out.a2l"};
  for (const std::string& name : names) {
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(name + (existed ? ", the target there before" : ", no target before"));
      ::DeleteFileW(dir.wfile(L"out.a2l").c_str());
      if (existed) writeFileW(dir.wfile(L"out.a2l"), "OLD\n");
      const std::string line = "/include \"" + name + "\"";
      writeFileW(dir.wfile(L"main.a2l"), "first\n" + line + "\nlast\n");
      RecordingDiagnostics diagnostics;
      const Services services{diagnostics, sys};
      A2LReport report;
      ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base\\main.a2l"), dir.file("main.a2l"),
                                    dir.file("out.a2l"), services, &report));
      EXPECT_EQ(readFileW(dir.wfile(L"out.a2l")),
                kMark + "first\r\nfirst\r\n" + line + "\r\nlast\r\nlast\r\n");
      ASSERT_EQ(report.includes.size(), 1u);
      EXPECT_TRUE(report.includes[0].merged);
      EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{});
    }
  }
  writeFileW(dir.wfile(L"main.a2l"),
             "first\n/include \"..\\out.a2l" + std::string(1, '\0') + "x\"\nlast\n");
  RecordingDiagnostics diagnostics;
  A2LReport report;
  ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base\\main.a2l"), dir.file("main.a2l"),
                                dir.file("out.a2l"), {diagnostics, sys}, &report));
  EXPECT_EQ(readFileW(dir.wfile(L"out.a2l")), kMark + "first\r\nlast\r\n");
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_FALSE(report.includes[0].merged);
  ASSERT_EQ(diagnostics.lines().size(), 13u);
  const std::string shown = "FileOpenError: cannot open \"" + dir.file("out.a2l\\x00x") + "\": ";
  for (const std::string& l : diagnostics.lines()) {
    EXPECT_EQ(l.rfind(shown, 0), 0u) << l;
    EXPECT_NE(l.find("(Windows error 2)"), std::string::npos) << l;
  }
  EXPECT_TRUE(tmp.entries().empty()) << "temporary files left: " << tmp.entries().size();
}

// A process killed while an include is converted into its temporary file, between that and the
// merge, or while the merge reads it back, leaves nothing in TEMP (and no new target). The test
// runs itself as a child that terminates itself (TerminateProcess: no destructor runs) at the
// chosen moment, seen by its calls to files in TEMP.
constexpr const wchar_t* kKilledMergeEnv = L"RAVELKIN_KILLED_MERGE";
enum class KillMoment { writing, reopening, reading };
KillMoment gKillMoment = KillMoment::writing;
std::set<HANDLE> gTempWriters;
std::set<HANDLE> gTempReaders;
int gTempCalls = 0;

[[noreturn]] void killSelf() {
  ::TerminateProcess(::GetCurrentProcess(), 3);
  std::abort();
}
HANDLE WINAPI killingCreate(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flags, HANDLE templateFile) {
  // Any file in TEMP: the include's temporary file (and whatever else a conversion puts there).
  const bool temp = std::wstring_view(path).substr(0, gTempPath.size()) == gTempPath;
  if (temp && (access & GENERIC_READ) != 0 && gKillMoment == KillMoment::reopening) killSelf();
  const HANDLE h = ::CreateFileW(path, access, share, sa, disposition, flags, templateFile);
  if (temp && h != INVALID_HANDLE_VALUE && (access & GENERIC_WRITE) != 0) gTempWriters.insert(h);
  if (temp && h != INVALID_HANDLE_VALUE && (access & GENERIC_READ) != 0) gTempReaders.insert(h);
  return h;
}
BOOL WINAPI killingWrite(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written,
                         LPOVERLAPPED overlapped) {
  // The second write: a megabyte is in the file.
  if (gTempWriters.count(h) != 0 && gKillMoment == KillMoment::writing && ++gTempCalls == 2)
    killSelf();
  return ::WriteFile(h, buffer, size, written, overlapped);
}
BOOL WINAPI killingRead(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read,
                        LPOVERLAPPED overlapped) {
  // The second read: a megabyte of the include has gone on to the target's new file.
  if (gTempReaders.count(h) != 0 && gKillMoment == KillMoment::reading && ++gTempCalls == 2)
    killSelf();
  return ::ReadFile(h, buffer, size, read, overlapped);
}
BOOL WINAPI forgettingClose(HANDLE h) {
  gTempWriters.erase(h);
  gTempReaders.erase(h);
  return ::CloseHandle(h);
}

TEST(WindowsConversion, AProcessKilledWhileAnIncludeIsMergedLeavesNoTemporaryFile) {
  wchar_t childArgs[2 * MAX_PATH + 8] = {};
  if (::GetEnvironmentVariableW(kKilledMergeEnv, childArgs, 2 * MAX_PATH + 8) > 0) {
    // "moment|directory|temporary directory"
    const std::wstring args(childArgs);
    const std::size_t bar1 = args.find(L'|');
    const std::size_t bar2 = args.find(L'|', bar1 + 1);
    gKillMoment = static_cast<KillMoment>(std::stoi(args.substr(0, bar1)));
    const std::wstring workDir = args.substr(bar1 + 1, bar2 - bar1 - 1);
    gTempPath = args.substr(bar2 + 1);
    SysCalls sys = realSysCalls();
    sys.getTempPath = scriptedTempPath;
    sys.createFile = killingCreate;
    sys.writeFile = killingWrite;
    sys.readFile = killingRead;
    sys.closeHandle = forgettingClose;
    RecordingDiagnostics diagnostics;
    const Services services{diagnostics, sys};
    const std::string main = narrow(workDir + L"\\main.a2l");
    (void)ConvertToUtf8_A2L(main, main, narrow(workDir + L"\\out.a2l"), services);
    ::TerminateProcess(::GetCurrentProcess(), 4);  // the moment never came
  }
  for (const KillMoment moment :
       {KillMoment::writing, KillMoment::reopening, KillMoment::reading}) {
    SCOPED_TRACE(static_cast<int>(moment));
    test::TempDir dir;
    test::TempDir tmp;
    std::string include;
    while (include.size() < (std::size_t{3} << 20)) include += "  ECU_ADDRESS 0x1234\n";
    writeFileW(dir.wfile(L"inc.a2l"), include);
    writeFileW(dir.wfile(L"main.a2l"), "first\n/include \"inc.a2l\"\nlast\n");
    const std::wstring args = std::to_wstring(static_cast<int>(moment)) + L"|" + dir.wpath() +
                              L"|" + tmp.wpath() + L"\\";
    const std::optional<DWORD> code = runAsChild(
        L"WindowsConversion.AProcessKilledWhileAnIncludeIsMergedLeavesNoTemporaryFile",
        kKilledMergeEnv, args);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 3u);  // killed at the moment
    EXPECT_EQ(wentries(tmp), std::vector<std::wstring>{});
    EXPECT_EQ(wentries(dir), (std::vector<std::wstring>{L"inc.a2l", L"main.a2l"}));
  }
}

// Include names in this build follow the Windows path rules: "\" separates, a drive or a network
// share stands on its own, "\name" goes under the base's drive or share, "/" is an ordinary
// character. (On POSIX "sub/x.a2l" would be a directory and a file, and "C:\..." a relative name.)
TEST(WindowsConversion, IncludeNamesResolveByTheWindowsRules) {
  struct Case {
    std::string base;
    std::string name;
    std::string path;
  };
  const std::vector<Case> cases = {
      {R"(C:\proj\a2l\main.a2l)", R"(..\common\sub.a2l)", R"(C:\proj\common\sub.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", R"(.\x\..\sub.a2l)", R"(C:\proj\a2l\sub.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", R"(D:\other\sub.a2l)", R"(D:\other\sub.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", R"(D:\other\..\sub.a2l)", R"(D:\other\..\sub.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", "C:sub.a2l", "C:sub.a2l"},
      {R"(C:\proj\a2l\main.a2l)", R"(\\server\share\sub.a2l)", R"(\\server\share\sub.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", R"(\sub.a2l)", R"(C:\sub.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", "sub/x.a2l", R"(C:\proj\a2l\sub/x.a2l)"},
      {R"(C:\proj\a2l\main.a2l)", R"(..\..\..\..\sub.a2l)", R"(C:\sub.a2l)"},
      {R"(\\server\share\a2l\main.a2l)", R"(..\..\sub.a2l)", R"(\\server\share\sub.a2l)"},
      {R"(\\server\share\a2l\main.a2l)", R"(\sub.a2l)", R"(\\server\share\sub.a2l)"},
      {"C:main.a2l", "sub.a2l", R"(C:\sub.a2l)"},
  };
  for (const auto& c : cases) {
    const auto path = ParseIncludeLine("/include \"" + c.name + "\"", c.base);
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(*path, c.path) << "(" << c.base << ", " << c.name << ")";
  }
}

// A relative base that begins with ".." keeps it: its includes resolve beside that directory,
// not from the root of the drive.
TEST(WindowsConversion, ARelativeBaseKeepsItsLeadingDotDot) {
  struct Case {
    std::string base;
    std::string name;
    std::string path;
  };
  const std::vector<Case> cases = {
      {R"(..\base\main.a2l)", "inc.a2l", R"(..\base\inc.a2l)"},
      {R"(..\..\a\main.a2l)", R"(..\inc.a2l)", R"(..\..\inc.a2l)"},
      {R"(rel\main.a2l)", R"(..\..\x.a2l)", R"(..\x.a2l)"},
  };
  for (const auto& c : cases) {
    const auto path = ParseIncludeLine("/include \"" + c.name + "\"", c.base);
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(*path, c.path) << "(" << c.base << ", " << c.name << ")";
  }

  // The whole conversion, run from a working directory beside the base's directory.
  test::TempDir dir;
  ASSERT_TRUE(::CreateDirectoryW(dir.wfile(L"work").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(dir.wfile(L"base").c_str(), nullptr));
  writeFileW(dir.wfile(L"base\\inc.a2l"), "INC\n");
  writeFileW(dir.wfile(L"base\\main.a2l"), "first\n/include \"inc.a2l\"\nlast\n");
  wchar_t cwd[MAX_PATH + 1] = {};
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH + 1, cwd), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.wfile(L"work").c_str()));
  RecordingDiagnostics diagnostics;
  const Services services{diagnostics, realSysCalls()};
  A2LReport report;
  const bool ok = ConvertToUtf8_A2L(R"(..\base\main.a2l)", R"(..\base\main.a2l)", "out.a2l",
                                    services, &report);
  ::SetCurrentDirectoryW(cwd);
  ASSERT_TRUE(ok);
  EXPECT_EQ(readFileW(dir.wfile(L"work\\out.a2l")), kMark + "first\r\nINC\r\nlast\r\n");
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_EQ(report.includes[0].path, R"(..\base\inc.a2l)");
  EXPECT_TRUE(report.includes[0].merged);
  for (const auto& line : diagnostics.lines()) ADD_FAILURE() << line;
}

// ----- the library's code-page tables against the system's converter ---------------------------

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += ' ';
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The UTF-8 of MultiByteToWideChar's reading of `bytes` (no flags: lenient) in `codePage`.
std::string systemReading(unsigned codePage, std::string_view bytes) {
  wchar_t wide[16];
  const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      wide, 16);
  return narrow(std::wstring_view(wide, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// Every table code page of the registry reads every byte, and every pair of a lead byte and any
// byte, as the system's converter does. The one difference allowed is the lenient rule: where
// the system has no character for a pair it gives its default character (U+30FB for 932, '?' for
// the others) for the pair, and the library one U+FFFD for the lead byte, then the next byte on
// its own. US-ASCII keeps the trial's reading (no character for a byte of 80 or more), where the
// system drops the high bit.
TEST(SystemConverter, TheTableCodePagesReadAsMultiByteToWideChar) {
  for (const codecs::CodePage& cp : codecs::kCodePages) {
    const bool doubleByte = cp.number == 932 || cp.number == 936 || cp.number == 949 ||
                            cp.number == 950;
    if ((cp.highBytes == nullptr && !doubleByte) || cp.number == 20127) continue;
    CPINFO info;
    if (!::GetCPInfo(static_cast<UINT>(cp.number), &info)) {
      ADD_FAILURE() << "the system lacks code page " << cp.number;
      continue;
    }
    const std::string fallback = cp.number == 932 ? "\xE3\x83\xBB" : "?";
    const auto decoder = codecs::makeDecoder(cp.number);
    int failures = 0;
    auto check = [&](const std::string& bytes) {
      std::string ours;
      decoder->decode(bytes, true, ours);
      const std::string system = systemReading(static_cast<UINT>(cp.number), bytes);
      if (ours == system) return;
      if (doubleByte && system.rfind(fallback, 0) == 0 && ours.rfind("\xEF\xBF\xBD", 0) == 0)
        return;
      if (++failures <= 8)
        ADD_FAILURE() << "code page " << cp.number << ", bytes" << hexOf(bytes)
                      << ": system" << hexOf(system) << ", ours" << hexOf(ours);
    };
    for (unsigned a = 0; a < 256; ++a) {
      check(std::string(1, static_cast<char>(a)));
      if (doubleByte && ::IsDBCSLeadByteEx(static_cast<UINT>(cp.number), static_cast<BYTE>(a)))
        for (unsigned b = 0; b < 256; ++b)
          check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
}

}  // namespace
}  // namespace ravelkin::platform
