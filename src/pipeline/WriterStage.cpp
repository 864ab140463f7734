#include "pipeline/WriterStage.hpp"

#include "convert/TextFile.hpp"

namespace ravelkin::pipeline {

WriterStage::WriterStage(const std::string& target, const platform::SysCalls& sys, bool mayFlush,
                         platform::SpillRoom* room)
    : writer_(target, sys, mayFlush) {
  if (room != nullptr) writer_.spillInto(*room);
  writer_.write(convert::kUtf8Mark);  // buffered: nothing is created yet
}

void WriterStage::write(std::string_view piece) { writer_.write(piece); }

void WriterStage::finish() { writer_.commit(); }

}  // namespace ravelkin::pipeline
