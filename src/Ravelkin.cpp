// The library's export table.
#include "api/Api.hpp"
#include "ravelkin/ravelkin.h"

extern "C" {

RAVELKIN_API ravelkin_bool RAVELKIN_CALL ConvertToUtf8(const char* SourceFile,
                                                       const char* TargetFile) {
  return ravelkin::api::convertToUtf8(SourceFile, TargetFile);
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

}  // extern "C"
