// Load: many conversions and A2L merges at once, from 32 threads of one process and from several
// processes that share one TMPDIR. Every output must be byte for byte what a single-threaded run
// gave, with the same diagnostic lines, and no temporary file may be left. The processes also
// find the temporary names nearly all taken, by files that must come through untouched.
//
// The threads run for RAVELKIN_LOAD_SECONDS (default 2, or 30 with RAVELKIN_HEAVY=1), and at
// least a few rounds each; the processes run 4 waves (40 with RAVELKIN_HEAVY=1).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

#ifndef RAVELKIN_TOOL
#error "RAVELKIN_TOOL must name the built ravelkin tool"
#endif

extern char** environ;

namespace ravelkin {
namespace {

using test::heavy;
using test::readFile;
using test::TempDir;
using test::writeFile;

double loadSeconds() {
  if (const char* v = std::getenv("RAVELKIN_LOAD_SECONDS"); v != nullptr && *v != '\0')
    return std::atof(v);
  return heavy() ? 30.0 : 2.0;
}

// Text of about `size` bytes in one of four shapes: plain UTF-8, UTF-8 with a mark and mixed
// line ends, Latin-1 (not UTF-8, so read as GB18030), and GB18030 proper.
std::string sampleText(int variant, std::size_t size, int seed) {
  std::string out;
  if (variant == 1) out = "\xEF\xBB\xBF";
  int i = 0;
  while (out.size() < size) {
    const std::string n = std::to_string(seed * 100000 + i++);
    switch (variant) {
      case 0: out += "MEASUREMENT m" + n + " \"Gr\xC3\xBC\xC3\x9F" "e\" 0x1F\n"; break;
      case 1: out += "line " + n + (i % 3 == 0 ? "\r" : i % 3 == 1 ? "\n" : "\r\n"); break;
      case 2: out += "caf\xE9 " + n + " \xB0" "C\n"; break;
      default: out += "\xC4\xE3\xBA\xC3 " + n + "\r\n"; break;
    }
  }
  return out;
}

// One conversion or A2L merge with what a single-threaded run gave.
struct Job {
  bool a2l = false;
  std::string base, source, target;
  std::string expected;
  std::vector<std::string> lines;
};

bool run(const Job& job, const platform::Services& s) {
  return job.a2l ? ConvertToUtf8_A2L(job.base, job.source, job.target, s)
                 : ConvertToUtf8(job.source, job.target, s);
}

TEST(Load, ThirtyTwoThreadsConvertAndMergeDistinctFiles) {
  constexpr int kThreads = 32;
  constexpr int kMinRounds = 3;
  TempDir dir;
  TempDir tmp{test::scratchBase()};
  const test::ScopedTmpDir tmpdir(tmp.path());
  ::mkdir(dir.file("base").c_str(), 0700);
  writeFile(dir.file("base/shared.a2l"), sampleText(2, 4000, 999));

  std::vector<std::vector<Job>> jobs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const std::string n = std::to_string(t);
    const auto size = static_cast<std::size_t>(t + 1) * 6000;
    writeFile(dir.file("plain" + n), sampleText(t % 4, size, t));
    writeFile(dir.file("base/own" + n + ".a2l"), sampleText((t + 1) % 4, size / 4, t));
    writeFile(dir.file("main" + n + ".a2l"),
              "/* head " + n + " */ HEADER\n/include \"own" + n + ".a2l\"\n"
              "/begin IF_DATA XCP\n  x\n/end IF_DATA\n/include \"missing" + n + ".a2l\"\n" +
                  sampleText(t % 4, size / 2, t + 50) + "/INCLUDE \"shared.a2l\"\nEND 0x\n");
    jobs[static_cast<std::size_t>(t)] = {
        {false, "", dir.file("plain" + n), dir.file("plain" + n + ".out"), {}, {}},
        {true, dir.file("base/main.a2l"), dir.file("main" + n + ".a2l"),
         dir.file("main" + n + ".out"), {}, {}},
    };
  }
  // The single-threaded run.
  for (auto& list : jobs) {
    for (auto& job : list) {
      test::RecordingDiagnostics d;
      ASSERT_TRUE(run(job, {d, platform::realSysCalls()}));
      job.expected = readFile(job.target);
      job.lines = d.lines();
      ::unlink(job.target.c_str());
    }
  }
  // The missing include costs 13 lines in every merge; a Latin-1 own include one more.
  ASSERT_GE(jobs[1][1].lines.size(), 13u);

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(loadSeconds() * 1000));
  std::atomic<bool> go{false};
  std::atomic<long> calls{0};
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = failures[static_cast<std::size_t>(t)];
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kMinRounds || std::chrono::steady_clock::now() < deadline;
           ++round) {
        for (const Job& job : jobs[static_cast<std::size_t>(t)]) {
          test::RecordingDiagnostics d;
          const bool ok = run(job, {d, platform::realSysCalls()});
          calls.fetch_add(1);
          if (!ok || readFile(job.target) != job.expected || d.lines() != job.lines) {
            if (mine.size() < 3) mine.push_back(job.source + " in round " + std::to_string(round));
          }
        }
      }
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], std::vector<std::string>{}) << "thread " << t;
  }
  EXPECT_EQ(tmp.entries(), std::vector<std::string>{}) << "temporary files left";
  std::size_t outputs = 0;
  for (const auto& name : dir.entries()) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".out") == 0) ++outputs;
  }
  EXPECT_EQ(outputs, 2u * kThreads);
  EXPECT_EQ(dir.entries().size(), 4u * kThreads + 1) << "stray files next to the targets";
  RecordProperty("calls", static_cast<int>(calls.load()));
  std::printf("[ figures  ] %ld conversions and merges from %d threads\n", calls.load(), kThreads);
}

// ----- several processes -----------------------------------------------------------------------

// Starts the tool with `args`, standard error into `errFile`, TMPDIR as the process has it.
pid_t spawnTool(const std::vector<std::string>& args, const std::string& errFile) {
  std::vector<char*> argv;
  std::string tool = RAVELKIN_TOOL;
  argv.push_back(tool.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Load, SeveralProcessesShareOneTmpdir) {
  constexpr int kProcesses = 8;
  const int kWaves = heavy() ? 40 : 4;
  constexpr int kIncludes = 24;
  constexpr unsigned kFreeNames = 256;
  TempDir dir;
  TempDir tmp{test::scratchBase()};
  const test::ScopedTmpDir tmpdir(tmp.path());  // inherited by the tool
  ::mkdir(dir.file("base").c_str(), 0700);

  // Nearly every temporary name is taken already: the processes compete for the few left, and
  // none of the files there may be touched.
  char name[16];
  std::set<std::string> occupied;
  for (unsigned n = kFreeNames; n < 65536; ++n) {
    std::snprintf(name, sizeof name, "~LC%X.TMP", n);
    occupied.insert(name);
    writeFile(tmp.file(name), "occupied\n");
  }

  for (int i = 0; i < kIncludes; ++i) {
    writeFile(dir.file("base/inc" + std::to_string(i) + ".a2l"),
              sampleText(i % 4, 2000 + static_cast<std::size_t>(i) * 300, i));
  }
  for (int p = 0; p < kProcesses; ++p) {
    std::string main = "/* process " + std::to_string(p) + " */\n";
    for (int i = 0; i < kIncludes; ++i) {
      main += "/include \"inc" + std::to_string((i + p) % kIncludes) + ".a2l\"\n";
    }
    main += sampleText(p % 4, 10000, p);
    writeFile(dir.file("main" + std::to_string(p) + ".a2l"), main);
  }
  auto argsFor = [&](int p, const std::string& target) {
    return std::vector<std::string>{"a2l", "--base", dir.file("base/main.a2l"),
                                    dir.file("main" + std::to_string(p) + ".a2l"), target};
  };

  // One process at a time first.
  std::vector<std::string> expected(kProcesses), expectedErr(kProcesses);
  for (int p = 0; p < kProcesses; ++p) {
    const std::string target = dir.file("ref" + std::to_string(p));
    const std::string err = dir.file("ref" + std::to_string(p) + ".err");
    const pid_t pid = spawnTool(argsFor(p, target), err);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitFor(pid), 0) << readFile(err);
    expected[static_cast<std::size_t>(p)] = readFile(target);
    expectedErr[static_cast<std::size_t>(p)] = readFile(err);
  }

  int runs = 0;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
      const std::string n = std::to_string(p);
      pids.push_back(spawnTool(argsFor(p, dir.file("out" + n)), dir.file("out" + n + ".err")));
    }
    for (int p = 0; p < kProcesses; ++p) {
      SCOPED_TRACE("wave " + std::to_string(wave) + ", process " + std::to_string(p));
      const std::string n = std::to_string(p);
      ASSERT_GT(pids[static_cast<std::size_t>(p)], 0);
      EXPECT_EQ(waitFor(pids[static_cast<std::size_t>(p)]), 0);
      EXPECT_TRUE(readFile(dir.file("out" + n)) == expected[static_cast<std::size_t>(p)])
          << "the output differs";
      EXPECT_EQ(readFile(dir.file("out" + n + ".err")), expectedErr[static_cast<std::size_t>(p)]);
      ++runs;
    }
  }

  // Exactly the occupied names are left, each as it was.
  const std::vector<std::string> left = tmp.entries();
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), occupied);
  std::size_t changed = 0;
  for (const auto& file : occupied) changed += readFile(tmp.file(file)) != "occupied\n" ? 1u : 0u;
  EXPECT_EQ(changed, 0u);
  std::printf("[ figures  ] %d tool runs, %d temporary files each, %u free names\n",
              runs + kProcesses, kIncludes, kFreeNames);
}

}  // namespace
}  // namespace ravelkin
