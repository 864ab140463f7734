#include "platform/Error.hpp"

#include <cerrno>
#include <cstring>
#include <new>

namespace ravelkin::platform {

std::string_view errorKindName(ErrorKind kind) noexcept {
  switch (kind) {
#define RAVELKIN_NAME_ENTRY(name) \
  case ErrorKind::name:           \
    return #name;
    RAVELKIN_ERROR_KINDS(RAVELKIN_NAME_ENTRY)
#undef RAVELKIN_NAME_ENTRY
  }
  return "InternalError";
}

namespace {
std::string reasonFor(int err) {
  char buffer[256] = {};
#if defined(_WIN32)
  if (strerror_s(buffer, sizeof buffer, err) != 0) return "error " + std::to_string(err);
  return buffer;
#elif defined(_GNU_SOURCE) && !defined(__APPLE__)
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(err, buffer, sizeof buffer);
#else
  if (strerror_r(err, buffer, sizeof buffer) != 0) return "error " + std::to_string(err);
  return buffer;
#endif
}
}  // namespace

Error systemError(ErrorKind kind, std::string_view what, std::string_view path, int err) {
  std::string message(what);
  message += " \"";
  message += path;
  message += "\": ";
  message += reasonFor(err);
  const bool scarce = err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
  return Error(kind, message, scarce);
}

bool forWantOfResources(const std::exception& e) noexcept {
  if (const auto* own = dynamic_cast<const Error*>(&e))
    return own->shortOfResources() || own->kind() == ErrorKind::OutOfMemory;
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
}

std::string diagnosticLine(const std::exception& e) {
  std::string_view kind;
  if (const auto* own = dynamic_cast<const Error*>(&e)) {
    kind = errorKindName(own->kind());
  } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    kind = errorKindName(ErrorKind::OutOfMemory);
    return std::string(kind) + ": out of memory";
  } else {
    kind = errorKindName(ErrorKind::InternalError);
  }
  std::string line(kind);
  line += ": ";
  line += e.what();
  return line;
}

std::string unknownDiagnosticLine() {
  return std::string(errorKindName(ErrorKind::InternalError)) + ": unknown error";
}

}  // namespace ravelkin::platform
