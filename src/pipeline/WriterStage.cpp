#include "pipeline/WriterStage.hpp"

#include "convert/TextFile.hpp"

namespace ravelkin::pipeline {

WriterStage::WriterStage(const std::string& target, const platform::SysCalls& sys, bool mayFlush,
                         platform::SpillRoom* room, const platform::OutputForm& form)
    : writer_(target, sys, mayFlush), form_(form) {
  if (room != nullptr) writer_.spillInto(*room);
  convert::writeStart(writer_, form_);  // buffered: nothing is created yet
}

void WriterStage::write(std::string_view piece) { convert::writeInForm(writer_, piece, form_); }

void WriterStage::finish() { writer_.commit(); }

}  // namespace ravelkin::pipeline
