// Makes the code tables of the library's own decoders (src/codecs/tables/) from the system's
// converter: glibc's iconv as Debian 12 ships it, the reference the decoders reproduce byte for
// byte. Each table is probed cell by cell: the bytes of the cell alone, converted to UTF-32, must
// give exactly one code point and be consumed whole to count as a character.
//
// The Windows code pages (single-byte and the double-byte 932, 936, 949, 950) follow Windows where
// its converter (MultiByteToWideChar) and glibc differ, as written in windowsSingleByte() and
// windowsDoubleByte() below: the library's first home is Windows, and a file must read the same
// there as everywhere. The differences were found by decoding every byte and every pair with both
// converters (MultiByteToWideChar under Wine); the Windows test suite compares the decoders with
// the system's converter again on every run. They are all of one of three kinds:
//   - a byte 80-9F that glibc leaves undefined is, for Windows, the C1 control of its value (the
//     web's tables agree for the Windows code pages);
//   - a byte or pair that glibc leaves undefined is, for Windows, a character of the Private Use
//     Area (the user-defined areas of the double-byte code pages, a few bytes of 874, 1253, 1255,
//     1257, the old ISO-8859-7's), or Hebrew point U+05BA (1255's CA);
//   - both define it, differently: Mac Roman BD (Windows U+2126, glibc U+03A9), C6 (U+2206 against
//     U+0394), F0 (U+F8FF against U+E01E); KOI8-U AE and BE (Windows' Cyrillic U+045E and U+040E,
//     glibc's box drawing U+255D and U+256C); ISO-8859-7 A1, A2, A4, A5, AA (Windows has the 1987
//     edition: U+02BD, U+02BC and private use, glibc the 2003 one: U+2018, U+2019, U+20AC, U+20AF,
//     U+037A).
// Where Windows has no character for a pair it puts the code page's default character (U+30FB for
// 932, '?' for the others) for both bytes; the library keeps its lenient rule everywhere instead:
// one U+FFFD for the byte that starts no character, and decoding goes on at the next byte. glibc
// composes a base letter and a following combining mark of 1255 and 1258 into one precomposed
// character; Windows, and the library, keep them as they are (these tables are per byte).
//
//   GenCodecTables OUT_DIR      writes <family>.hpp and <family>.cpp for every family into OUT_DIR
//
// scripts/gen-codec-tables.sh builds and runs it; its --check mode is what the test suite runs.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::cerr << "GenCodecTables: " << what << "\n";
  std::exit(1);
}

class Converter {
 public:
  explicit Converter(const std::string& charset) : charset_(charset) {
    cd_ = ::iconv_open("UTF-32BE", charset.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) die("iconv cannot convert from " + charset);
  }
  ~Converter() { ::iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The one code point that `bytes` are, consumed whole from the initial state, or 0.
  char32_t character(const std::string& bytes) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    unsigned char buffer[64];
    char* out = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = ::iconv(cd_, &in, &inLeft, &out, &outLeft);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) return 0;
    // Flush a stateful converter's pending output, if any.
    ::iconv(cd_, nullptr, nullptr, &out, &outLeft);
    const std::size_t produced = sizeof buffer - outLeft;
    if (produced != 4) return 0;
    const char32_t cp = (char32_t{buffer[0]} << 24) | (char32_t{buffer[1]} << 16) |
                        (char32_t{buffer[2]} << 8) | char32_t{buffer[3]};
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      die(charset_ + " maps a code to U+" + std::to_string(cp) + ", which no table can hold");
    return cp;
  }

 private:
  std::string charset_;
  iconv_t cd_;
};

// A rectangle of two-byte codes, each probed after `prefix`.
struct GridSpec {
  std::string name;     // the C++ name of the table
  std::string charset;  // iconv's name for the code
  std::string prefix;   // bytes before each pair (a single-shift byte, a plane byte)
  unsigned firstLo, firstHi, secondLo, secondHi;
  std::string comment;
};

// GB18030's four-byte codes as one linear range: b1 81-FE, b2 30-39, b3 81-FE, b4 30-39.
struct LinearSpec {
  std::string name;
  std::string charset;
  std::string comment;
};

// Windows' character for a byte where glibc has none or another.
struct ByteOverride {
  unsigned byte;
  char32_t cp;
};

// A block of pairs that Windows maps to consecutive characters (of the Private Use Area) where
// glibc has none: first bytes firstLo-firstHi, and for each the second bytes of `seconds` in
// order, numbered from `cp`.
struct PairBlock {
  unsigned firstLo, firstHi;
  std::vector<std::pair<unsigned, unsigned>> seconds;
  char32_t cp;
};

// A single-byte code page: bytes 00-7F are ASCII, bytes 80-FF a table (HighBytes).
struct SingleByteSpec {
  std::string name;     // the C++ name of the table
  std::string charset;  // iconv's name for the code page
  bool windows;         // a Windows code page: undefined bytes 80-9F are their C1 controls
  std::vector<ByteOverride> overrides;
  std::string comment;
};

// A double-byte code page: ASCII, some single bytes of 80-FF, and lead bytes that start a pair.
struct DoubleByteSpec {
  std::string name;  // <name>Single (HighBytes) and <name> (Grid)
  std::string charset;
  unsigned firstLo, firstHi, secondLo, secondHi;
  std::vector<ByteOverride> singles;
  std::vector<PairBlock> pairs;
  std::string comment;
  // A grid of another table with the same rectangle that the pairs are written against: then
  // only the pairs that differ from it are written (<name>Changes, PairChange), not a grid.
  std::string baseName = {};
  std::string baseCharset = {};
};

struct Family {
  std::string file;  // src/codecs/tables/<file>.hpp and .cpp
  std::string comment;
  std::vector<GridSpec> grids;
  std::vector<LinearSpec> linears;
  std::vector<SingleByteSpec> singleBytes = {};
  std::vector<DoubleByteSpec> doubleBytes = {};
};

std::string hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

void emitGrid(const GridSpec& g, std::ostream& hpp, std::ostream& cpp) {
  Converter conv(g.charset);
  std::vector<std::uint16_t> cells;
  std::vector<std::uint8_t> plane2;
  bool anyPlane2 = false;
  for (unsigned a = g.firstLo; a <= g.firstHi; ++a)
    for (unsigned b = g.secondLo; b <= g.secondHi; ++b) {
      std::string bytes = g.prefix;
      bytes.push_back(static_cast<char>(a));
      bytes.push_back(static_cast<char>(b));
      const char32_t cp = conv.character(bytes);
      if (cp > 0xFFFF && (cp >> 16) != 2)
        die(g.name + ": a character beyond the BMP outside plane 2, which no grid can hold");
      const std::size_t i = cells.size();
      if (i % 8 == 0) plane2.push_back(0);
      if (cp > 0xFFFF) {
        plane2.back() = static_cast<std::uint8_t>(plane2.back() | (1u << (i % 8)));
        anyPlane2 = true;
      }
      cells.push_back(static_cast<std::uint16_t>(cp & 0xFFFF));
    }
  hpp << "\n// " << g.comment << "\nextern const Grid " << g.name << ";\n";
  cpp << "\n// " << g.comment << "\nconst std::uint16_t " << g.name << "Cells[] = {";
  for (std::size_t i = 0; i < cells.size(); ++i)
    cpp << (i % 12 == 0 ? "\n   " : "") << " " << hex(cells[i], 4) << ",";
  cpp << "\n};\n";
  if (anyPlane2) {
    cpp << "const std::uint8_t " << g.name << "Plane2[] = {";
    for (std::size_t i = 0; i < plane2.size(); ++i)
      cpp << (i % 16 == 0 ? "\n   " : "") << " " << hex(plane2[i], 2) << ",";
    cpp << "\n};\n";
  }
  cpp << "const Grid " << g.name << " = {" << hex(g.firstLo, 2) << ", " << hex(g.firstHi, 2)
      << ", " << hex(g.secondLo, 2) << ", " << hex(g.secondHi, 2) << ", " << g.name << "Cells, "
      << (anyPlane2 ? g.name + "Plane2" : std::string("nullptr")) << "};\n";
}

void emitLinear(const LinearSpec& l, std::ostream& hpp, std::ostream& cpp) {
  Converter conv(l.charset);
  std::vector<std::pair<std::uint32_t, char32_t>> runs;
  std::uint32_t index = 0;
  char32_t expected = 0;  // the code point that would continue the current run
  for (unsigned b1 = 0x81; b1 <= 0xFE; ++b1)
    for (unsigned b2 = 0x30; b2 <= 0x39; ++b2)
      for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3)
        for (unsigned b4 = 0x30; b4 <= 0x39; ++b4, ++index) {
          const std::string bytes{static_cast<char>(b1), static_cast<char>(b2),
                                  static_cast<char>(b3), static_cast<char>(b4)};
          const char32_t cp = conv.character(bytes);
          const bool continues = runs.empty() ? false
                                 : cp == 0    ? runs.back().second == 0
                                              : runs.back().second != 0 && cp == expected;
          if (!continues) runs.emplace_back(index, cp);
          expected = cp == 0 ? 0 : cp + 1;
        }
  runs.emplace_back(index, 0);  // the end of the range
  hpp << "\n// " << l.comment << "\nextern const LinearRun " << l.name << "[" << runs.size()
      << "];\n";
  cpp << "\n// " << l.comment << "\nconst LinearRun " << l.name << "[" << runs.size() << "] = {";
  for (std::size_t i = 0; i < runs.size(); ++i)
    cpp << (i % 4 == 0 ? "\n   " : "") << " {" << runs[i].first << ", " << hex(runs[i].second, 5)
        << "},";
  cpp << "\n};\n";
}

std::string hex(unsigned value, int digits);

// Writes a HighBytes table of the code points of bytes 80-FF.
void writeHighBytes(const std::string& name, const std::string& comment,
                    const std::vector<char32_t>& cps, std::ostream& hpp, std::ostream& cpp) {
  hpp << "\n// " << comment << "\nextern const HighBytes " << name << ";\n";
  cpp << "\n// " << comment << "\nconst HighBytes " << name << " = {";
  for (std::size_t i = 0; i < cps.size(); ++i)
    cpp << (i % 12 == 0 ? "\n   " : "") << " " << hex(static_cast<unsigned>(cps[i]), 4) << ",";
  cpp << "\n};\n";
}

void checkAscii(Converter& conv, const std::string& what) {
  for (unsigned b = 0; b < 0x80; ++b)
    if (b != 0 && conv.character(std::string(1, static_cast<char>(b))) != b)
      die(what + ": byte " + hex(b, 2) + " is not ASCII");
}

void emitSingleByte(const SingleByteSpec& sb, std::ostream& hpp, std::ostream& cpp) {
  Converter conv(sb.charset);
  checkAscii(conv, sb.name);
  std::vector<char32_t> cps;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    char32_t cp = conv.character(std::string(1, static_cast<char>(b)));
    if (cp > 0xFFFF) die(sb.name + ": a character beyond the BMP");
    if (cp == 0 && sb.windows && b <= 0x9F) cp = b;
    cps.push_back(cp);
  }
  for (const ByteOverride& o : sb.overrides) {
    if (cps[o.byte - 0x80] == o.cp) die(sb.name + ": override of " + hex(o.byte, 2) + " agrees");
    cps[o.byte - 0x80] = o.cp;
  }
  writeHighBytes(sb.name, sb.comment, cps, hpp, cpp);
}

// A double-byte code page's two tables: the single bytes of 80-FF (0: none, 0xFFFF: a lead byte,
// one that starts some pair of the grid) and the grid of pairs.
void emitDoubleByte(const DoubleByteSpec& db, std::ostream& hpp, std::ostream& cpp) {
  Converter conv(db.charset);
  checkAscii(conv, db.name);
  std::vector<char32_t> singles;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    char32_t cp = conv.character(std::string(1, static_cast<char>(b)));
    if (cp == 0 && b <= 0x9F && (b < db.firstLo || b > db.firstHi)) cp = b;
    singles.push_back(cp);
  }
  for (const ByteOverride& o : db.singles) {
    if (singles[o.byte - 0x80] == o.cp)
      die(db.name + ": override of " + hex(o.byte, 2) + " agrees");
    singles[o.byte - 0x80] = o.cp;
  }
  const unsigned width = db.secondHi - db.secondLo + 1;
  std::vector<std::uint16_t> cells;
  for (unsigned a = db.firstLo; a <= db.firstHi; ++a)
    for (unsigned b = db.secondLo; b <= db.secondHi; ++b) {
      const char32_t cp = conv.character(std::string{static_cast<char>(a), static_cast<char>(b)});
      if (cp > 0xFFFF) die(db.name + ": a character beyond the BMP");
      cells.push_back(static_cast<std::uint16_t>(cp));
    }
  for (const PairBlock& block : db.pairs) {
    char32_t cp = block.cp;
    for (unsigned a = block.firstLo; a <= block.firstHi; ++a)
      for (const auto& [lo, hi] : block.seconds)
        for (unsigned b = lo; b <= hi; ++b, ++cp) {
          std::uint16_t& cell = cells[(a - db.firstLo) * width + (b - db.secondLo)];
          if (cell != 0) die(db.name + ": pair " + hex(a, 2) + " " + hex(b, 2) + " is defined");
          cell = static_cast<std::uint16_t>(cp);
        }
  }
  for (unsigned a = db.firstLo; a <= db.firstHi; ++a) {
    bool lead = false;
    for (unsigned b = 0; b < width; ++b) lead = lead || cells[(a - db.firstLo) * width + b] != 0;
    char32_t& single = singles[a - 0x80];
    if (lead && single != 0) die(db.name + ": byte " + hex(a, 2) + " is a character and a lead");
    if (lead) single = 0xFFFF;
  }
  writeHighBytes(db.name + "Single", db.comment + "\n// Bytes 80-FF alone (FFFF: a lead byte).",
                 singles, hpp, cpp);
  if (!db.baseName.empty()) {
    // The pairs as changes to the base grid, probed the way emitGrid() probes it.
    Converter base(db.baseCharset);
    std::vector<std::pair<unsigned, char32_t>> changes;  // cell index, character
    for (unsigned a = db.firstLo; a <= db.firstHi; ++a)
      for (unsigned b = db.secondLo; b <= db.secondHi; ++b) {
        const unsigned i = (a - db.firstLo) * width + (b - db.secondLo);
        const char32_t was =
            base.character(std::string{static_cast<char>(a), static_cast<char>(b)});
        if (was != cells[i]) changes.emplace_back(i, cells[i]);
      }
    const std::string what = db.comment + "\n// Pairs: those of " + db.baseName +
                             " but for these (0: no character).";
    hpp << "\n// " << what << "\nextern const PairChange " << db.name << "Changes["
        << changes.size() << "];\n";
    cpp << "\n// " << what << "\nconst PairChange " << db.name << "Changes[" << changes.size()
        << "] = {";
    for (std::size_t k = 0; k < changes.size(); ++k) {
      const unsigned i = changes[k].first;
      cpp << (k % 4 == 0 ? "\n   " : "") << " {" << hex(db.firstLo + i / width, 2) << ", "
          << hex(db.secondLo + i % width, 2) << ", " << hex(changes[k].second, 4) << "},";
    }
    cpp << "\n};\n";
    return;
  }
  hpp << "\n// " << db.comment << "\n// Pairs.\nextern const Grid " << db.name << ";\n";
  cpp << "\n// " << db.comment << "\n// Pairs.\nconst std::uint16_t " << db.name << "Cells[] = {";
  for (std::size_t i = 0; i < cells.size(); ++i)
    cpp << (i % 12 == 0 ? "\n   " : "") << " " << hex(cells[i], 4) << ",";
  cpp << "\n};\nconst Grid " << db.name << " = {" << hex(db.firstLo, 2) << ", "
      << hex(db.firstHi, 2) << ", " << hex(db.secondLo, 2) << ", " << hex(db.secondHi, 2) << ", "
      << db.name << "Cells, nullptr};\n";
}

void emitFamily(const Family& f, const std::string& dir) {
  std::ostringstream hpp, cpp;
  const std::string banner =
      "// Generated by tools/codec-tables/GenCodecTables.cpp, which probes glibc's iconv\n"
      "// (Debian 12) cell by cell, with Windows' mappings where the two differ (as the\n"
      "// generator lists them); do not edit. Regenerate with scripts/gen-codec-tables.sh.\n"
      "// " +
      f.comment + "\n";
  hpp << banner << "#pragma once\n\n#include \"codecs/tables/Grid.hpp\"\n\n"
      << "namespace ravelkin::codecs::tables {\n";
  cpp << banner << "#include \"codecs/tables/" << f.file << ".hpp\"\n\n"
      << "namespace ravelkin::codecs::tables {\n";
  for (const auto& g : f.grids) emitGrid(g, hpp, cpp);
  for (const auto& l : f.linears) emitLinear(l, hpp, cpp);
  for (const auto& sb : f.singleBytes) emitSingleByte(sb, hpp, cpp);
  for (const auto& db : f.doubleBytes) emitDoubleByte(db, hpp, cpp);
  hpp << "\n}  // namespace ravelkin::codecs::tables\n";
  cpp << "\n}  // namespace ravelkin::codecs::tables\n";
  for (const auto& [ext, text] : {std::pair{".hpp", hpp.str()}, std::pair{".cpp", cpp.str()}}) {
    const std::string path = dir + "/" + f.file + ext;
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) die("cannot write " + path);
  }
}

// CNS 11643 plane p as EUC-TW writes it in four bytes: 8E, A0 + p, then both bytes A1-FE. glibc
// knows planes 1 to 7 and 15.
std::vector<GridSpec> cnsPlanes() {
  std::vector<GridSpec> planes;
  for (const unsigned p : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 15u}) {
    const std::string planeByte = hex(0xA0 + p, 2).substr(2);
    planes.push_back({"kCnsPlane" + std::to_string(p), "EUC-TW",
                      std::string{'\x8E', static_cast<char>(0xA0 + p)}, 0xA1, 0xFE, 0xA1, 0xFE,
                      "CNS 11643 plane " + std::to_string(p) + " as EUC-TW writes it: 8E " +
                          planeByte + ", then both bytes A1-FE."});
  }
  return planes;
}

// The single-byte code pages, and where Windows differs from glibc beyond the C1 controls.
std::vector<SingleByteSpec> singleBytes() {
  auto pua = [](unsigned from, unsigned to, char32_t cp) {
    std::vector<ByteOverride> o;
    for (unsigned b = from; b <= to; ++b) o.push_back({b, cp++});
    return o;
  };
  auto join = [](std::vector<std::vector<ByteOverride>> parts) {
    std::vector<ByteOverride> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  return {
      {"kIso8859_1", "ISO-8859-1", false, {}, "ISO-8859-1 (28591): every byte is its code point."},
      {"kUsAscii", "ANSI_X3.4-1968", false, {},
       "US-ASCII (20127): no byte of 80 or more is a character."},
      {"kWindows1252", "CP1252", true, {}, "Windows-1252, Western European."},
      {"kWindows1250", "CP1250", true, {}, "Windows-1250, Central European."},
      {"kWindows1251", "CP1251", true, {}, "Windows-1251, Cyrillic."},
      {"kWindows1253", "CP1253", true, {{0xAA, 0xF8F9}, {0xD2, 0xF8FA}, {0xFF, 0xF8FB}},
       "Windows-1253, Greek."},
      {"kWindows1254", "CP1254", true, {}, "Windows-1254, Turkish."},
      {"kWindows1255", "CP1255", true,
       join({{{0xCA, 0x05BA}}, pua(0xD9, 0xDF, 0xF88D), pua(0xFB, 0xFC, 0xF894), {{0xFF, 0xF896}}}),
       "Windows-1255, Hebrew."},
      {"kWindows1256", "CP1256", true, {}, "Windows-1256, Arabic."},
      {"kWindows1257", "CP1257", true, {{0xA1, 0xF8FC}, {0xA5, 0xF8FD}}, "Windows-1257, Baltic."},
      {"kWindows1258", "CP1258", true, {}, "Windows-1258, Vietnamese."},
      {"kWindows874", "CP874", true, join({pua(0xDB, 0xDE, 0xF8C1), pua(0xFC, 0xFF, 0xF8C5)}),
       "Windows-874, Thai."},
      {"kIbm437", "CP437", false, {}, "IBM437, the DOS code page of the USA."},
      {"kIbm850", "CP850", false, {}, "IBM850, DOS Western European."},
      {"kIbm852", "CP852", false, {}, "IBM852, DOS Central European."},
      {"kIbm866", "CP866", false, {}, "IBM866, DOS Cyrillic."},
      {"kIso8859_2", "ISO-8859-2", false, {}, "ISO-8859-2 (28592), Latin-2."},
      {"kIso8859_5", "ISO-8859-5", false, {}, "ISO-8859-5 (28595), Cyrillic."},
      {"kIso8859_7", "ISO-8859-7", false,
       join({{{0xA1, 0x02BD}, {0xA2, 0x02BC}}, pua(0xA4, 0xA5, 0xF7C2), {{0xAA, 0xF7C4}},
             {{0xAE, 0xF7C5}}, {{0xD2, 0xF7C6}}, {{0xFF, 0xF7C7}}}),
       "ISO-8859-7 (28597), Greek, in Windows' 1987 edition."},
      {"kIso8859_9", "ISO-8859-9", false, {}, "ISO-8859-9 (28599), Latin-5, Turkish."},
      {"kIso8859_15", "ISO-8859-15", false, {}, "ISO-8859-15 (28605), Latin-9."},
      {"kKoi8R", "KOI8-R", false, {}, "KOI8-R (20866), Russian."},
      {"kKoi8U", "KOI8-U", false, {{0xAE, 0x045E}, {0xBE, 0x040E}},
       "KOI8-U (21866), Ukrainian, as Windows has it (AE and BE are Cyrillic letters)."},
      {"kMacRoman", "MACINTOSH", false, {{0xBD, 0x2126}, {0xC6, 0x2206}, {0xF0, 0xF8FF}},
       "Mac Roman (10000)."},
  };
}

// The Windows double-byte code pages: glibc's tables of the same Microsoft code pages, with the
// few single bytes and the user-defined areas that Windows maps into the Private Use Area.
std::vector<DoubleByteSpec> doubleBytes() {
  return {
      {"kCp932", "CP932", 0x81, 0xFC, 0x40, 0xFC,
       {{0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}}, {},
       "Code page 932, Japanese: Shift_JIS as Windows has it (Windows-31J)."},
      {"kCp936", "CP936", 0x81, 0xFE, 0x40, 0xFE, {{0xFF, 0xF8F5}},
       {{0xA1, 0xA1, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE4C6},
        {0xA2, 0xA2, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE526},
        {0xA2, 0xA2, {{0xAB, 0xB0}, {0xE3, 0xE4}, {0xEF, 0xF0}, {0xFD, 0xFE}}, 0xE766},
        {0xA3, 0xA3, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE586},
        {0xA4, 0xA4, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE5E6},
        {0xA4, 0xA4, {{0xF4, 0xFE}}, 0xE772},
        {0xA5, 0xA5, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE646},
        {0xA5, 0xA5, {{0xF7, 0xFE}}, 0xE77D},
        {0xA6, 0xA6, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE6A6},
        {0xA6, 0xA6, {{0xB9, 0xC0}, {0xD9, 0xDF}, {0xEC, 0xED}, {0xF3, 0xF3}, {0xF6, 0xFE}},
         0xE785},
        {0xA7, 0xA7, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE706},
        {0xA7, 0xA7, {{0xC2, 0xD0}, {0xF2, 0xFE}}, 0xE7A0},
        {0xA8, 0xA8, {{0x96, 0xA0}, {0xBC, 0xBC}, {0xBF, 0xBF}, {0xC1, 0xC4}, {0xEA, 0xFE}},
         0xE7BC},
        {0xA9, 0xA9,
         {{0x58, 0x58}, {0x5B, 0x5B}, {0x5D, 0x5F}, {0x89, 0x95}, {0x97, 0xA3}, {0xF0, 0xFE}},
         0xE7E2},
        {0xAA, 0xAF, {{0xA1, 0xFE}}, 0xE000},
        {0xD7, 0xD7, {{0xFA, 0xFE}}, 0xE810},
        {0xF8, 0xFD, {{0xA1, 0xFE}}, 0xE234},
        {0xFE, 0xFE, {{0x50, 0x7E}, {0x80, 0xA0}}, 0xE815},
        {0xFE, 0xFE, {{0xA1, 0xFE}}, 0xE468}},
       "Code page 936, simplified Chinese: GBK as Windows has it.",
       // GBK's pairs are GB18030's two-byte codes, but for Windows' private use where GB18030
       // (2005, as glibc has it) has characters that GBK never had.
       "kGb18030TwoByte", "GB18030"},
      {"kCp949", "CP949", 0x81, 0xFE, 0x41, 0xFE, {{0xFF, 0xF8F7}},
       {{0xC9, 0xC9, {{0xA1, 0xFE}}, 0xE000}, {0xFE, 0xFE, {{0xA1, 0xFE}}, 0xE05E}},
       "Code page 949, Korean: Unified Hangul Code."},
      {"kCp950", "CP950", 0x81, 0xFE, 0x40, 0xFE, {{0xFF, 0xF8F8}},
       {{0x81, 0x8D, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xEEB8},
        {0x8E, 0xA0, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xE311},
        {0xFA, 0xFE, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xE000}},
       "Code page 950, traditional Chinese: Big5 as Windows has it."},
  };
}

std::vector<Family> families() {
  return {
      {"Gb",
       "GB18030 (two- and four-byte codes) and GB 2312 (EUC-CN, ISO-2022-CN).",
       {{"kGb18030TwoByte", "GB18030", "", 0x81, 0xFE, 0x40, 0xFE,
         "GB18030 two-byte codes: first byte 81-FE, second byte 40-FE."},
        {"kGb2312", "EUC-CN", "", 0xA1, 0xFE, 0xA1, 0xFE,
         "GB 2312 as EUC-CN writes it: both bytes A1-FE."}},
       {{"kGb18030FourByte", "GB18030",
         "GB18030 four-byte codes, numbered from 81 30 81 30 (b4 fastest, then b3, b2, b1)."}}},
      {"Ks",
       "KS X 1001 (EUC-KR).",
       {{"kKsc5601", "EUC-KR", "", 0xA1, 0xFE, 0xA1, 0xFE,
         "KS X 1001 as EUC-KR writes it: both bytes A1-FE."}},
       {}},
      {"Jis",
       "JIS X 0208 and JIS X 0212 (EUC-JP).",
       {{"kJis0208", "EUC-JP", "", 0xA1, 0xFE, 0xA1, 0xFE,
         "JIS X 0208 as EUC-JP writes it: both bytes A1-FE."},
        {"kJis0212", "EUC-JP", "\x8F", 0xA1, 0xFE, 0xA1, 0xFE,
         "JIS X 0212 as EUC-JP writes it: 8F, then both bytes A1-FE."}},
       {}},
      {"Cns",
       "CNS 11643 planes 1 to 7 and 15 (EUC-TW, ISO-2022-CN).",
       cnsPlanes(),
       {}},
      {"SingleByte", "The single-byte code pages: the characters of bytes 80-FF.", {}, {},
       singleBytes()},
      {"Cp932", "Code page 932 (Shift_JIS, Windows' variant).", {}, {}, {}, {doubleBytes()[0]}},
      {"Cp936", "Code page 936 (GBK, Windows' variant).", {}, {}, {}, {doubleBytes()[1]}},
      {"Cp949", "Code page 949 (Unified Hangul Code).", {}, {}, {}, {doubleBytes()[2]}},
      {"Cp950", "Code page 950 (Big5, Windows' variant).", {}, {}, {}, {doubleBytes()[3]}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: GenCodecTables OUT_DIR");
  for (const auto& f : families()) emitFamily(f, argv[1]);
  return 0;
}
