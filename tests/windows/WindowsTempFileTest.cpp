// The Windows platform layer: temporary files and spill files. Faults come through the SysCalls
// table.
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

// ----- temporary files -------------------------------------------------------------------------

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

}  // namespace
}  // namespace ravelkin::platform
