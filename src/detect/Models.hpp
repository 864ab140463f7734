// The language models the detector scores a reading with: data made by
// scripts/gen-detect-models.py (models/Models.cpp) from translated text of each language.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ravelkin::detect {

// The script or language family of a code page, and of the languages written in it.
enum class Family : std::uint8_t {
  western,             // Windows-1252, ISO-8859-1 and -15, DOS 437 and 850, Mac Roman
  central,             // Windows-1250, ISO-8859-2, DOS 852
  cyrillic,            // Windows-1251, ISO-8859-5, KOI8-R, KOI8-U, DOS 866
  greek,               // Windows-1253, ISO-8859-7
  turkish,             // Windows-1254, ISO-8859-9
  baltic,              // Windows-1257
  hebrew,              // Windows-1255
  arabic,              // Windows-1256
  thai,                // Windows-874
  vietnamese,          // Windows-1258
  japanese,            // Shift-JIS (932), EUC-JP (51932)
  chineseSimplified,   // GBK (936), GB18030 (54936), EUC-CN (51936)
  chineseTraditional,  // Big5 (950), EUC-TW (51950)
  korean,              // Unified Hangul (949), EUC-KR (51949)
};

// Costs are -ln of a probability in eighths of a nat, at most 255. Characters are symbols: ASCII
// folded into classes (letters to lower case, digits to '0', white space and controls to ' ',
// other printable characters to '.'), every other character itself.
struct LanguageModel {
  std::string_view name;  // "de", "pt_BR", "zh_CN", ...
  Family family;
  // (code point << 8) | cost of the character, sorted by code point.
  std::span<const std::uint32_t> chars;
  // (index of the first character in `chars` << 16) | index of the second, sorted; the pairs
  // with at least one non-ASCII character whose cost the second character's own does not tell.
  std::span<const std::uint32_t> pairs;
  std::span<const std::uint8_t> pairCosts;  // the cost of the second character after the first
  std::uint8_t unseenCost;   // a character the model has not seen
  // After a pair the model lacks, a character costs its own cost, plus backoffCost, plus the lift
  // [class of the first * 6 + class of the second] (symbolClass): how much less likely its class
  // is after the other's than anywhere (negative: more likely).
  std::uint8_t backoffCost;
  // How a word with a non-ASCII character stands among the words of its line: the cost of each
  // of [before * 3 + after], where before and after tell the nearest other word on that side: 0
  // none, 1 all ASCII letters, 2 one with a non-ASCII character too. Words are runs of letters
  // (the ASCII ones and every non-ASCII character but the signs, isSign) and of the signs that
  // stand between two letters.
  std::array<std::uint8_t, 9> wordCosts;
  std::array<std::int8_t, 36> lift;
  // The cost of each pair of ASCII letters [(first - 'a') * 26 + second - 'a'] in a run of ASCII
  // letters that touches a non-ASCII letter or sign (the rest of a word with an accented
  // letter): what tells "wewn\u0119trznie" from "wewn\u00EAtrznie".
  std::span<const std::uint8_t> asciiPairs;
};

// Whether a non-ASCII character is a sign (punctuation, a symbol) rather than a letter of a word:
// the Latin-1 signs, general punctuation, currency and letter-like symbols, arrows and technical
// signs, box drawing and dingbats, CJK and full-width punctuation.
constexpr bool isSign(char32_t c) noexcept {
  return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F) ||
         (c >= 0x20A0 && c <= 0x214F) || (c >= 0x2190 && c <= 0x23FF) ||
         (c >= 0x2500 && c <= 0x27BF) || (c >= 0x3000 && c <= 0x3003) ||
         (c >= 0x3008 && c <= 0x3020) || (c >= 0xFF01 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65);
}

// The class of a symbol for the lift: 0 space, 1 other ASCII sign, 2 digit, 3 ASCII letter,
// 4 non-ASCII letter, 5 non-ASCII sign.
constexpr unsigned symbolClass(char32_t c) noexcept {
  if (c == ' ') return 0;
  if (c == '.') return 1;
  if (c == '0') return 2;
  if (c < 0x80) return 3;
  return isSign(c) ? 5 : 4;
}

std::span<const LanguageModel> languageModels() noexcept;

}  // namespace ravelkin::detect
