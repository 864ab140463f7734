// Which multi-byte code pages MultiByteToWideChar provides depends on the system: Windows has
// GB18030 and some of the EUC and ISO-2022 code pages, Wine 8 has none of them (only UTF-7).
// The library decodes more and more of them itself (codecs/), on every system alike; the tests ask
// for the library's decoder first, then the system, and accept an entry failing where neither has
// the code page.
//
// Here: the decoders, what the system's converter is asked, and the code-page tables against it.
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
#include "simd/Simd.hpp"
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

std::string decodeWhole(std::int32_t codePage, std::string_view bytes) {
  std::string out;
  codecs::makeDecoder(codePage)->decode(bytes, true, out);
  return out;
}

// The 32-bit build assumes no SSE2 of the CPU; the kernels choose it at run time.
TEST(WindowsBuild, TheCleanupScanRunsOnAVectorPath) {
  const simd::Table& kernels = simd::table();
  EXPECT_NE(kernels.path, simd::Path::scalar) << "the clean-up scan falls back to byte loops";
  EXPECT_NE(kernels.needleHits, simd::tableFor(simd::Path::scalar)->needleHits);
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
