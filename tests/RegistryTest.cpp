// The registry of code pages: one meaning per name, a decoder behind every entry that names one,
// and the built-in trial taken from it unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "platform/Error.hpp"

namespace ravelkin {
namespace {

using codecs::CodePage;
using codecs::kCodePages;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> aliasesOf(const CodePage& cp) {
  std::vector<std::string> names;
  std::string_view rest = cp.aliases;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    names.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return names;
}

TEST(Registry, NoNameMeansTwoCodePages) {
  std::map<std::string, std::int32_t> meaning;
  for (const CodePage& cp : kCodePages) {
    std::vector<std::string> names = aliasesOf(cp);
    names.emplace_back(cp.name);
    for (const std::string& name : names) {
      EXPECT_FALSE(name.empty()) << cp.number;
      EXPECT_EQ(name.find_first_not_of("0123456789"), 0u) << name << " reads as a number";
      const auto [at, inserted] = meaning.emplace(lower(name), cp.number);
      EXPECT_TRUE(inserted || at->second == cp.number)
          << name << " means both " << at->second << " and " << cp.number;
      const CodePage* found = codecs::findCodePageByName(name);
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(found->number, cp.number) << name;
    }
    for (const std::string& alias : aliasesOf(cp)) EXPECT_EQ(alias, lower(alias));
  }
  EXPECT_EQ(codecs::findCodePageByName("SHIFT_jis")->number, 932);
  EXPECT_EQ(codecs::findCodePageByName("shift_jis, sjis"), nullptr);
  EXPECT_EQ(codecs::findCodePageByName("sjis, "), nullptr);
  EXPECT_EQ(codecs::findCodePageByName(""), nullptr);
}

TEST(Registry, EveryNumberIsOnceAndEveryEntryButTheMarkHasItsDecoder) {
  std::map<std::int32_t, int> seen;
  for (const CodePage& cp : kCodePages) {
    EXPECT_EQ(++seen[cp.number], 1) << cp.number;
    EXPECT_NE(codecs::scriptName(cp.script)[0], '\0');
    if (cp.number == 0) {
      EXPECT_THROW(codecs::makeDecoder(0), platform::Error);
      continue;
    }
    EXPECT_TRUE((cp.highBytes != nullptr) != (cp.make != nullptr)) << cp.number;
    const auto decoder = codecs::makeDecoder(cp.number);
    EXPECT_EQ(decoder->name(), cp.name);
    EXPECT_EQ(codecs::ownMarkOf(cp.number), cp.ownMark);
  }
}

// The list starts with the trial, in its order; the rest follow by number.
TEST(Registry, TheTrialComesFirstAndTheRestByNumber) {
  std::size_t i = 0;
  for (; i < codecs::kTrialLength; ++i) EXPECT_EQ(kCodePages[i].trialPosition, i + 1u);
  for (; i < std::size(kCodePages); ++i) {
    EXPECT_EQ(kCodePages[i].trialPosition, 0u) << kCodePages[i].number;
    if (i > codecs::kTrialLength) {
      EXPECT_LT(kCodePages[i - 1].number, kCodePages[i].number);
    }
  }
  EXPECT_EQ(codecs::trialCodePages()[12], 0);
}

}  // namespace
}  // namespace ravelkin
