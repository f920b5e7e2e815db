// One log line as the service writes it (a writer per line: create, set the
// options, write, free) against a plain open/append/close of the same bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "logging/zor_logger.h"

namespace {

const char kMessage[] = "User (somebody) check failed.";

std::string MakeFolder() {
  char tmpl[] = "/tmp/logging_bench.XXXXXX";
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string("/tmp");
}

void BM_WriterPerLine(benchmark::State& state) {
  const std::string dir = MakeFolder();
  for (auto _ : state) {
    TZOR_Logger logger(dir + "/", "");
    logger.FTimeStamp = true;
    logger.FAutoDelete = true;
    logger.FDeleteAlways = true;
    benchmark::DoNotOptimize(logger.WriteLine(kMessage));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterPerLine);

void BM_KeptWriter(benchmark::State& state) {
  const std::string dir = MakeFolder();
  TZOR_Logger logger(dir + "/", "");
  logger.FTimeStamp = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(logger.WriteLine(kMessage));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_KeptWriter);

// Baseline: the same bytes, opened for append, written and closed.
void BM_PlainAppend(benchmark::State& state) {
  const std::string dir = MakeFolder();
  const std::string path = dir + "/20240315.log";
  const std::string entry = std::string("09:05:03:007: ") + kMessage + "\r\n";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(write(fd, entry.data(), entry.size()));
    close(fd);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlainAppend);

}  // namespace

BENCHMARK_MAIN();
