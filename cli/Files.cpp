#include "Files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace ravelkin::cli {

namespace {

// The bytes a copy moves at once.
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

}  // namespace

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Copy copyStream(int from, int to) {
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Copy::ReadFailed, errno};
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return {Copy::WriteFailed, w < 0 ? errno : EIO};
      done += w;
    }
  }
}

Copy copyFileToFd(const std::string& path, int to) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Copy::ReadFailed, errno};
  const Copy copy = copyStream(fd, to);
  ::close(fd);
  return copy;
}

std::optional<std::string> readRest(int fd) {
  std::string data;
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::optional<std::string> readAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto data = readRest(fd);
  ::close(fd);
  return data;
}

namespace {

// The signals that end the tool and after which nothing of it may be left in TMPDIR.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// What the signal handler needs to remove the scratch files that have a name. One has a name only
// where the library cannot be handed an unnamed file (no /proc): it is then
// DIRECTORY/ravelkin-XXXXXX, and a slot holds the six characters mkstemp chose, packed (0: a free
// slot). All of it lock-free, since the handler may run on any thread at any moment.
struct NamedScratchFiles {
  // The temporary directory, set once before the first scratch file; empty if too long.
  char directory[PATH_MAX] = {};
  // At most one scratch file per job of --out-dir (a check's result), else two.
  std::array<std::atomic<std::uint64_t>, kMaxJobs + 2> slots{};
  // Threads that are making a scratch file; they hold the ending signals meanwhile.
  std::atomic<int> making{0};
  // Set by the handler: no scratch file is made any more.
  std::atomic<bool> ending{false};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
constinit NamedScratchFiles gNamed;

constexpr char kScratchPrefix[] = "/ravelkin-";
constexpr std::size_t kScratchRandom = 6;  // the XXXXXX of mkstemp

std::uint64_t packName(std::string_view random) {
  std::uint64_t packed = 0;
  for (const char c : random) packed = packed << 8 | static_cast<unsigned char>(c);
  return packed;
}

// Async-signal-safe: removes DIRECTORY/ravelkin-XXXXXX for the XXXXXX packed in `packed`.
void unlinkPacked(std::uint64_t packed) {
  char path[sizeof gNamed.directory + sizeof kScratchPrefix + kScratchRandom];
  const std::size_t dirLength = std::strlen(gNamed.directory);
  std::memcpy(path, gNamed.directory, dirLength);
  std::memcpy(path + dirLength, kScratchPrefix, sizeof kScratchPrefix - 1);
  char* random = path + dirLength + sizeof kScratchPrefix - 1;
  for (std::size_t i = kScratchRandom; i-- > 0; packed >>= 8)
    random[i] = static_cast<char>(packed & 0xFF);
  random[kScratchRandom] = '\0';
  ::unlink(path);
}

void endOnSignal(int signal) {
  const int savedErrno = errno;
  gNamed.ending.store(true);
  // A thread that is making a scratch file holds these signals, so it is not this one, and is a
  // few system calls away from having recorded the file's name or removed it: wait for that.
  while (gNamed.making.load() != 0) {
  }
  for (const auto& slot : gNamed.slots)
    if (const std::uint64_t packed = slot.load(); packed != 0) unlinkPacked(packed);
  // The default action once the handler returns (the signal is held until then): the tool ends
  // with the signal's status, as it would have without the handler.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
  errno = savedErrno;
}

}  // namespace

void setScratchDirectory(const std::string& dir) {
  if (dir.size() + sizeof kScratchPrefix + kScratchRandom <= sizeof gNamed.directory)
    std::memcpy(gNamed.directory, dir.c_str(), dir.size() + 1);
}

void removeScratchFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = endOnSignal;
  action.sa_mask = endingSignals();
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndingSignals) {
    // A signal the caller ignores (nohup, a background job of a script) stays ignored.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      ::sigaction(signal, &action, nullptr);
  }
}

namespace {

// Holds the ending signals on this thread while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = endingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

// "/proc/self/fd/N", the name under which the library opens the open file N; made without
// allocating.
struct ProcName {
  explicit ProcName(int fd) {
    constexpr char kPrefix[] = "/proc/self/fd/";
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    char* end = std::to_chars(text + sizeof kPrefix - 1, text + sizeof text - 1, fd).ptr;
    *end = '\0';
  }
  char text[32];
};

// Whether the library can reach the open file `fd` as /proc/self/fd/N (not so without /proc).
bool reachableThroughProc([[maybe_unused]] int fd) {
#if defined(__linux__)
  struct stat byFd {};
  struct stat byName {};
  return ::fstat(fd, &byFd) == 0 && ::stat(ProcName(fd).text, &byName) == 0 &&
         byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
#else
  return false;
#endif
}

}  // namespace

ScratchFile::ScratchFile() {
  if (gNamed.directory[0] == '\0') {
    error_ = ENAMETOOLONG;
    return;
  }
  std::string name = gNamed.directory + std::string(kScratchPrefix) +
                     std::string(kScratchRandom, 'X');
  bool named = false;
  {
    // From the making of the file to the removal or recording of its name, a handler of an
    // ending signal on another thread waits (this one holds the signals). Nothing in between
    // allocates or takes a lock, so that it ends soon whatever the handler interrupted.
    const SignalsHeld held;
    gNamed.making.fetch_add(1);
    if (gNamed.ending.load()) {
      error_ = EINTR;
    } else {
      named = make(name.data());
    }
    gNamed.making.fetch_sub(1);
  }
  if (fd_ >= 0) path_ = named ? std::move(name) : std::string(ProcName(fd_).text);
}
ScratchFile::~ScratchFile() {
  if (slot_ != nullptr) {
    // Removed before its slot is freed: a handler on another thread finds it in one or the
    // other.
    ::unlink(path_.c_str());
    slot_->store(0);
  }
  if (fd_ >= 0) ::close(fd_);
}
Copy ScratchFile::copyResultTo(int to) const {
  if (slot_ != nullptr) return copyFileToFd(path_, to);
  if (::lseek(fd_, 0, SEEK_SET) < 0) return {Copy::ReadFailed, errno};
  return copyStream(fd_, to);
}
std::optional<std::string> ScratchFile::result() const {
  if (slot_ != nullptr) return readAll(path_);
  if (::lseek(fd_, 0, SEEK_SET) < 0) return std::nullopt;
  return readRest(fd_);
}

bool ScratchFile::make(char* name) {
#if defined(O_TMPFILE)
  fd_ = ::open(gNamed.directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    if (reachableThroughProc(fd_)) return false;
    ::close(fd_);  // no /proc: the library could not be told where an unnamed file is
    fd_ = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // EISDIR: a kernel without O_TMPFILE, which reads it as O_DIRECTORY.
    error_ = errno;
    return false;
  }
#endif
  fd_ = ::mkostemp(name, O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  if (reachableThroughProc(fd_)) {
    ::unlink(name);
    return false;
  }
  const std::uint64_t packed =
      packName(std::string_view(name + std::strlen(name) - kScratchRandom, kScratchRandom));
  for (auto& slot : gNamed.slots) {
    std::uint64_t free = 0;
    if (slot.compare_exchange_strong(free, packed)) {
      slot_ = &slot;
      return true;
    }
  }
  ::unlink(name);  // more files than the jobs can ask for: none is kept unrecorded
  ::close(fd_);
  fd_ = -1;
  error_ = EMFILE;
  return false;
}

// `path` made absolute against the working directory, without resolving links.
std::optional<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.back() != '/') cwd.push_back('/');
  return cwd + path;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string headOf(int fd) {
  std::string head(kHeadSize, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

std::string headOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string head = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? headOf(fd) : std::string();
  ::close(fd);
  return head;
}

// How the winning code page is to be named: whether a UTF-16 or UTF-32 entry of the user's list

int makeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (const int error = makeDirectories(parent.substr(0, slash)); error != 0) return error;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

int backUp(const std::string& path, const std::string& copy, bool noSync) {
  const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return errno;
  struct stat st {};
  if (::fstat(from, &st) != 0) {
    const int error = errno;
    ::close(from);
    return error;
  }
  // Beside the copy's name under a name of its own, then renamed: an old copy stays whole until
  // the new one is.
  std::string scratch = copy + ".XXXXXX";
  const int to = ::mkostemp(scratch.data(), O_CLOEXEC);
  if (to < 0) {
    const int error = errno;
    ::close(from);
    return error;
  }
  const Copy done = copyStream(from, to);
  int error = done.result == Copy::Done ? 0 : done.error;
  if (error == 0 && ::fchmod(to, st.st_mode & 07777) != 0) error = errno;
  if (error == 0 && !noSync && ::fsync(to) != 0) error = errno;
  if (::close(to) != 0 && error == 0) error = errno;
  ::close(from);
  if (error == 0 && ::rename(scratch.c_str(), copy.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(scratch.c_str());
  return error;
}

}  // namespace ravelkin::cli
