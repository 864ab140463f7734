// The parts of the file services that are the same on every platform.
#include "platform/File.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/Error.hpp"
#include "platform/HelperThread.hpp"
#include "platform/SpillFile.hpp"

namespace ravelkin::platform {

std::string nulsShown(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (const char c : path) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

namespace {

// Runs `body`; an Error it raises belongs to the file being written.
template <class Body>
void asTargetError(Body&& body) {
  try {
    body();
  } catch (const TargetError&) {
    throw;
  } catch (const Error& e) {
    throw TargetError(e);
  }
}

}  // namespace

void ReplacingFileWriter::writeFilling(std::string_view bytes) {
  asTargetError([&] { writeFillingNow(bytes); });
}

void ReplacingFileWriter::flushFull() {
  asTargetError([&] { flush(true); });
}

void ReplacingFileWriter::commit() {
  asTargetError([&] { commitNow(); });
}

void ReplacingFileWriter::writeFillingNow(std::string_view bytes) {
  // Everything goes out in whole buffers, so that the kernel copies from addresses aligned like
  // the file offsets they land at (a 3-byte mark in front of a body would misalign every page).
  while (!bytes.empty()) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<Block[]>(kPieceSize / sizeof(Block));
    const std::size_t n = std::min(bytes.size(), kPieceSize - buffered_);
    std::memcpy(reinterpret_cast<char*>(buffer_.get()) + buffered_, bytes.data(), n);
    buffered_ += n;
    bytes.remove_prefix(n);
    if (buffered_ == kPieceSize) flush(true);
  }
}


void ReplacingFileWriter::flush(bool full) {
  if (!opened_) open();
  if (!full && behind_) behind_->wait();
  if (buffered_ == 0) return;
  const std::string_view bytes(reinterpret_cast<const char*>(buffer_.get()),
                               std::exchange(buffered_, 0));
  if (inPlaceMode_) {
    // The target is opened only once the content is complete; until then, what does not fit the
    // buffer waits in a spill file.
    if (!spill_) spill_ = std::make_unique<SpillFile>(*sys_, room_);
    spill_->write(bytes);
    held_ += bytes.size();
  } else if (full && writesBehind()) {
    if (!spare_) spare_ = std::make_unique_for_overwrite<Block[]>(kPieceSize / sizeof(Block));
    behind_->hand([this, bytes] { writeAll(fd_, bytes, target_); });
    // The buffer handed over is the spare now; the one handed before is written and free.
    std::swap(buffer_, spare_);
  } else {
    writeAll(fd_, bytes, target_);
  }
}

bool ReplacingFileWriter::writesBehind() {
  if (behind_) return true;
  // A small file is written before a thread would have started.
  if (noThread_ || !backgroundIo(*sys_) || written_ < kBehindFrom) return false;
  try {
    behind_ = std::make_unique<HelperThread>();
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limit of threads or of address space): written
    // as it comes.
    noThread_ = true;
  }
  return behind_ != nullptr;
}

void ReplacingFileWriter::writeHeld(int fd) {
  char* const buffer = reinterpret_cast<char*>(buffer_.get());
  if (spill_) {
    // The buffer went into the spill file too, and serves to copy it.
    spill_->rewind();
    for (std::size_t n; (n = spill_->read(buffer, kPieceSize)) > 0;)
      writeAll(fd, std::string_view(buffer, n), target_);
    spill_.reset();
  } else if (buffered_ > 0) {
    writeAll(fd, std::string_view(buffer, buffered_), target_);
  }
  buffered_ = 0;
}

namespace {

std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace

// Whether two final names of paths name one entry of a directory: on Windows, whose file
// systems compare names without case, ASCII letters in either case; elsewhere the same bytes.
bool sameEntryName(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(_WIN32)
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [&](wchar_t p, wchar_t q) { return lower(p) == lower(q); });
#else
  return a == b;
#endif
}

bool sameFile(const std::string& a, const std::string& b) noexcept {
  // A name cut short at a NUL would be another file's.
  if (holdsNul(a) || holdsNul(b)) return false;
  try {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path pa = fsPath(a);
    const fs::path pb = fsPath(b);
    const bool ea = fs::exists(pa, ec);
    if (ec) return false;
    const bool eb = fs::exists(pb, ec);
    if (ec) return false;
    if (ea && eb) {
      const bool same = fs::equivalent(pa, pb, ec);
      return !ec && same;
    }
    if (ea != eb) return false;
    // Neither exists yet: they name the file one of them would make if they give one name in
    // one directory, the directories compared as files (whatever way each path spells its own:
    // relative or absolute, through "..", a link, or another spelling the system takes).
    const fs::path na = pa.filename();
    if (na.empty() || na == "." || na == ".." || !sameEntryName(na, pb.filename())) return false;
    const fs::path da = pa.has_parent_path() ? pa.parent_path() : fs::path(".");
    const fs::path db = pb.has_parent_path() ? pb.parent_path() : fs::path(".");
    const bool same = fs::equivalent(da, db, ec);
    return !ec && same;
  } catch (...) {
    return false;
  }
}

}  // namespace ravelkin::platform
