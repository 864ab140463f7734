#include "units/uA2LPreprocessor.hpp"

#include <memory>
#include <string>

#include "pipeline/CleanupStage.hpp"
#include "platform/Services.hpp"
#include "text/TextSink.hpp"

namespace ravelkin {

bool PreProcessA2LStr(text::StringList& lines, CleanupCounts* counts) {
  CleanupCounts found{};
  std::string result;
  // The rules mostly take text away; the few replacements that add a byte grow the buffer.
  result.reserve(lines.text().size());
  text::StringSink collect(result);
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
