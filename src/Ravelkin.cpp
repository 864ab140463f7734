// The library's export table.
#include "api/Api.hpp"
#include "api/Extended.hpp"
#include "api/StringListApi.hpp"
#include "ravelkin/ravelkin.h"

extern "C" {

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ConvertToUtf8(const char* SourceFile,
                                                       const char* TargetFile) {
  return ravelkin::api::convertToUtf8(SourceFile, TargetFile);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ConvertToUtf8_A2L(const char* BaseFile,
                                                           const char* SourceFile,
                                                           const char* TargetFile) {
  return ravelkin::api::convertToUtf8A2L(BaseFile, SourceFile, TargetFile);
}

RAVELKIN_API unsigned RAVELKIN_CALL ravelkin_version_number(void) {
  return RAVELKIN_VERSION_NUMBER;
}

RAVELKIN_API const char* RAVELKIN_CALL ravelkin_version_string(void) {
  return RAVELKIN_VERSION_STRING;
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert(const char* source_file,
                                                          const char* target_file,
                                                          const ravelkin_options* options,
                                                          ravelkin_report* report) {
  return ravelkin::api::convert(source_file, target_file, options, report);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert_a2l(const char* base_file,
                                                              const char* source_file,
                                                              const char* target_file,
                                                              const ravelkin_options* options,
                                                              ravelkin_report* report) {
  return ravelkin::api::convertA2L(base_file, source_file, target_file, options, report);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert_buffer(const void* data, size_t size,
                                                                 ravelkin_write_fn write,
                                                                 void* write_user,
                                                                 const ravelkin_options* options,
                                                                 ravelkin_report* report) {
  return ravelkin::api::convertBuffer(data, size, write, write_user, options, report);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert_a2l_buffer(
    const char* base_file, const void* data, size_t size, ravelkin_write_fn write,
    void* write_user, const ravelkin_options* options, ravelkin_report* report) {
  return ravelkin::api::convertA2LBuffer(base_file, data, size, write, write_user, options,
                                         report);
}

RAVELKIN_API ravelkin_string_list* RAVELKIN_CALL ravelkin_string_list_create(void) {
  return ravelkin::api::stringListCreate();
}

RAVELKIN_API void RAVELKIN_CALL ravelkin_string_list_free(ravelkin_string_list* list) {
  ravelkin::api::stringListFree(list);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_string_list_add(ravelkin_string_list* list,
                                                                   const char* bytes,
                                                                   size_t length) {
  return ravelkin::api::stringListAdd(list, bytes, length);
}

RAVELKIN_API size_t RAVELKIN_CALL ravelkin_string_list_count(ravelkin_string_list* list) {
  return ravelkin::api::stringListCount(list);
}

RAVELKIN_API const char* RAVELKIN_CALL ravelkin_string_list_get(ravelkin_string_list* list,
                                                                size_t index, size_t* length) {
  return ravelkin::api::stringListGet(list, index, length);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_string_list_set_text(ravelkin_string_list* list,
                                                                        const char* bytes,
                                                                        size_t length) {
  return ravelkin::api::stringListSetText(list, bytes, length);
}

RAVELKIN_API const char* RAVELKIN_CALL ravelkin_string_list_get_text(ravelkin_string_list* list,
                                                                     size_t* length) {
  return ravelkin::api::stringListGetText(list, length);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL PreProcessA2LStr(ravelkin_string_list* Lines) {
  return ravelkin::api::preProcessA2LStr(Lines);
}

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_clean_file(const char* source_file,
                                                             const char* target_file,
                                                             const ravelkin_options* options,
                                                             ravelkin_report* report) {
  return ravelkin::api::cleanFile(source_file, target_file, options, report);
}

RAVELKIN_API void RAVELKIN_CALL ravelkin_report_release(ravelkin_report* report) {
  ravelkin::api::reportRelease(report);
}

RAVELKIN_API int32_t RAVELKIN_CALL ravelkin_code_page_from_name(const char* name) {
  return ravelkin::api::codePageFromName(name);
}

RAVELKIN_API const char* RAVELKIN_CALL ravelkin_code_page_name(int32_t code_page) {
  return ravelkin::api::codePageName(code_page);
}

RAVELKIN_API const ravelkin_code_page_info* RAVELKIN_CALL ravelkin_code_page_at(size_t index) {
  return ravelkin::api::codePageAt(index);
}

}  // extern "C"
