// The language models the detector scores a reading with: data made by
// scripts/gen-detect-models.py (models/Models.cpp) from translated text of each language.
#pragma once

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
  std::uint8_t backoffCost;  // added to a character's own cost after a pair the model lacks
};

std::span<const LanguageModel> languageModels() noexcept;

}  // namespace ravelkin::detect
