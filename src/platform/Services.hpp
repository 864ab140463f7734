// What every call carries down to the platform services: where diagnostic lines go and which
// operating-system calls the file services make (the real ones, or a test's).
#pragma once

#include <cstdint>
#include <string_view>

namespace ravelkin::platform {

class Diagnostics;
struct SysCalls;  // defined by each platform's implementation
const SysCalls& realSysCalls() noexcept;
// The real calls, also on helper threads of the file services: a file read a piece ahead of its
// reader, written a buffer behind its writer (see ReadAhead, ReplacingFileWriter). Only where the
// caller asks for it: by default the library starts no threads.
const SysCalls& realSysCallsWithHelperThreads() noexcept;
// The real calls with helper threads or without, and with durable targets or not: with `durable`
// false a target is not flushed to disk before it takes its name, nor its directory after (for
// bulk work that would rather redo a conversion after a crash than wait for the disk).
const SysCalls& realSysCallsFor(bool helperThreads, bool durable) noexcept;
// Whether the calls of `sys` may be made on a second thread, reading a file ahead of its reader or
// writing it behind its writer (its backgroundIo).
bool backgroundIo(const SysCalls& sys) noexcept;
// Whether the file services make the targets they write durable with the calls of `sys`.
bool durable(const SysCalls& sys) noexcept;

// Told how far the reading of a file has come.
class Progress {
 public:
  virtual ~Progress() = default;
  // `done` bytes of `total` (0 if the size is unknown) of `path`. Must not throw.
  virtual void advance(std::string_view path, std::uint64_t done, std::uint64_t total) noexcept = 0;
  // The bytes of `path` read from `offset` on, as the attempt with `codePage` decodes them, in
  // order from offset 0; `last` after the file's last bytes. For what an observer wants to know
  // of the bytes themselves without reading the file again. Must not throw.
  virtual void read(std::string_view path, std::int32_t codePage, std::uint64_t offset,
                    std::string_view bytes, bool last) noexcept {
    (void)path, (void)codePage, (void)offset, (void)bytes, (void)last;
  }
};

// How a call writes its target: the UTF-8 file form (EF BB BF, every line followed by CR LF) by
// default; the extension API may drop the mark, or end the lines with LF alone. Only the target
// of a call takes it: the files a call makes for itself keep the file form.
struct OutputForm {
  bool lfLineEnds = false;
  bool byteOrderMark = true;
};

struct Services {
  Diagnostics& diagnostics;
  const SysCalls& sys;
  // For the main file of a call; none if null. An A2L conversion's includes tell it only of the
  // bytes they read (read(), under the include's name), never of their progress.
  Progress* progress = nullptr;
  // The form of the call's target.
  OutputForm form = {};
};

}  // namespace ravelkin::platform
