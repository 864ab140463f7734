// The clean-up on arbitrary text against a second implementation written straight from the rules:
// each rule is matched by trying every position from left to right, exactly as a backtracking
// engine would for these four patterns, and the text is joined and split anew after every rule.
// Inputs are cut at 8 KB, as the second implementation is quadratic at worst.
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

namespace ravelkin::fuzz {
namespace {

// Splits at CR LF, lone CR and lone LF, and ends every line with CR LF; a break at the very end
// gives no extra line.
std::string textForm(std::string_view text) {
  std::string out;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += line;
      out += "\r\n";
      line.clear();
      open = false;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) out += line + "\r\n";
  return out;
}

// START[\s\S]*?END: the first START, then the nearest END after it. If the first START has no END
// after it, no later one has either.
std::string span(std::string_view text, std::string_view start, std::string_view end) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t s = text.find(start, pos);
    if (s == std::string_view::npos) break;
    const std::size_t e = text.find(end, s + start.size());
    if (e == std::string_view::npos) break;
    out.append(text.substr(pos, s - pos));
    pos = e + end.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// \s*?0x\s*?\n, tried at every position: white space up to "0x" (the lazy \s*? can stop only
// where "0x" begins, and "0" is no white space, so it takes the whole run), then white space up
// to the first LF.
std::string trailer(std::string_view text, std::string_view replacement) {
  std::string out;
  std::size_t kept = 0;  // text before this is handled
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t q = p;
    while (q < text.size() && isSpace(text[q])) ++q;
    if (q + 1 < text.size() && text[q] == '0' && text[q + 1] == 'x') {
      std::size_t r = q + 2;
      while (r < text.size() && isSpace(text[r]) && text[r] != '\n') ++r;
      if (r < text.size() && text[r] == '\n') {
        out.append(text.substr(kept, p - kept));
        out.append(replacement);
        kept = p = r + 1;
        continue;
      }
    }
    // No match here, nor anywhere inside the same run of white space.
    p = q > p ? q : p + 1;
  }
  out.append(text.substr(kept));
  return out;
}

std::string reference(std::string_view input) {
  std::string text = textForm(input);
  text = textForm(span(text, "/begin A2ML", "/end A2ML"));
  text = textForm(span(text, "/*", "*/"));
  text = textForm(span(text, "/begin IF_DATA", "/end IF_DATA"));
  text = textForm(trailer(text, " 0 \r\n"));
  return text;
}

}  // namespace
}  // namespace ravelkin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ravelkin;
  const std::string_view input = fuzz::bytesOf(data, size < 8192 ? size : 8192);
  text::StringList lines;
  lines.setText(input);
  FUZZ_CHECK(lines.text() == fuzz::textForm(input));
  FUZZ_CHECK(PreProcessA2LStr(lines));
  const std::string expected = fuzz::reference(input);
  FUZZ_CHECK(lines.text() == expected);
  // The list's own line view agrees with its text form.
  std::string joined;
  for (std::size_t i = 0; i < lines.count(); ++i) {
    joined.append(lines.line(i));
    joined.append("\r\n");
  }
  FUZZ_CHECK(joined == expected);
  return 0;
}
