#include "oracle/Steps.hpp"

#include "convert/TextFile.hpp"
#include "pipeline/A2LPipeline.hpp"
#include "pipeline/IncludeStage.hpp"
#include "platform/File.hpp"
#include "platform/TempFile.hpp"

namespace ravelkin::oracle {

bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report) {
  // A trial over that one code page.
  return ConvertToUtf8(sourceFile, targetFile, services, report,
                       CodePageList(&codePage, 1, false));
}

void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report,
                       CodePageList codePages, const std::string* targetAlias) {
  // The file replaced is one the first stage wrote: it is flushed to disk only if the first stage
  // flushed its own (as it does unless the calls leave targets to the system's write-back).
  const bool durable = report == nullptr || report->main.durable;
  pipeline::expandIncludes(baseFile, targetFile, services, report, codePages, durable,
                           platform::kPieceSize, pipeline::kHeldLineBudget, targetAlias);
}

std::string MakeTempFileName(const platform::Services& services) {
  return platform::makeTempFileName(services.sys);
}

std::string readWholeFile(const std::string& path, const platform::SysCalls& sys) {
  platform::FileReader reader(path, sys);
  std::string data;
  // One byte more than the size, so that reaching the end costs no second allocation.
  std::size_t capacity = reader.sizeHint() + 1;
  if (capacity < 65536) capacity = 65536;
  data.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const std::size_t n = reader.read(data.data() + used, data.size() - used);
    if (n == 0) break;
    used += n;
  }
  data.resize(used);
  data.shrink_to_fit();
  return data;
}

}  // namespace ravelkin::oracle
