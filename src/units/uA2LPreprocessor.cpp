#include "units/uA2LPreprocessor.hpp"

#include <memory>
#include <string>

#include "pipeline/CleanupStage.hpp"
#include "platform/Services.hpp"

namespace ravelkin {

namespace {

// Collects what the clean-up stage writes.
class Collect final : public text::TextSink {
 public:
  explicit Collect(std::string& text) : text_(text) {}
  void write(std::string_view piece) override { text_.append(piece); }
  void finish() override {}

 private:
  std::string& text_;
};

}  // namespace

bool PreProcessA2LStr(text::StringList& lines, CleanupCounts* counts) {
  CleanupCounts found{};
  std::string result;
  // The rules mostly take text away; the few replacements that add a byte grow the buffer.
  result.reserve(lines.text().size());
  Collect collect(result);
  const std::unique_ptr<text::TextSink> stage =
      pipeline::makeCleanupStage(collect, platform::realSysCalls(), &found);
  stage->write(lines.text());
  stage->finish();
  lines.adoptText(std::move(result));
  if (counts != nullptr) {
    for (std::size_t i = 0; i < found.size(); ++i) (*counts)[i] += found[i];
  }
  return true;
}

}  // namespace ravelkin
