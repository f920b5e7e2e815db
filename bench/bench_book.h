// Benchmarks' shared helpers: a TQuickDom loaded from XML text, and a
// generated address book.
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

// An address book of `entries` small entries with IDs 0, 1, ...: the first
// half owned by bob, the rest by alice.
inline std::unique_ptr<TQuickDom> BenchBook(int entries) {
  std::string xml = "<xBase>";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    xml += "<vCard><N><FAMILY>Family " + n + "</FAMILY><GIVEN>Given</GIVEN></N><FN>Given Family " + n +
           "</FN><TEL><NUMBER>+49 30 555 " + n + "</NUMBER></TEL><EMAIL>g" + n +
           "@example.org</EMAIL><OWNER>" + (i < entries / 2 ? "bob" : "alice") + "</OWNER><ID>" + n +
           "</ID></vCard>";
  }
  xml += "</xBase>";
  return LoadBenchDocument(xml);
}

#endif  // VELTRIN_BENCH_BENCH_BOOK_H_
