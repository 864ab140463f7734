// The detector's candidate code pages for measuring it before every code page has a decoder of
// the library's own: the library's decoders where it has them, glibc's iconv (behind the lenient
// rule) for the others. POSIX only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Decoder.hpp"
#include "detect/Detector.hpp"
#include "oracle/IconvDecoder.hpp"

namespace ravelkin::testing {

inline std::vector<detect::Candidate> iconvCandidates() {
  using detect::Family;
  struct Page {
    std::int32_t codePage;
    const char* iconvName;  // nullptr: the library's own decoder
    Family family;
  };
  static constexpr Page kPages[] = {
      {1252, nullptr, Family::western},          {28591, nullptr, Family::western},
      {28605, "ISO-8859-15", Family::western},   {850, "CP850", Family::western},
      {437, "CP437", Family::western},           {10000, "MACINTOSH", Family::western},
      {1250, "CP1250", Family::central},         {28592, "ISO-8859-2", Family::central},
      {852, "CP852", Family::central},           {1251, "CP1251", Family::cyrillic},
      {20866, "KOI8-R", Family::cyrillic},       {21866, "KOI8-U", Family::cyrillic},
      {866, "CP866", Family::cyrillic},          {28595, "ISO-8859-5", Family::cyrillic},
      {1253, "CP1253", Family::greek},           {28597, "ISO-8859-7", Family::greek},
      {1254, "CP1254", Family::turkish},         {28599, "ISO-8859-9", Family::turkish},
      {1257, "CP1257", Family::baltic},          {1255, "CP1255", Family::hebrew},
      {1256, "CP1256", Family::arabic},          {874, "CP874", Family::thai},
      {1258, "CP1258", Family::vietnamese},      {932, "CP932", Family::japanese},
      {51932, nullptr, Family::japanese},        {936, "GBK", Family::chineseSimplified},
      {54936, nullptr, Family::chineseSimplified}, {51936, nullptr, Family::chineseSimplified},
      {950, "CP950", Family::chineseTraditional}, {51950, nullptr, Family::chineseTraditional},
      {949, "CP949", Family::korean},            {51949, nullptr, Family::korean},
  };
  std::vector<detect::Candidate> out;
  for (const Page& page : kPages) {
    detect::Candidate c{page.codePage, {}, page.family};
    if (page.iconvName == nullptr) {
      c.makeDecoder = [cp = page.codePage] { return codecs::makeDecoder(cp); };
    } else {
      c.makeDecoder = [cp = page.codePage, name = std::string(page.iconvName)] {
        return oracle::makeIconvDecoder(cp, name, name, true);
      };
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace ravelkin::testing
