// A target that is written in place (a FIFO, a device, or a regular file that cannot be replaced
// by a new one) gets its content only once the content is complete, and a content past the
// writer's buffer waits in a spill file meanwhile, not in memory. The SysCalls seam counts what
// goes into files in the spill directory (TMPDIR, set to a directory of the test) and strikes
// those calls on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "convert/TextFile.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"
#include "Support.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// What the seam watches and strikes. The calls of a function-pointer table carry no context; the
// tests of this file run one at a time.
struct Seam {
  std::string spillDir;          // with a trailing '/'
  std::string refuseCreatesIn;   // O_CREAT in this directory, or O_TMPFILE of it, fails with EACCES
  bool failSpillOpen = false;
  long failSpillWrite = -1;      // index of the spill write that fails with ENOSPC
  std::set<int> spillFds;
  long spillWrites = 0;
  std::size_t spilledBytes = 0;
};
Seam gSeam;

bool under(const char* path, const std::string& dir) {
  return !dir.empty() && std::strncmp(path, dir.c_str(), dir.size()) == 0;
}

int seamOpen(const char* path, int flags, mode_t mode) {
  const bool spill = under(path, gSeam.spillDir) || path + std::string("/") == gSeam.spillDir;
  if (spill && gSeam.failSpillOpen) {
    errno = ENOSPC;
    return -1;
  }
  const bool creates = (flags & O_CREAT) != 0 && under(path, gSeam.refuseCreatesIn);
  const bool makesUnnamed =
      (flags & O_TMPFILE) == O_TMPFILE && path + std::string("/") == gSeam.refuseCreatesIn;
  if (creates || makesUnnamed) {
    errno = EACCES;
    return -1;
  }
  const int fd = ::open(path, flags, mode);
  if (fd >= 0 && spill) gSeam.spillFds.insert(fd);
  return fd;
}
int seamClose(int fd) {
  gSeam.spillFds.erase(fd);
  return ::close(fd);
}
ssize_t seamWrite(int fd, const void* buffer, size_t size) {
  if (gSeam.spillFds.count(fd) != 0) {
    if (gSeam.spillWrites++ == gSeam.failSpillWrite) {
      errno = ENOSPC;
      return -1;
    }
    gSeam.spilledBytes += size;
  }
  return ::write(fd, buffer, size);
}

platform::SysCalls seamCalls() {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = seamOpen;
  sys.close = seamClose;
  sys.write = seamWrite;
  sys.backgroundIo = false;  // the seam's record of spill files is the caller's thread's
  return sys;
}

class InPlaceTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeam = Seam{};
    gSeam.spillDir = spill.path() + "/";
  }
  void TearDown() override {
    EXPECT_TRUE(spill.entries().empty()) << "a spill file is left";
    EXPECT_TRUE(gSeam.spillFds.empty()) << "a spill file is still open";
  }

  TempDir dir;
  TempDir spill;
  test::ScopedTmpDir scopedTmp{spill.path()};
};

constexpr std::size_t kBuffer = std::size_t{1} << 20;

// Bytes that show where a piece went missing or was doubled.
std::string content(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return text;
}

// A target to write into, and what it received once the writer is done with it.
class Target {
 public:
  enum Kind { Fifo, Device, Regular };
  Target(Kind kind, const TempDir& dir) : kind_(kind) {
    switch (kind) {
      case Fifo:
        path_ = dir.file("fifo");
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Opening the reading end waits for the writer; a failed writer never comes, and
        // received() then opens the writing end itself.
        reader_ = std::async(std::launch::async, [p = path_] {
          const int fd = ::open(p.c_str(), O_RDONLY);
          std::string got;
          char buffer[65536];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
          ::close(fd);
          return got;
        });
        break;
      case Device:
        path_ = "/dev/null";
        break;
      case Regular:
        path_ = dir.file("target");
        writeFile(path_, "old content\n");
        // The directory takes no new file: the target is written in place.
        gSeam.refuseCreatesIn = dir.path() + "/";
        break;
    }
  }
  const std::string& path() const { return path_; }
  // What the target holds now; for a FIFO what came through it (once); nothing for the device.
  std::string received() {
    if (kind_ == Regular) return readFile(path_);
    if (kind_ == Device) return {};
    // Once the writer is done, a reader still waiting to open (or to read) is let go.
    while (reader_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    return reader_.get();
  }

 private:
  Kind kind_;
  std::string path_;
  std::future<std::string> reader_;
};

const char* kindName(Target::Kind kind) {
  return kind == Target::Fifo ? "FIFO" : kind == Target::Device ? "device" : "regular file";
}

TEST_F(InPlaceTarget, ALargeContentWaitsInASpillFileAndArrivesWhole) {
  const platform::SysCalls sys = seamCalls();
  for (const Target::Kind kind : {Target::Fifo, Target::Device, Target::Regular}) {
    for (const std::size_t size : {std::size_t{100}, kBuffer, kBuffer + 1, 5 * kBuffer + 12345}) {
      SCOPED_TRACE(std::string(kindName(kind)) + ", " + std::to_string(size) + " bytes");
      gSeam.spilledBytes = 0;
      Target target(kind, dir);
      const std::string text = content(size);
      {
        platform::ReplacingFileWriter writer(target.path(), sys);
        // In uneven pieces, so that buffer ends fall inside them.
        for (std::size_t at = 0; at < size; at += 300007)
          writer.write(std::string_view(text).substr(at, 300007));
        writer.commit();
      }
      // Less than a full buffer stays in memory; anything more goes through the spill file.
      EXPECT_EQ(gSeam.spilledBytes, size >= kBuffer ? size : 0);
      if (kind != Target::Device) {
        EXPECT_TRUE(target.received() == text) << "the target differs";
      }
      EXPECT_EQ(dir.entries().size(), kind == Target::Device ? 0u : 1u) << "a file beside it";
      ::unlink(dir.file("fifo").c_str());
    }
  }
}

// The conversion reads its source while the content builds up: a target that is its own source
// must not be opened (and truncated) before the source has been read to its end.
TEST_F(InPlaceTarget, ATargetThatIsItsOwnSourceIsReadWholeFirst) {
  const platform::SysCalls sys = seamCalls();
  const std::string file = dir.file("file");
  std::string source;
  for (int i = 0; source.size() < 5 * kBuffer; ++i) source += "line " + std::to_string(i) + "\n";
  writeFile(file, source);
  gSeam.refuseCreatesIn = dir.path() + "/";
  convert::convertFile(file, file, 65001, sys);
  std::string expected = "\xEF\xBB\xBF";
  for (const char c : source) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(readFile(file) == expected) << "the file differs";
  EXPECT_EQ(gSeam.spilledBytes, expected.size());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
}

TEST_F(InPlaceTarget, ASpillThatFailsLeavesTheTargetUntouched) {
  struct Case {
    const char* what;
    bool failOpen;
    long failWrite;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"the spill file cannot be made", true, -1, 2 * kBuffer},
      {"the first spill write fails", false, 0, 3 * kBuffer},
      {"the last spill write, on commit, fails", false, 1, kBuffer + kBuffer / 2},
  };
  const platform::SysCalls sys = seamCalls();
  for (const Target::Kind kind : {Target::Fifo, Target::Device, Target::Regular}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kindName(kind)) + ": " + c.what);
      gSeam.failSpillOpen = c.failOpen;
      gSeam.failSpillWrite = c.failWrite;
      gSeam.spillWrites = 0;
      Target target(kind, dir);
      try {
        platform::ReplacingFileWriter writer(target.path(), sys);
        writer.write(content(c.size));
        writer.commit();
        ADD_FAILURE() << "no error";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::TempFileError) << e.what();
        EXPECT_NE(std::string(e.what()).find(spill.path()), std::string::npos) << e.what();
      }
      EXPECT_EQ(target.received(), kind == Target::Regular ? "old content\n" : "");
      ::unlink(dir.file("fifo").c_str());
    }
  }
}

// A temporary directory that takes no spill file: the content waits in the call's room, beside
// the target where its directory takes one, else in memory up to the room's budget.
TEST_F(InPlaceTarget, WithoutASpillFileTheContentWaitsInTheRoom) {
  const platform::SysCalls sys = seamCalls();
  gSeam.failSpillOpen = true;
  for (const Target::Kind kind : {Target::Fifo, Target::Device, Target::Regular}) {
    for (const std::size_t budget : {platform::SpillRoom::kMemoryBudget, kBuffer}) {
      const bool fits = budget > 3 * kBuffer;
      SCOPED_TRACE(std::string(kindName(kind)) + (fits ? ", room enough" : ", room too small"));
      Target target(kind, dir);
      const std::string text = content(3 * kBuffer + 7);
      // No directory beside the target either (a regular one refuses new files): memory.
      platform::SpillRoom room("", budget);
      try {
        platform::ReplacingFileWriter writer(target.path(), sys);
        writer.spillInto(room);
        writer.write(text);
        writer.commit();
        EXPECT_TRUE(fits) << "no error past the room's budget";
      } catch (const platform::Error& e) {
        EXPECT_FALSE(fits) << e.what();
        EXPECT_EQ(e.kind(), platform::ErrorKind::TempFileError) << e.what();
      }
      const std::string got = target.received();
      if (kind != Target::Device) {
        EXPECT_TRUE(got == (fits ? text : kind == Target::Regular ? "old content\n" : ""))
            << got.size() << " bytes";
      }
      EXPECT_EQ(room.memoryLeft(), budget) << "memory not given back";
      ::unlink(dir.file("fifo").c_str());
    }
  }
}

}  // namespace
}  // namespace ravelkin
