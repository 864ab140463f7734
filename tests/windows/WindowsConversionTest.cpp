// The Windows platform layer: conversions through all of it, includes and temporary files
// among them. Faults come through the SysCalls table.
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

}  // namespace
}  // namespace ravelkin::platform
