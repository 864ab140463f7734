// Makes the code tables of the library's own decoders (src/codecs/tables/) from the system's
// converter: glibc's iconv as Debian 12 ships it, the reference the decoders reproduce byte for
// byte. Each table is probed cell by cell: the bytes of the cell alone, converted to UTF-32, must
// give exactly one code point and be consumed whole to count as a character.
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

struct Family {
  std::string file;  // src/codecs/tables/<file>.hpp and .cpp
  std::string comment;
  std::vector<GridSpec> grids;
  std::vector<LinearSpec> linears;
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

void emitFamily(const Family& f, const std::string& dir) {
  std::ostringstream hpp, cpp;
  const std::string banner =
      "// Generated by tools/codec-tables/GenCodecTables.cpp, which probes glibc's iconv\n"
      "// (Debian 12) cell by cell; do not edit. Regenerate with scripts/gen-codec-tables.sh.\n"
      "// The Windows builds decode with these same tables, not with the system's converter:\n"
      "// there the golden corpus checks that they give the Linux bytes; they are not compared\n"
      "// with Windows' own converter.\n"
      "// " +
      f.comment + "\n";
  hpp << banner << "#pragma once\n\n#include \"codecs/tables/Grid.hpp\"\n\n"
      << "namespace ravelkin::codecs::tables {\n";
  cpp << banner << "#include \"codecs/tables/" << f.file << ".hpp\"\n\n"
      << "namespace ravelkin::codecs::tables {\n";
  for (const auto& g : f.grids) emitGrid(g, hpp, cpp);
  for (const auto& l : f.linears) emitLinear(l, hpp, cpp);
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
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: GenCodecTables OUT_DIR");
  for (const auto& f : families()) emitFamily(f, argv[1]);
  return 0;
}
