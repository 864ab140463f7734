/*
 * Wraps a text::StringList in an opaque handle that a caller creates, passes to the other calls
 * and finally frees. A null handle is tolerated throughout, and an exception from the list becomes
 * a 0 or null result. Text enters as pointer plus length and leaves as a pointer to memory the
 * caller does not own and must not free.
 */
#include "api/StringListApi.hpp"

#include <new>
#include <string>
#include <string_view>

#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

// The handle behind the opaque type of the public header.
struct ravelkin_string_list {
  ravelkin::text::StringList lines;
};

namespace ravelkin::api {

namespace {

// The bytes a caller passed: a null pointer is allowed with length 0 only.
bool validBytes(const char* bytes, std::size_t length) { return bytes != nullptr || length == 0; }

std::string_view viewOf(const char* bytes, std::size_t length) {
  return bytes == nullptr ? std::string_view() : std::string_view(bytes, length);
}

// Whether `bytes` points into the list's own text, which adding a line may move.
bool pointsInto(const text::StringList& lines, const char* bytes) {
  // std::less orders even pointers into unrelated objects, where a plain < has no specified
  // result. The range is half-open, so an empty text contains no pointer.
  const char* const begin = lines.text().data();
  return std::less_equal<const char*>()(begin, bytes) &&
         std::less<const char*>()(bytes, begin + lines.text().size());
}

void setLength(std::size_t* length, std::size_t value) {
  if (length != nullptr) *length = value;
}

// Hands diagnostic lines to a caller's function, NUL-terminated.

}  // namespace

ravelkin_string_list* stringListCreate() noexcept {
  return new (std::nothrow) ravelkin_string_list();
}

void stringListFree(ravelkin_string_list* list) noexcept { delete list; }

ravelkin_bool stringListAdd(ravelkin_string_list* list, const char* bytes,
                            std::size_t length) noexcept {
  if (list == nullptr || !validBytes(bytes, length)) return 0;
  try {
    if (bytes != nullptr && pointsInto(list->lines, bytes)) {
      // The copy keeps the bytes alive while add() changes the storage they came from.
      const std::string copy(bytes, length);
      list->lines.add(copy);
    } else {
      list->lines.add(viewOf(bytes, length));
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

std::size_t stringListCount(ravelkin_string_list* list) noexcept {
  if (list == nullptr) return 0;
  try {
    // A failure also gives 0, so the caller cannot tell it from an empty list.
    return list->lines.count();
  } catch (...) {
    return 0;
  }
}

const char* stringListGet(ravelkin_string_list* list, std::size_t index,
                          std::size_t* length) noexcept {
  // Zeroed first, so every null return below leaves length 0.
  setLength(length, 0);
  if (list == nullptr) return nullptr;
  try {
    // With 3 lines, indexes 0 to 2 pass and 3 gives null.
    if (index >= list->lines.count()) return nullptr;
    const std::string_view line = list->lines.line(index);
    setLength(length, line.size());
    // A view promises no terminating NUL, so callers must go by the length.
    return line.data();
  } catch (...) {
    return nullptr;
  }
}

ravelkin_bool stringListSetText(ravelkin_string_list* list, const char* bytes,
                                std::size_t length) noexcept {
  if (list == nullptr || !validBytes(bytes, length)) return 0;
  try {
    list->lines.setText(viewOf(bytes, length));
    return 1;
  } catch (...) {
    return 0;
  }
}

const char* stringListGetText(ravelkin_string_list* list, std::size_t* length) noexcept {
  setLength(length, 0);
  if (list == nullptr) return nullptr;
  const std::string& text = list->lines.text();
  setLength(length, text.size());
  return text.c_str();
}

ravelkin_bool preProcessA2LStr(ravelkin_string_list* lines) noexcept {
  if (lines == nullptr) return 0;
  try {
    // A false result, an exception and a null list all reach the caller as 0.
    return PreProcessA2LStr(lines->lines) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace ravelkin::api
