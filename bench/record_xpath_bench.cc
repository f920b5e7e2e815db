// The check of a request's XPath expression (CheckRecordXPath) beside one
// evaluation of the same expression over a book of 10,000 entries.
//
//   BM_CheckRecordXPath  one check of expression `i` of kExpressions; the
//                        label names it
//   BM_SelectOnce        one SelectAll of the same expression over the
//                        book (the unbounded one is not evaluated)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_book.h"
#include "platform/codepage.h"
#include "service/record_xpath.h"
#include "xmldoc/quickdom.h"

namespace {

const char* const kExpressions[] = {
    "/*/vCard[ID='5000']",
    "/xUser/User[USER='bob']",
    "/*/vCard[contains(NOTE,'x') and not(TEL)]",
    "/*/vCard[OWNER[last()]='alice' and starts-with(normalize-space(FN), 'Given')]",
    "//namespace::*|//namespace::*",
};

void BM_CheckRecordXPath(benchmark::State& state) {
  const std::string xpath = kExpressions[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(CheckRecordXPath(xpath));
  state.SetLabel(xpath);
}

void BM_SelectOnce(benchmark::State& state) {
  static auto dom = BenchBook(10000);
  const std::string xpath = kExpressions[state.range(0)];
  const std::u16string wide = codepage::AnsiToWide(xpath);
  for (auto _ : state) benchmark::DoNotOptimize(dom->SelectAll(wide));
  state.SetLabel(xpath);
}

}  // namespace

BENCHMARK(BM_CheckRecordXPath)->DenseRange(0, 4);
BENCHMARK(BM_SelectOnce)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
