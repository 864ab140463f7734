#include "Output.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "text/Printable.hpp"

namespace ravelkin::cli {

std::string printable(std::string_view line) {
  std::string out = text::printableLine(line);
  out += '\n';
  return out;
}

void tell(std::string_view line) {
  const std::string out = printable(line);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::string failure(const std::string& what, int error) {
  return "ravelkin: " + what + ": " + std::strerror(error);
}

int usageError(const std::string& message) {
  tell("ravelkin: " + message);
  tell("Try 'ravelkin --help' for more information.");
  return kExitUsage;
}

bool writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int error = errno;
  tell(failure("cannot write standard output", error != 0 ? error : EIO));
  return false;
}

void Console::deliver(std::size_t index, FileMessages messages) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index != next_) {
    waiting_.emplace(index, std::move(messages));
    return;
  }
  write(messages);
  ++next_;
  for (auto found = waiting_.find(next_); found != waiting_.end(); found = waiting_.find(next_)) {
    write(found->second);
    waiting_.erase(found);
    ++next_;
  }
}

void Console::write(const FileMessages& m) {
  // The report first, as the tool always gave it: a file's lines on standard error follow it.
  switch (m.jsonTo) {
    case FileMessages::To::None: break;
    case FileMessages::To::Out:
      if (!outFailed_ && !writeOut(m.json)) outFailed_ = true;
      break;
    case FileMessages::To::Err: std::fwrite(m.json.data(), 1, m.json.size(), stderr); break;
    case FileMessages::To::File:
      std::fwrite(m.json.data(), 1, m.json.size(), reportFile_);
      break;
  }
  std::fwrite(m.lines.data(), 1, m.lines.size(), stderr);
}

void Console::progress(std::string_view line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool Console::outFailed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return outFailed_;
}

}  // namespace ravelkin::cli
