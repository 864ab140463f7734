// The A2L clean-up as a stage of the streaming conversion: the four rules of CleanupRules.hpp as
// a chain of incremental matchers, each holding back only the match it has open.
//
//   in -> A2ML blocks -> line breaks -> comments -> IF_DATA blocks -> "0x" trailers -> out
//
// Every rule writes on what it knows cannot become part of a match, as views of its input where
// it can. A block rule holds its open block from START until END (all of it, since without END
// the block stays), plus the few bytes at the end of a piece that may begin START or END; the
// trailer rule holds the run of white space that may stand before a "0x" and the white space after
// a "0x" while no LF has come. Held text beyond a budget goes to a spill file. The rules find
// their keywords in the marks of the piece the stage takes (see PieceIndex.hpp), and search only
// texts from elsewhere (held text, replacements) the plain way.
//
// The whole-text route splits the text anew after every rule, so a lone CR or LF that a rule
// leaves becomes a CR LF before the next rule sees it. Only the first rule can leave one: its
// input may hold lone breaks inside lines; from then on the text is a text form, and removing a
// block (which starts with '/' and ends with neither CR nor LF) or putting " 0 \r\n" for white
// space ending in an LF keeps it one. So the line breaks are put right once, after the first rule.
#pragma once

#include <cstddef>
#include <memory>

#include "pipeline/CleanupRules.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::platform {
class SpillRoom;
struct SysCalls;
}

namespace ravelkin::pipeline {

// The most bytes each held match keeps in memory before it spills.
inline constexpr std::size_t kDefaultHoldBudget = std::size_t{2} << 20;

class PieceIndex;

// Whether the text a clean-up stage has taken so far ends inside a block comment, as its comment
// rule will see that text: after the A2ML rule, which runs first and may remove the comment marks
// of a block it takes, or join a '/' and a '*' around one.
enum class CommentAtEnd {
  closed,
  open,
  // An A2ML block is open (whether it ends, and so what the comment rule gets of it, is not known
  // yet), or the last bytes taken may still begin a mark together with the next ones.
  unknown,
};

// The clean-up as a stage, which can tell how its comment rule stands.
class CleanupSink : public text::TextSink {
 public:
  virtual CommentAtEnd commentAtEnd() const noexcept = 0;
};

// The clean-up as a stage: takes a text form (every line followed by CR LF; a line may hold a
// lone CR or LF of its own) and writes to `out` that text form with every rule of
// CleanupRules.hpp applied in order, each to the text as the ones before left it, each match
// replaced by its rule's replacement. With `counts`, adds the matches each rule replaced. Text
// held for a match that has not ended yet goes to a temporary file beyond a fixed budget; `sys`
// makes it.
std::unique_ptr<CleanupSink> makeCleanupStage(text::TextSink& out, const platform::SysCalls& sys,
                                              CleanupCounts* counts = nullptr);

// makeCleanupStage with a chosen budget for each held match (tests make it small); with
// `index`, marks shared with the stage before it (which must outlive the stage): a piece that
// lies inside the piece that stage has marked is not marked again; with `room` (which must
// outlive the stage), where held text spills when the temporary directory takes none.
std::unique_ptr<CleanupSink> makeCleanupStage(text::TextSink& out, const platform::SysCalls& sys,
                                              CleanupCounts* counts, std::size_t holdBudget,
                                              PieceIndex* index = nullptr,
                                              platform::SpillRoom* room = nullptr);

}  // namespace ravelkin::pipeline
