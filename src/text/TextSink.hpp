// Where text goes in pieces: a decoded file's text form, and each stage of the A2L conversion
// (pipeline/A2LPipeline.hpp), which takes UTF-8 text in pieces of any size and hands what it makes
// to the next one, so that no stage ever holds a whole file.
#pragma once

#include <string>
#include <string_view>

namespace ravelkin::text {

// A receiver of text in pieces: one stage's input.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Takes the next piece of text; a piece may end anywhere, even inside a character or between
  // the CR and the LF of a line break. Throws what the stage's own output or storage throws.
  virtual void write(std::string_view piece) = 0;
  // No more text: closes what is still open and hands everything on, then finishes the next
  // stage. Called once, after the last write.
  virtual void finish() = 0;
};

// Appends every piece to a string; finishing does nothing.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& text) noexcept : text_(text) {}
  void write(std::string_view piece) override { text_.append(piece); }
  void finish() override {}

 private:
  std::string& text_;
};

}  // namespace ravelkin::text
