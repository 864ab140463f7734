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

// The diagnostics an extended call sends to: the caller's function or the channel.
class CallDiagnostics {
 public:
  explicit CallDiagnostics(const ravelkin_options* options) {
    if (options != nullptr && options->on_diagnostic != nullptr)
      target_ = &callback_.emplace(options->on_diagnostic, options->user);
  }
  CallDiagnostics(const CallDiagnostics&) = delete;
  CallDiagnostics& operator=(const CallDiagnostics&) = delete;
  platform::Diagnostics& get() noexcept { return *target_; }

 private:
  platform::DebugOutput channel_;
  std::optional<CallbackDiagnostics> callback_;
  platform::Diagnostics* target_ = &channel_;
};

ravelkin_bool convert(const char* sourceFile, const char* targetFile,
                      const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    if (!fits(options, sizeof(ravelkin_options)) || !fits(report, sizeof(ravelkin_report)))
      return 0;
    CallDiagnostics diagnostics(options);
    const platform::Services services{diagnostics.get(), platform::realSysCalls()};
    ConversionReport found;
    const bool ok = ConvertToUtf8(platform::pathFromArgument(sourceFile),
                                  platform::pathFromArgument(targetFile), services, &found);
    if (report != nullptr) {
      report->code_page = found.codePage;
      report->attempts = found.attempts;
      report->includes_merged = 0;
      report->includes_dropped = 0;
    }
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool convertToUtf8A2L(const char* baseFile, const char* sourceFile,
                              const char* targetFile) noexcept {
  try {
    platform::DebugOutput channel;
    const platform::Services services{channel, platform::realSysCalls()};
    return ConvertToUtf8_A2L(platform::pathFromArgument(baseFile),
                             platform::pathFromArgument(sourceFile),
                             platform::pathFromArgument(targetFile), services)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool convertA2L(const char* baseFile, const char* sourceFile, const char* targetFile,
                         const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    if (!fits(options, sizeof(ravelkin_options)) || !fits(report, sizeof(ravelkin_report)))
      return 0;
    CallDiagnostics diagnostics(options);
    const platform::Services services{diagnostics.get(), platform::realSysCalls()};
    A2LReport found;
    const bool ok = ConvertToUtf8_A2L(platform::pathFromArgument(baseFile),
                                      platform::pathFromArgument(sourceFile),
                                      platform::pathFromArgument(targetFile), services, &found);
    if (report != nullptr) {
      report->code_page = found.main.codePage;
      report->attempts = found.main.attempts;
      report->includes_merged = 0;
      report->includes_dropped = 0;
      for (const auto& include : found.includes)
        ++(include.merged ? report->includes_merged : report->includes_dropped);
    }
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace ravelkin::api
