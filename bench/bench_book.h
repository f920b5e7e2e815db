// Benchmarks' shared helper: a TQuickDom loaded from XML text.
#ifndef VELTRIN_BENCH_BENCH_BOOK_H_
#define VELTRIN_BENCH_BENCH_BOOK_H_

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "xmldoc/quickdom.h"

// Loads `xml` through a temporary file, as the service loads its documents.
// Aborts when the text cannot be written or does not load: a benchmark
// without its document measures nothing.
inline std::unique_ptr<TQuickDom> LoadBenchDocument(const std::string& xml) {
  char path[] = "/tmp/veltrin_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, xml.data(), xml.size()) != static_cast<ssize_t>(xml.size())) std::abort();
  close(fd);
  auto dom = std::make_unique<TQuickDom>();
  const int loaded = dom->LoadFromFile(path);
  unlink(path);
  if (loaded != 0) std::abort();
  return dom;
}

#endif  // VELTRIN_BENCH_BENCH_BOOK_H_
