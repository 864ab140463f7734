// The last stage: writes the text it takes to the target in the UTF-8 file form, replacing the
// target only when the text is complete.
#pragma once

#include <string>
#include <string_view>

#include "platform/File.hpp"
#include "platform/Services.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::pipeline {

// Writes EF BB BF and then every piece through a ReplacingFileWriter (in `form`, if the caller
// asks for another: see platform::OutputForm); finish() commits. A writer
// destroyed before finish() leaves the target as it was and no file behind.
class WriterStage final : public text::TextSink {
 public:
  // With mayFlush false the new file is never flushed to disk before it replaces the target.
  // With `room`, content for a target written in place waits there when the temporary directory
  // takes no spill file.
  WriterStage(const std::string& target, const platform::SysCalls& sys, bool mayFlush = true,
              platform::SpillRoom* room = nullptr, const platform::OutputForm& form = {});
  void write(std::string_view piece) override;
  void finish() override;
  // After finish: whether the new content was flushed to disk before it replaced the target.
  bool synced() const noexcept { return writer_.synced(); }

 private:
  platform::ReplacingFileWriter writer_;
  platform::OutputForm form_;
};

}  // namespace ravelkin::pipeline
