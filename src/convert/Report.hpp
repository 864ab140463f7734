// What a conversion found out, for the extension API's report, and the list of code pages a trial
// goes through.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ravelkin {

struct ConversionReport {
  std::int32_t codePage = -1;  // the winning code page, -1 if none won
  unsigned attempts = 0;       // code pages tried, the winner included
  std::uint64_t crlf = 0;      // line breaks of the winning decoding, by style
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  std::uint64_t replacements = 0;  // U+FFFD characters of the winning decoding
  std::int32_t markCodePage = 0;   // the code page whose byte-order mark it skipped; 0 if none
  bool durable = false;        // the target was flushed to disk (the calls make targets durable)
  // What the content chose, where the trial reached its `auto` entry (the last time it did).
  struct Detected {
    std::int32_t codePage = -1;  // the code page chosen; -1: no `auto` entry was reached
    std::int32_t runnerUp = 0;   // the best other reading's code page; 0 if none
    double confidence = 0;       // 0.5 to 1 (1 for a mark, UTF-8, zero bytes)
    std::string_view language;   // of the best model ("de", "zh_CN"), static; empty if none
    std::int32_t mixedWith = 0;  // a code page that reads a part of the file better; 0 if none
  };
  Detected detected;
};

// The code pages a trial goes through, in order (the built-in table is the registry's trial
// entries, codecs::trialCodePages), and whether their UTF-16 and UTF-32 entries skip a
// byte-order mark of their own encoding at the start of each file they read (a caller's list may
// ask for it; the built-in table never does).
struct CodePageList {
  constexpr CodePageList() noexcept = default;
  // Any contiguous range of code pages (the built-in table, a caller's array or vector) stands
  // for itself, its marks read as characters.
  template <class Range>
    requires std::convertible_to<const Range&, std::span<const std::int32_t>>
  constexpr CodePageList(const Range& codePages, bool skip = false) noexcept
      : pages(codePages), skipOwnMark(skip) {}
  constexpr CodePageList(const std::int32_t* codePages, std::size_t count, bool skip) noexcept
      : pages(codePages, count), skipOwnMark(skip) {}

  constexpr auto begin() const noexcept { return pages.begin(); }
  constexpr auto end() const noexcept { return pages.end(); }
  constexpr std::size_t size() const noexcept { return pages.size(); }

  std::span<const std::int32_t> pages;
  bool skipOwnMark = false;
};

}  // namespace ravelkin
