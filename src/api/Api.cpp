#include "api/Api.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Diagnostics.hpp"
#include "platform/Path.hpp"
#include "uFileEncoding.hpp"

namespace ravelkin::api {

namespace {

// Hands diagnostic lines to a caller's function, NUL-terminated.
class CallbackDiagnostics final : public platform::Diagnostics {
 public:
  CallbackDiagnostics(ravelkin_diagnostic_fn fn, void* user) : fn_(fn), user_(user) {}
  void line(std::string_view text) noexcept override {
    try {
      const std::string copy(text);
      fn_(user_, copy.c_str());
    } catch (...) {
      // Out of memory for the copy: the line is lost.
    }
  }

 private:
  ravelkin_diagnostic_fn fn_;
  void* user_;
};

template <class T>
bool fits(const T* s, std::size_t minimum) {
  return s == nullptr || s->struct_size >= minimum;
}

}  // namespace

ravelkin_bool convertToUtf8(const char* sourceFile, const char* targetFile) noexcept {
  try {
    platform::DebugOutput channel;
    const platform::Services services{channel, platform::realSysCalls()};
    return ConvertToUtf8(platform::pathFromArgument(sourceFile),
                         platform::pathFromArgument(targetFile), services)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool convert(const char* sourceFile, const char* targetFile,
                      const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    if (!fits(options, sizeof(ravelkin_options)) || !fits(report, sizeof(ravelkin_report)))
      return 0;
    platform::DebugOutput channel;
    std::optional<CallbackDiagnostics> callback;
    platform::Diagnostics* diagnostics = &channel;
    if (options != nullptr && options->on_diagnostic != nullptr)
      diagnostics = &callback.emplace(options->on_diagnostic, options->user);
    const platform::Services services{*diagnostics, platform::realSysCalls()};

    ConversionReport found;
    const bool ok = ConvertToUtf8(platform::pathFromArgument(sourceFile),
                                  platform::pathFromArgument(targetFile), services, &found);
    if (report != nullptr) {
      report->code_page = found.codePage;
      report->attempts = found.attempts;
    }
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace ravelkin::api
