#include "pipeline/HeldLog.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Error.hpp"
#include "platform/SpillFile.hpp"

namespace ravelkin::pipeline {

namespace {

// The blocks records are held in, and the most bytes that wait in memory once a spill file
// holds the rest.
constexpr std::size_t kBlock = std::size_t{64} << 10;

}  // namespace

HeldLog::HeldLog(std::size_t memoryBudget) noexcept : budget_(memoryBudget) {}
HeldLog::~HeldLog() = default;
HeldLog::HeldLog(HeldLog&&) noexcept = default;
HeldLog& HeldLog::operator=(HeldLog&&) noexcept = default;

void HeldLog::spillWith(const platform::SysCalls& sys, std::string besideFile) {
  sys_ = &sys;
  besideFile_ = std::move(besideFile);
}

void HeldLog::append(std::string_view record) {
  if (!refusal_.empty()) throw platform::Error(platform::ErrorKind::TempFileError, refusal_);
  // The length first, seven bits a byte, the last byte's top bit clear.
  char header[10];
  std::size_t headerSize = 0;
  for (std::uint64_t n = record.size();; n >>= 7) {
    header[headerSize++] = static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    if (n <= 0x7F) break;
  }
  for (std::string_view bytes : {std::string_view(header, headerSize), record}) {
    while (!bytes.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBlock) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlock);
      }
      std::string& block = blocks_.back();
      const std::size_t n = std::min(bytes.size(), kBlock - block.size());
      block.append(bytes.substr(0, n));
      held_ += n;
      bytes.remove_prefix(n);
    }
  }
  ++count_;
  if (sys_ != nullptr && held_ > (file_ ? kBlock : budget_)) spill();
}

void HeldLog::spill() {
  try {
    if (!file_) {
      // The room is made in place: it cannot move once spill files count on it.
      room_.reset(new platform::SpillRoom(platform::SpillRoom::besideFile(besideFile_)));
      file_ = std::make_unique<platform::SpillFile>(*sys_, room_.get());
    }
    // Block by block, so that what the file holds is always a whole number of them.
    std::size_t written = 0;
    try {
      for (const std::string& block : blocks_) {
        file_->write(block);
        fileBytes_ += block.size();
        held_ -= block.size();
        ++written;
      }
    } catch (...) {
      blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(written));
      throw;
    }
    // The last block, emptied, holds the next records.
    blocks_.erase(blocks_.begin(), blocks_.end() - 1);
    blocks_.back().clear();
  } catch (const std::exception& e) {
    // No room for more: what is held stays readable, and further records are refused at once.
    refusal_ = e.what();
    if (refusal_.empty()) refusal_ = "no room to hold more records";
    throw;
  }
}

void HeldLog::rewind() {
  if (file_) file_->rewind();
  fileRead_ = 0;
  buffer_.clear();
  bufferAt_ = 0;
  block_ = 0;
  blockAt_ = 0;
}

bool HeldLog::read(char* to, std::size_t size) {
  while (size > 0) {
    if (bufferAt_ == buffer_.size() && fileRead_ < fileBytes_) {
      buffer_.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, fileBytes_ - fileRead_)));
      std::size_t got = 0;
      while (got < buffer_.size()) {
        const std::size_t n = file_->read(buffer_.data() + got, buffer_.size() - got);
        if (n == 0)
          throw platform::Error(platform::ErrorKind::TempFileError,
                                "a temporary file of held records ended early");
        got += n;
      }
      fileRead_ += got;
      bufferAt_ = 0;
    }
    if (bufferAt_ < buffer_.size()) {
      const std::size_t n = std::min(size, buffer_.size() - bufferAt_);
      std::memcpy(to, buffer_.data() + bufferAt_, n);
      bufferAt_ += n;
      to += n;
      size -= n;
      continue;
    }
    if (block_ == blocks_.size()) return false;
    const std::string& block = blocks_[block_];
    const std::size_t n = std::min(size, block.size() - blockAt_);
    std::memcpy(to, block.data() + blockAt_, n);
    blockAt_ += n;
    to += n;
    size -= n;
    if (blockAt_ == block.size()) {
      ++block_;
      blockAt_ = 0;
    }
  }
  return true;
}

bool HeldLog::next(std::string& record) {
  std::uint64_t size = 0;
  for (int shift = 0;; shift += 7) {
    char byte = 0;
    if (!read(&byte, 1)) {
      if (shift == 0) return false;
      throw platform::Error(platform::ErrorKind::InternalError, "a held record is cut short");
    }
    size |= std::uint64_t{static_cast<unsigned char>(byte) & 0x7Fu} << shift;
    if ((static_cast<unsigned char>(byte) & 0x80u) == 0) break;
  }
  record.resize(static_cast<std::size_t>(size));
  if (size > 0 && !read(record.data(), record.size()))
    throw platform::Error(platform::ErrorKind::InternalError, "a held record is cut short");
  return true;
}

}  // namespace ravelkin::pipeline
