#include "units/uFileEncoding.hpp"

#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "pipeline/A2LPipeline.hpp"

namespace ravelkin {

bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report,
                   CodePageList codePages) {
  return convert::runTrial(sourceFile, convert::TrialTarget{targetFile}, services, report,
                           codePages);
}

}  // namespace ravelkin

// ----- A2L conversion ----------------------------------------------------------------------------
// The stages live in pipeline/; pipeline/A2LPipeline.hpp shows how they are chained.

namespace ravelkin {

bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report, CodePageList codePages,
                       const std::string* targetAlias, bool allOrNothing) {
  A2LReport local;
  return pipeline::convertA2L(baseFile, sourceFile, targetFile, services,
                              report != nullptr ? *report : local, codePages,
                              platform::kPieceSize, pipeline::kHeldLineBudget, targetAlias,
                              allOrNothing);
}

}  // namespace ravelkin
