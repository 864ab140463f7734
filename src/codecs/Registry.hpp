// The code pages this library knows, in one table: for each its number (Windows numbering), the
// name reports give it, the other names users type, its decoder, its own byte-order mark, its
// script or language family, and its place in the built-in trial. Everything that names or counts
// code pages (the candidate table, the extension API's names and list, the tool, the Python
// package) reads this table; nothing else keeps a list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "codecs/Decoder.hpp"
#include "codecs/Families.hpp"
#include "codecs/tables/Grid.hpp"
#include "codecs/tables/SingleByte.hpp"

namespace ravelkin::codecs {

// What a code page writes: the script or the language family whose text it holds.
enum class Script : std::uint8_t {
  Unicode,
  Western,         // Western European (Latin-1 languages) and ASCII
  CentralEuropean,  // Latin-2 languages
  Cyrillic,
  Greek,
  Turkish,
  Hebrew,
  Arabic,
  Baltic,
  Vietnamese,
  Thai,
  Japanese,
  ChineseSimplified,
  ChineseTraditional,
  Korean,
};

// The name of a script as lists print it ("Cyrillic", "Central European", ...).
constexpr const char* scriptName(Script script) noexcept {
  switch (script) {
    case Script::Unicode: return "Unicode";
    case Script::Western: return "Western European";
    case Script::CentralEuropean: return "Central European";
    case Script::Cyrillic: return "Cyrillic";
    case Script::Greek: return "Greek";
    case Script::Turkish: return "Turkish";
    case Script::Hebrew: return "Hebrew";
    case Script::Arabic: return "Arabic";
    case Script::Baltic: return "Baltic";
    case Script::Vietnamese: return "Vietnamese";
    case Script::Thai: return "Thai";
    case Script::Japanese: return "Japanese";
    case Script::ChineseSimplified: return "Chinese, simplified";
    case Script::ChineseTraditional: return "Chinese, traditional";
    case Script::Korean: return "Korean";
  }
  return "";
}

using MakeDecoder = std::unique_ptr<Decoder> (*)();

struct CodePage {
  std::int32_t number;        // Windows numbering; 0 is the byte-order-mark entry
  std::string_view name;      // as reports and diagnostics name it (a string literal)
  std::string_view aliases;   // the other names accepted, lower case, ", " between them
  Script script;
  std::uint8_t trialPosition; // 1 to 13: its place in the built-in trial; 0: not in it
  std::string_view ownMark;   // the byte-order mark of its own encoding; empty for most
  // The decoder: a single-byte code page's table of bytes 80-FF, which the one table-driven
  // decoder reads, or the decoder's maker; neither for the byte-order-mark entry.
  const tables::HighBytes* highBytes;
  MakeDecoder make;
};

// The built-in trial's thirteen first, in its order; then the others by number. The aliases are
// the names of the web's encoding standard and of iconv; where the two give one name to two code
// pages, iconv's meaning is kept where the name is the code page's own ("latin1", "iso-8859-9",
// "ascii", "euc-kr": the web reads them as Windows-1252, Windows-1254 and UHC) and Windows' for
// "gb2312" (936, GBK, as Windows has it; EUC-CN is "euc-cn").
inline constexpr CodePage kCodePages[] = {
    {65001, "UTF-8", "utf-8, utf8, unicode-1-1-utf-8, cp65001", Script::Unicode, 1, {}, nullptr,
     makeUtf8Decoder},
    {54936, "GB18030", "gb18030, cp54936", Script::ChineseSimplified, 2, {}, nullptr,
     makeGb18030Decoder},
    {28591, "ISO-8859-1", "iso-8859-1, latin1, latin-1, iso8859-1, iso_8859-1, l1, cp819, ibm819",
     Script::Western, 3, {}, &tables::kIso8859_1, nullptr},
    {51936, "EUC-CN", "euc-cn, euccn", Script::ChineseSimplified, 4, {}, nullptr, makeEucCnDecoder},
    {51949, "EUC-KR", "euc-kr, euckr", Script::Korean, 5, {}, nullptr, makeEucKrDecoder},
    {51950, "EUC-TW", "euc-tw, euctw", Script::ChineseTraditional, 6, {}, nullptr,
     makeEucTwDecoder},
    {65000, "UTF-7", "utf-7, utf7, cp65000", Script::Unicode, 7, {}, nullptr, makeUtf7Decoder},
    {51932, "EUC-JP", "euc-jp, eucjp, x-euc-jp", Script::Japanese, 8, {}, nullptr,
     makeEucJpDecoder},
    {50227, "ISO-2022-CN", "iso-2022-cn", Script::ChineseSimplified, 9, {}, nullptr,
     makeIso2022CnDecoder},
    {20127, "US-ASCII", "us-ascii, ascii, ansi_x3.4-1968, iso646-us", Script::Western, 10, {},
     &tables::kUsAscii, nullptr},
    {12000, "UTF-32LE", "utf-32le, utf32le", Script::Unicode, 11,
     std::string_view("\xFF\xFE\0\0", 4), nullptr, makeUtf32LeDecoder},
    {12001, "UTF-32BE", "utf-32be, utf32be", Script::Unicode, 12,
     std::string_view("\0\0\xFE\xFF", 4), nullptr, makeUtf32BeDecoder},
    {0, "BOM", "bom", Script::Unicode, 13, {}, nullptr, nullptr},
    {437, "IBM437", "ibm437, cp437, csibm437", Script::Western, 0, {}, &tables::kIbm437, nullptr},
    {850, "IBM850", "ibm850, cp850, csibm850", Script::Western, 0, {}, &tables::kIbm850, nullptr},
    {852, "IBM852", "ibm852, cp852, csibm852", Script::CentralEuropean, 0, {}, &tables::kIbm852,
     nullptr},
    {866, "IBM866", "ibm866, cp866, csibm866, dos-866", Script::Cyrillic, 0, {},
     &tables::kIbm866, nullptr},
    {874, "WINDOWS-874", "windows-874, cp874, dos-874, tis-620, iso-8859-11, iso8859-11",
     Script::Thai, 0, {}, &tables::kWindows874, nullptr},
    {932, "SHIFT_JIS", "shift_jis, shift-jis, sjis, cp932, windows-31j, ms932, ms_kanji, x-sjis",
     Script::Japanese, 0, {}, nullptr, makeCp932Decoder},
    {936, "GBK", "gbk, cp936, windows-936, ms936, gb2312, x-gbk, chinese",
     Script::ChineseSimplified, 0, {}, nullptr, makeCp936Decoder},
    {949, "UHC", "uhc, cp949, windows-949, ks_c_5601-1987, ksc5601, korean", Script::Korean, 0, {},
     nullptr, makeCp949Decoder},
    {950, "BIG5", "big5, cp950, windows-950, big5-cp950, csbig5, x-x-big5",
     Script::ChineseTraditional, 0, {}, nullptr, makeCp950Decoder},
    {1200, "UTF-16LE", "utf-16le, utf16le", Script::Unicode, 0, "\xFF\xFE", nullptr,
     makeUtf16LeDecoder},
    {1201, "UTF-16BE", "utf-16be, utf16be", Script::Unicode, 0, "\xFE\xFF", nullptr,
     makeUtf16BeDecoder},
    {1250, "WINDOWS-1250", "windows-1250, cp1250, x-cp1250", Script::CentralEuropean, 0, {},
     &tables::kWindows1250, nullptr},
    {1251, "WINDOWS-1251", "windows-1251, cp1251, x-cp1251", Script::Cyrillic, 0, {},
     &tables::kWindows1251, nullptr},
    {1252, "WINDOWS-1252", "windows-1252, cp1252, x-cp1252", Script::Western, 0, {},
     &tables::kWindows1252, nullptr},
    {1253, "WINDOWS-1253", "windows-1253, cp1253, x-cp1253", Script::Greek, 0, {},
     &tables::kWindows1253, nullptr},
    {1254, "WINDOWS-1254", "windows-1254, cp1254, x-cp1254", Script::Turkish, 0, {},
     &tables::kWindows1254, nullptr},
    {1255, "WINDOWS-1255", "windows-1255, cp1255, x-cp1255", Script::Hebrew, 0, {},
     &tables::kWindows1255, nullptr},
    {1256, "WINDOWS-1256", "windows-1256, cp1256, x-cp1256", Script::Arabic, 0, {},
     &tables::kWindows1256, nullptr},
    {1257, "WINDOWS-1257", "windows-1257, cp1257, x-cp1257", Script::Baltic, 0, {},
     &tables::kWindows1257, nullptr},
    {1258, "WINDOWS-1258", "windows-1258, cp1258, x-cp1258", Script::Vietnamese, 0, {},
     &tables::kWindows1258, nullptr},
    {10000, "MACINTOSH", "macintosh, mac, macroman, x-mac-roman, csmacintosh", Script::Western, 0,
     {}, &tables::kMacRoman, nullptr},
    {20866, "KOI8-R", "koi8-r, koi8r, koi8, cskoi8r", Script::Cyrillic, 0, {}, &tables::kKoi8R,
     nullptr},
    {21866, "KOI8-U", "koi8-u, koi8u, koi8-ru", Script::Cyrillic, 0, {}, &tables::kKoi8U, nullptr},
    {28592, "ISO-8859-2", "iso-8859-2, iso8859-2, iso_8859-2, latin2, l2", Script::CentralEuropean,
     0, {}, &tables::kIso8859_2, nullptr},
    {28595, "ISO-8859-5", "iso-8859-5, iso8859-5, iso_8859-5, cyrillic", Script::Cyrillic, 0, {},
     &tables::kIso8859_5, nullptr},
    {28597, "ISO-8859-7", "iso-8859-7, iso8859-7, iso_8859-7, greek, greek8, elot_928",
     Script::Greek, 0, {}, &tables::kIso8859_7, nullptr},
    {28599, "ISO-8859-9", "iso-8859-9, iso8859-9, iso_8859-9, latin5, l5", Script::Turkish, 0, {},
     &tables::kIso8859_9, nullptr},
    {28605, "ISO-8859-15", "iso-8859-15, iso8859-15, iso_8859-15, latin9, latin-9, l9",
     Script::Western, 0, {}, &tables::kIso8859_15, nullptr},
};

// The entry of `number`, or nullptr.
constexpr const CodePage* findCodePage(std::int32_t number) noexcept {
  for (const CodePage& cp : kCodePages)
    if (cp.number == number) return &cp;
  return nullptr;
}

// The entry whose name or one of whose aliases is `name`, compared without case; or nullptr.
const CodePage* findCodePageByName(std::string_view name) noexcept;

// The code pages of the built-in trial, in its order.
inline constexpr std::size_t kTrialLength = 13;
constexpr std::array<std::int32_t, kTrialLength> trialCodePages() noexcept {
  std::array<std::int32_t, kTrialLength> trial{};
  for (const CodePage& cp : kCodePages)
    if (cp.trialPosition != 0) trial[cp.trialPosition - 1u] = cp.number;
  return trial;
}

}  // namespace ravelkin::codecs
