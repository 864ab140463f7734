// The bodies behind the string-list handle and PreProcessA2LStr of the
// public header. No C++ exception leaves these functions.
#pragma once

#include <cstddef>

#include "ravelkin/ravelkin.h"

namespace ravelkin::api {

ravelkin_string_list* stringListCreate() noexcept;
void stringListFree(ravelkin_string_list* list) noexcept;
ravelkin_bool stringListAdd(ravelkin_string_list* list, const char* bytes,
                            std::size_t length) noexcept;
std::size_t stringListCount(ravelkin_string_list* list) noexcept;
const char* stringListGet(ravelkin_string_list* list, std::size_t index,
                          std::size_t* length) noexcept;
ravelkin_bool stringListSetText(ravelkin_string_list* list, const char* bytes,
                                std::size_t length) noexcept;
const char* stringListGetText(ravelkin_string_list* list, std::size_t* length) noexcept;

ravelkin_bool preProcessA2LStr(ravelkin_string_list* lines) noexcept;

}  // namespace ravelkin::api
