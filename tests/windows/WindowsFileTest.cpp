// The Windows platform layer: path arguments in the ANSI code page and the wide file functions
// reading files.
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

}  // namespace
}  // namespace ravelkin::platform
