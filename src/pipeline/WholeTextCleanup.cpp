// TEMPORARY ADAPTER, to be deleted when the streaming clean-up engine lands (see
// WholeTextCleanup.hpp): the clean-up stage as a collector of the whole text, cleaned by
// PreProcessA2LStr when the text is complete. The only stage that holds the whole text.
#include <memory>
#include <string>
#include <utility>

#include "pipeline/TextSink.hpp"
#include "pipeline/WholeTextCleanup.hpp"
#include "platform/StringList.hpp"

namespace ravelkin::pipeline {

namespace {

class WholeTextCleanup final : public TextSink {
 public:
  WholeTextCleanup(TextSink& out, CleanupCounts* counts) : out_(out), counts_(counts) {}
  void write(std::string_view piece) override { text_.append(piece); }
  void finish() override {
    platform::StringList lines = platform::StringList::fromTextForm(std::move(text_));
    PreProcessA2LStr(lines, counts_);
    out_.write(lines.text());
    out_.finish();
  }

 private:
  TextSink& out_;
  CleanupCounts* counts_;
  std::string text_;
};

}  // namespace

std::unique_ptr<TextSink> makeCleanupStage(TextSink& out, const platform::SysCalls&,
                                           CleanupCounts* counts) {
  static_assert(!kCleanupStageStreams, "the adapter holds the whole text");
  return std::make_unique<WholeTextCleanup>(out, counts);
}

}  // namespace ravelkin::pipeline
