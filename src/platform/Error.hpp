// Errors raised by the platform services. Each carries a kind, a stable one-word name that
// starts every diagnostic line, and a message that says what failed, where, and why.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ravelkin::platform {

// The list of error kinds, written once.
#define RAVELKIN_ERROR_KINDS(X)                                             \
  X(FileOpenError)      /* a file could not be opened or created */         \
  X(FileReadError)      /* reading a file failed */                         \
  X(FileWriteError)     /* writing, flushing or replacing a file failed */  \
  X(EncodingError)      /* the bytes are not valid in the code page */      \
  X(CodePageError)      /* the platform cannot provide the code page */     \
  X(TempFileError)      /* no temporary file could be made */               \
  X(OutOfMemory)        /* an allocation failed */                          \
  X(InternalError)      /* anything else */

enum class ErrorKind {
#define RAVELKIN_ENUM_ENTRY(name) name,
  RAVELKIN_ERROR_KINDS(RAVELKIN_ENUM_ENTRY)
#undef RAVELKIN_ENUM_ENTRY
};

std::string_view errorKindName(ErrorKind kind) noexcept;

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, bool shortOfResources = false)
      : std::runtime_error(message), kind_(kind), shortOfResources_(shortOfResources) {}
  ErrorKind kind() const noexcept { return kind_; }
  // The system lacked something of its own for the call (open files, memory, a quota) rather than
  // refusing the file: the file itself may be fine, and another moment may have the room.
  bool shortOfResources() const noexcept { return shortOfResources_; }

 private:
  ErrorKind kind_;
  bool shortOfResources_;
};

// An error of the file being written rather than of the text: the target (or a temporary file
// standing in for it) could not be created, written, flushed or replaced. It is no property of the
// code page, so no other code page may try that target again: a disk that is full for one
// decoding would take a shorter, wrong one.
class TargetError final : public Error {
 public:
  explicit TargetError(const Error& cause) : Error(cause) {}
};

// An error opening the file being read: it is no property of the code page either, so every
// later attempt on that file fails alike (see convert::SourceFailure).
class SourceError final : public Error {
 public:
  explicit SourceError(const Error& cause) : Error(cause) {}
};

// An Error whose message ends with the system's reason for errno value `err`; short of resources
// for EMFILE, ENFILE, ENOMEM and ENOBUFS.
Error systemError(ErrorKind kind, std::string_view what, std::string_view path, int err);

// Whether `e` failed for want of the system's resources rather than for anything of the file or
// the text: an allocation that failed (std::bad_alloc, OutOfMemory), or an Error short of
// resources.
bool forWantOfResources(const std::exception& e) noexcept;

// "Kind: message" for any exception, as a diagnostic line carries it.
std::string diagnosticLine(const std::exception& e);
// The same for an exception that is not a std::exception.
std::string unknownDiagnosticLine();

}  // namespace ravelkin::platform
