// What the tests of the streaming clean-up share: the whole-text route as the reference, and
// feeding a text to the stage in pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "oracle/CleanupRules.hpp"
#include "oracle/WholeText.hpp"
#include "pipeline/CleanupStage.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

namespace ravelkin::test {

// The whole-text route: every rule's regular expression over the whole text form in turn, the
// list set anew from the result after each.
inline std::string wholeTextCleanup(text::StringList list, CleanupCounts* counts = nullptr) {
  for (std::size_t i = 0; i < oracle::A2LCleanupRules.size(); ++i)
    oracle::ApplyCleanupRule(list, oracle::A2LCleanupRules[i].pattern,
                             oracle::A2LCleanupRules[i].replacement,
                             counts != nullptr ? &(*counts)[i] : nullptr);
  return list.text();
}

// Collects a stage's output and sees that it is finished once, after the last write.
class Collect final : public text::TextSink {
 public:
  void write(std::string_view piece) override {
    if (finished) throw std::logic_error("write after finish");
    if (piece.empty()) throw std::logic_error("empty piece");
    text.append(piece);
  }
  void finish() override {
    if (finished) throw std::logic_error("finished twice");
    finished = true;
  }
  std::string text;
  bool finished = false;
};

// The length of the next piece, given how much of the text is left.
using PieceSizes = std::function<std::size_t(std::size_t left)>;

inline PieceSizes fixedPieces(std::size_t size) {
  return [size](std::size_t left) { return left < size ? left : size; };
}

// Runs `text` through a clean-up stage in pieces; returns what it wrote. With `room`, held text
// spills there when the temporary directory takes none.
inline std::string runStage(std::string_view text, const PieceSizes& sizes,
                            std::size_t holdBudget, const platform::SysCalls& sys,
                            CleanupCounts* counts = nullptr, platform::SpillRoom* room = nullptr) {
  Collect out;
  const auto stage = pipeline::makeCleanupStage(out, sys, counts, holdBudget, nullptr, room);
  // Every piece comes from one buffer, filled anew each time, as a reader's buffer is.
  std::string buffer;
  buffer.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = sizes(text.size() - pos);
    if (n == 0) n = 1;
    buffer.assign(text.substr(pos, n));
    stage->write(buffer);
    pos += n;
  }
  stage->finish();
  if (!out.finished) throw std::logic_error("the stage did not finish its output");
  return out.text;
}

}  // namespace ravelkin::test
