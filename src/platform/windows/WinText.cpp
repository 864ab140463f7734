#include "platform/windows/WinText.hpp"

#include <climits>

#include "platform/windows/SysCalls.hpp"

namespace ravelkin::platform::windows {

namespace {

void appendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char buf[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(buf, 2);
  } else if (cp < 0x10000) {
    const char buf[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(buf, 3);
  } else {
    const char buf[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                         static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(buf, 4);
  }
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  if (utf8.empty()) return out;
  // Paths and messages are short; a text beyond int's range is not one of them.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX / 2))
    throw Error(ErrorKind::InternalError, "text too long for a Windows call");
  const int length = static_cast<int>(utf8.size());
  // Never more UTF-16 units than UTF-8 bytes.
  out.resize(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), length);
  if (n <= 0)
    throw windowsError(ErrorKind::InternalError, "cannot convert to UTF-16", utf8,
                       ::GetLastError());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void appendUtf8(const wchar_t* units, std::size_t count, std::string& out) {
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t u = static_cast<char16_t>(units[i]);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count &&
               static_cast<char16_t>(units[i + 1]) >= 0xDC00 &&
               static_cast<char16_t>(units[i + 1]) <= 0xDFFF) {
      const char32_t low = static_cast<char16_t>(units[++i]);
      appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendCodePoint(out, 0xFFFD);
    } else {
      appendCodePoint(out, u);
    }
  }
}

std::string reasonFor(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    try {
      appendUtf8(buffer, n, text);
    } catch (...) {
      ::LocalFree(buffer);
      throw;
    }
    ::LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "unknown error";
  return text + " (Windows error " + std::to_string(error) + ")";
}

Error windowsError(ErrorKind kind, std::string_view what, std::string_view path,
                   unsigned long error) {
  std::string message(what);
  message += " \"";
  message += path;
  message += "\": ";
  message += reasonFor(error);
  // What the system itself ran short of: handles, memory, quotas.
  bool scarce = false;
  switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
      scarce = true;
      break;
    default:
      break;
  }
  return Error(kind, message, scarce);
}

}  // namespace ravelkin::platform::windows
