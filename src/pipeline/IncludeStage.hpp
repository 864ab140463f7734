// The include merge as a stage: takes the main file's text form in pieces, passes its lines on
// and puts in place of each include line what the merger makes of the file it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/CleanupStage.hpp"
#include "pipeline/HeldText.hpp"
#include "pipeline/PieceIndex.hpp"
#include "platform/Piece.hpp"
#include "text/TextSink.hpp"

namespace ravelkin {
class IncludeLineNotes;
}

namespace ravelkin::platform {
struct SysCalls;
class Error;
class SpillRoom;
}

namespace ravelkin::pipeline {

// How much of a line the include stage holds in memory before it moves the line to a spill file.
inline constexpr std::size_t kHeldLineBudget = platform::kPieceSize;

// The position of the first "/include" in `line`, ASCII letters compared without case; npos if
// there is none.
std::size_t findIncludeKeyword(std::string_view line) noexcept;

// The name of an include line: what stands between the first double quote after the first
// "/include" and the next double quote; nothing if the line has no such name.
std::optional<std::string_view> includeNameOf(std::string_view line) noexcept;

// Writes the text form of an included file into a stage.
class IncludeMerger {
 public:
  virtual ~IncludeMerger() = default;
  // Writes the lines of the file `includePath` (the line's name resolved against the base file's
  // directory, see platform::resolveIncludePath) to `out`, or nothing if it cannot be had. Throws
  // only what `out` throws, or what leaves `out` with part of the file.
  virtual void merge(const std::string& includePath, text::TextSink& out) = 0;
  // An include line whose name no file can have (longer than any path, see
  // platform::impossiblePathLength): nothing is merged; `why` is the include's one diagnostic
  // line, and `shown` (the name's first bytes) names the include in a report. Throws only what
  // allocation throws.
  virtual void drop(const std::string& shown, const platform::Error& why) = 0;
};

// Takes a text form whose every line ends with CR LF and holds no other CR or LF (the text form
// the decoder makes). A line for which includeNameOf finds a name is replaced by what
// `merger` writes for it, or, if no file can have that name, by nothing (`merger` is told why);
// the included lines are not searched for includes themselves.
//
// The text an include line loses with it (before the keyword, and after the name's closing
// quote) may open a block comment that the lines after it close: such a comment would then lose
// its start and leave its other lines as text. So where the line, as the clean-up's comment rule
// would read it if the line stayed, ends inside a block comment whose "/*" lies in that lost text,
// the merged lines are followed by a line of that text from this "/*" on (the part before the
// keyword, then the part after the name), which the clean-up then removes with the rest of the
// comment. The rule reads the line from where the clean-up stage `comments` stands when the line
// comes (see CleanupSink): it knows no quoted strings and no "//" comments, and a "/*" inside a
// comment opened earlier opens nothing. Where that cannot be told (no `comments`, an A2ML block
// open before the line, "/begin A2ML" on the line), and on every other include line, nothing
// but the merged lines replaces the line. Holds only the line not yet ended,
// and of that at most `lineBudget` bytes in memory: a longer line goes to a spill file (held as
// HeldText holds text, made with `sys`, and with `room` where the temporary directory takes
// none; gone once the line has gone on or the stage is destroyed), while the include name is
// looked for as the line passes. Only the name of an include line is kept apart then, and of a
// name no file can have only its first bytes. A spill file that cannot be made, written or read
// back throws TempFileError.
// With `notes`, the stage also counts the lines and notes there, by number, every line whose
// keyword has no name in double quotes after it (it goes on as text) and every include line whose
// keyword stands inside a comment: after a "//" on the line, or inside a block comment as the
// comment rule reads the line up to the keyword (where that can be told).
class IncludeStage final : public text::TextSink {
 public:
  // With `index` (which must outlive the stage), every piece is marked on its way through, and
  // the stages after this one that share the index find their keywords in the same marks. A
  // `room` must outlive the stage too.
  // `comments`, if given, is the stage `next` leads to (or one that has taken the same text); it
  // must outlive the stage.
  IncludeStage(text::TextSink& next, std::string baseFile, IncludeMerger& merger,
               const platform::SysCalls& sys, std::size_t lineBudget = kHeldLineBudget,
               PieceIndex* index = nullptr, platform::SpillRoom* room = nullptr,
               const CleanupSink* comments = nullptr, IncludeLineNotes* notes = nullptr);
  ~IncludeStage() override;
  void write(std::string_view piece) override;
  void finish() override;

 private:
  class LineScan;
  // What write does with at most one marked slice.
  void writeSlice(std::string_view piece);
  // Whole lines, the last one ending with CR LF (or the text's end, for `finish`).
  void lines(std::string_view text);
  // The first keyword in `text` at or after `from`, or npos.
  std::size_t findKeyword(std::string_view text, std::size_t from);
  // Part of the open line.
  void hold(std::string_view text);
  // The open line has ended: hands it, or what replaces it, on.
  void closeHeldLine();
  // An include line's name, of `bytes` bytes and `units` path units in all, of which `name`
  // holds all, or at least the first bytes of one no file can have.
  void include(std::string_view name, std::uint64_t bytes, std::uint64_t units);
  // How the comment rule stands before the line that comes now.
  CommentAtEnd commentsBefore() const noexcept;
  // Notes the line `line` (the next one, counted from 1), whose keyword begins at `keyword`,
  // where it is not read as it looks; `isInclude`: it has a quoted name.
  void note(std::string_view line, std::size_t keyword, bool isInclude);

  text::TextSink& next_;
  std::string baseDirectory_;  // include names resolve against it
  IncludeMerger& merger_;
  std::size_t lineBudget_;
  PieceIndex* index_;
  const CleanupSink* comments_;
  IncludeLineNotes* notes_;
  std::uint64_t linesBefore_ = 0;  // with notes_: the lines handed on before the open one
  MarkCursor includes_{Mark::include};  // the stage's place in index_'s include marks
  HeldText open_;  // the start of a line whose end has not come yet, in memory up to the budget
  std::unique_ptr<LineScan> scan_;  // what matters of that line once it has spilled
};

}  // namespace ravelkin::pipeline
