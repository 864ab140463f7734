// The A2L clean-up on a generated A2L-like text: each rule of the whole-text route alone and all
// four in turn, the streaming clean-up stage fed in pieces as a reader hands them on, the whole
// PreProcessA2LStr, and the same done with PCRE2 and its JIT compiler. Bytes per second are of
// the input text.
//
// The text is about RAVELKIN_BENCH_MB megabytes (default 200), or the text form of the file
// RAVELKIN_BENCH_FILE names (e.g. one bench/gen_a2l.py wrote).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fstream>
#include <sstream>

#include "oracle/CleanupRules.hpp"
#include "oracle/TextList.hpp"
#include "oracle/WholeText.hpp"
#include "pipeline/CleanupStage.hpp"
#include "platform/Services.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

namespace {

using ravelkin::oracle::A2LCleanupRules;
using ravelkin::text::StringList;

// A small deterministic generator, so every run sees the same text.
class Random {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  std::string hex(int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int i = 0; i < digits; ++i) out += kDigits[below(16)];
    return out;
  }

 private:
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::size_t targetSize() {
  const char* mb = std::getenv("RAVELKIN_BENCH_MB");
  const long value = mb != nullptr ? std::strtol(mb, nullptr, 10) : 200;
  return static_cast<std::size_t>(value > 0 ? value : 200) * 1024 * 1024;
}

// An A2L-like text: a module with an A2ML block at its head, then measurements and
// characteristics with IF_DATA blocks, comments, hexadecimal numbers, non-ASCII descriptions and
// now and then a bare 0x at the end of a line.
std::string generateA2L(std::size_t size) {
  Random r;
  std::string t;
  t.reserve(size + 4096);
  t += "ASAP2_VERSION 1 71\r\n/begin PROJECT Bench \"generated\"\r\n  /begin HEADER \"\"\r\n"
       "    VERSION \"1.0\"\r\n  /end HEADER\r\n  /begin MODULE Engine \"\"\r\n    /begin A2ML\r\n";
  for (int i = 0; i < 400; ++i) {
    t += "      struct Protocol_Layer_" + std::to_string(i) +
         " {  /* a comment in A2ML */\r\n        uint;  /* T1 [ms] */\r\n        uint;\r\n"
         "        taggedstruct { (\"SEED_AND_KEY\" char[256];) };\r\n      };\r\n";
  }
  t += "    /end A2ML\r\n    /begin MOD_PAR \"\"\r\n      ADDR_EPK 0x80000000\r\n"
       "    /end MOD_PAR\r\n";
  std::size_t n = 0;
  while (t.size() < size) {
    const std::string name = "Signal_" + std::to_string(n++);
    switch (r.below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        t += "    /begin MEASUREMENT " + name + " \"Drehzahl über Grenze\"\r\n";
        t += "      UWORD CM_" + std::to_string(r.below(50)) + " 0 0 0 65535\r\n";
        t += "      ECU_ADDRESS " + r.hex(8) + "\r\n";
        t += "      /begin IF_DATA XCP\r\n        /begin DAQ_EVENT VARIABLE\r\n"
             "          /begin AVAILABLE_EVENT_LIST\r\n            EVENT " +
             r.hex(4) + " EVENT " + r.hex(4) +
             "\r\n          /end AVAILABLE_EVENT_LIST\r\n        /end DAQ_EVENT\r\n"
             "      /end IF_DATA\r\n";
        t += "      /begin IF_DATA CANAPE_EXT 100 LINK_MAP \"" + name + "\" " + r.hex(8) +
             " 0x0 0 0x0 1 0x9F 0x0 /end IF_DATA\r\n";
        t += "    /end MEASUREMENT\r\n";
        break;
      case 5:
      case 6:
      case 7:
        t += "    /* ------------------------------------------------------------------\r\n"
             "       " + name + ": calibration value, µs\r\n"
             "       ------------------------------------------------------------------ */\r\n";
        t += "    /begin CHARACTERISTIC " + name + " \"Kennwert\" VALUE " + r.hex(8) +
             " RL_" + std::to_string(r.below(20)) + " 100 CM_LIN 0 1000\r\n";
        t += "      FORMAT \"%8.3\" /* display */ EXTENDED_LIMITS -1000 2000\r\n";
        t += "      /begin IF_DATA ETK KP_BLOB " + r.hex(8) + " INTERN 2 /end IF_DATA\r\n";
        t += "    /end CHARACTERISTIC\r\n";
        break;
      case 8:
        t += "    /begin COMPU_METHOD CM_" + name + " \"\" RAT_FUNC \"%6.2\" \"rpm\"\r\n"
             "      COEFFS 0 1 0 0 0 1\r\n    /end COMPU_METHOD\r\n";
        break;
      default:
        // A broken address: a bare 0x, sometimes indented on a line of its own.
        if (r.below(2) == 0) {
          t += "    /begin MEASUREMENT " + name + " \"\" UBYTE CM 0 0 0 255 ECU_ADDRESS 0x\r\n";
        } else {
          t += "    /begin MEASUREMENT " + name + " \"\" UBYTE CM 0 0 0 255 ECU_ADDRESS\r\n"
               "        0x  \r\n";
        }
        t += "    /end MEASUREMENT\r\n";
        break;
    }
  }
  t += "  /end MODULE\r\n/end PROJECT\r\n";
  return t;
}

void setBytes(benchmark::State& state, std::size_t perIteration) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(perIteration));
}

std::string loadText() {
  const char* file = std::getenv("RAVELKIN_BENCH_FILE");
  if (file == nullptr || *file == '\0') return generateA2L(targetSize());
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + file);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  StringList list;
  list.setText(bytes.str());
  return list.text();
}

const std::string& benchText() {
  static const std::string text = loadText();
  return text;
}

// ---------------------------------------------------------------------------------------------
// Ours
// ---------------------------------------------------------------------------------------------

void BM_Rule(benchmark::State& state) {
  const std::string& text = benchText();
  const auto& rule = A2LCleanupRules[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    state.PauseTiming();
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    state.ResumeTiming();
    ravelkin::oracle::ApplyCleanupRule(list, rule.pattern, rule.replacement);
    benchmark::DoNotOptimize(list.text().data());
  }
  setBytes(state, text.size());
}

// The four rules of the whole-text route in turn, as PreProcessA2LStr did before the stage.
void BM_WholeTextRoute(benchmark::State& state) {
  const std::string& text = benchText();
  for (auto _ : state) {
    state.PauseTiming();
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    state.ResumeTiming();
    for (const auto& rule : A2LCleanupRules)
      ravelkin::oracle::ApplyCleanupRule(list, rule.pattern, rule.replacement);
    benchmark::DoNotOptimize(list.text().data());
  }
  setBytes(state, text.size());
}

// Takes the stage's output as a writer would: counts it, touching every piece once.
class CountingSink final : public ravelkin::text::TextSink {
 public:
  void write(std::string_view piece) override {
    bytes += piece.size();
    check ^= static_cast<unsigned char>(piece.back());
  }
  void finish() override {}
  std::size_t bytes = 0;
  unsigned check = 0;
};

// The streaming stage, fed the text in pieces of state.range(0) KB.
void BM_CleanupStage(benchmark::State& state) {
  const std::string& text = benchText();
  const std::string_view all(text);
  const auto piece = static_cast<std::size_t>(state.range(0)) * 1024;
  static const std::size_t expected = [&] {
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    for (const auto& rule : A2LCleanupRules)
      ravelkin::oracle::ApplyCleanupRule(list, rule.pattern, rule.replacement);
    return list.text().size();
  }();
  for (auto _ : state) {
    CountingSink sink;
    const auto stage =
        ravelkin::pipeline::makeCleanupStage(sink, ravelkin::platform::realSysCalls());
    for (std::size_t pos = 0; pos < all.size(); pos += piece) stage->write(all.substr(pos, piece));
    stage->finish();
    benchmark::DoNotOptimize(sink.check);
    if (sink.bytes != expected) {
      state.SkipWithError("the stage and the whole-text route disagree");
      break;
    }
  }
  setBytes(state, text.size());
}

void BM_PreProcessA2LStr(benchmark::State& state) {
  const std::string& text = benchText();
  std::size_t after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    state.ResumeTiming();
    ravelkin::PreProcessA2LStr(list);
    after = list.text().size();
  }
  setBytes(state, text.size());
  state.counters["input_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["output_MB"] = static_cast<double>(after) / (1024.0 * 1024.0);
}

// ---------------------------------------------------------------------------------------------
// PCRE2 with JIT
// ---------------------------------------------------------------------------------------------

class Pcre2Rule {
 public:
  Pcre2Rule(std::string_view pattern, std::string_view replacement)
      : replacement_(replacement) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                              &error, &offset, nullptr));
    if (!code_) throw std::runtime_error("pcre2_compile failed");
    if (pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) != 0)
      throw std::runtime_error("pcre2_jit_compile failed");
    context_.reset(pcre2_match_context_create(nullptr));
    stack_.reset(pcre2_jit_stack_create(64 * 1024, 512 * 1024 * 1024, nullptr));
    pcre2_jit_stack_assign(context_.get(), nullptr, stack_.get());
  }

  // Every match of `text` replaced, as one new string.
  std::string substitute(const std::string& text) const {
    std::string out;
    PCRE2_SIZE length = text.size() + text.size() / 2 + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
      out.resize(length);
      const int rc = pcre2_substitute(
          code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_NOTEMPTY |
              PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
          nullptr, context_.get(), reinterpret_cast<PCRE2_SPTR>(replacement_.data()),
          replacement_.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
      if (rc >= 0) {
        out.resize(length);
        return out;
      }
      if (rc != PCRE2_ERROR_NOMEMORY) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(rc, message, sizeof message);
        throw std::runtime_error(reinterpret_cast<const char*>(message));
      }
    }
    throw std::runtime_error("pcre2_substitute: output does not fit");
  }

 private:
  struct FreeCode {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
  };
  struct FreeContext {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
  };
  struct FreeStack {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
  };
  std::string replacement_;
  std::unique_ptr<pcre2_code, FreeCode> code_;
  std::unique_ptr<pcre2_match_context, FreeContext> context_;
  std::unique_ptr<pcre2_jit_stack, FreeStack> stack_;
};

// One rule as a PCRE2-based clean-up does it: join, substitute, split.
void pcre2Apply(StringList& list, std::string_view pattern, std::string_view replacement) {
  const Pcre2Rule rule(pattern, replacement);
  std::string result = rule.substitute(list.text());
  list.adoptText(std::move(result));
}

void BM_Pcre2Jit_Rule(benchmark::State& state) {
  const std::string& text = benchText();
  const auto& rule = A2LCleanupRules[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    state.PauseTiming();
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    state.ResumeTiming();
    try {
      pcre2Apply(list, rule.pattern, rule.replacement);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(list.text().data());
  }
  setBytes(state, text.size());
}

void BM_Pcre2Jit_PreProcess(benchmark::State& state) {
  const std::string& text = benchText();
  std::string ours;
  {
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    ravelkin::PreProcessA2LStr(list);
    ours = list.text();
  }
  for (auto _ : state) {
    state.PauseTiming();
    StringList list = ravelkin::oracle::fromTextForm(std::string(text));
    state.ResumeTiming();
    try {
      for (const auto& rule : A2LCleanupRules) pcre2Apply(list, rule.pattern, rule.replacement);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    state.PauseTiming();
    if (list.text() != ours) {
      state.SkipWithError("PCRE2 and PreProcessA2LStr disagree");
      break;
    }
    state.ResumeTiming();
  }
  setBytes(state, text.size());
}

constexpr int kIterations = 3;

BENCHMARK(BM_Rule)
    ->DenseRange(0, 3)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeTextRoute)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CleanupStage)
    ->Arg(64)
    ->Arg(1024)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreProcessA2LStr)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Pcre2Jit_Rule)
    ->DenseRange(0, 3)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Pcre2Jit_PreProcess)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
