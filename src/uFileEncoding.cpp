#include "uFileEncoding.hpp"

#include "platform/Diagnostics.hpp"
#include "platform/TextFile.hpp"

namespace ravelkin {

bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services) {
  try {
    const platform::StringList lines = platform::loadStringList(sourceFile, codePage, services.sys);
    platform::saveStringList(lines, targetFile, services.sys);
    return true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report) {
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  for (const std::int32_t codePage : CandidateCodePages) {
    ++r.attempts;
    if (ConvertFileWithCodePage(sourceFile, targetFile, codePage, services)) {
      r.codePage = codePage;
      return true;
    }
  }
  return false;
}

}  // namespace ravelkin
