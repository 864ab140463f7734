#include "uA2LPreprocessor.hpp"

#include <memory>
#include <string>

#include "pipeline/CleanupStage.hpp"
#include "platform/Regex.hpp"
#include "platform/Services.hpp"

namespace ravelkin {

namespace {

constexpr platform::RegexOptions kCleanupOptions{.notEmpty = true};

// Collects what the clean-up stage writes.
class Collect final : public pipeline::TextSink {
 public:
  explicit Collect(std::string& text) : text_(text) {}
  void write(std::string_view piece) override { text_.append(piece); }
  void finish() override {}

 private:
  std::string& text_;
};

}  // namespace

bool ApplyCleanupRule(platform::StringList& lines, std::string_view pattern,
                      std::string_view replacement, std::size_t* matches) {
  const platform::Regex regex(pattern, kCleanupOptions);
  // The four rules keep a text form a text form: once the list is one (after the first rule at
  // the latest), the rewrite works in the list's own buffer and the result needs no fresh split.
  lines.rewriteText([&](std::string& text) { return regex.replaceAll(text, replacement, matches); });
  return true;
}

bool PreProcessA2LStr(platform::StringList& lines, CleanupCounts* counts) {
  CleanupCounts found{};
  std::string result;
  // The rules mostly take text away; the few replacements that add a byte grow the buffer.
  result.reserve(lines.text().size());
  Collect collect(result);
  const std::unique_ptr<pipeline::TextSink> stage =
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
