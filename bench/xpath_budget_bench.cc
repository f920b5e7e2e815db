// The record commands' XPath selections over a book of `entries` entries,
// and the document component's XPath budget.
//
// Book: the first half of the entries belongs to bob, the second half to
// alice, so the owner rule has to walk past bob's half for every entry of
// alice's that it finds.
//
//   BM_WalkPerMatch     one owner walk to alice's first entry with an
//                       evaluation per match (SelectFirst, then SelectNext
//                       again and again): the baseline
//   BM_WalkOneEvaluation the same walk from one evaluation (SelectAll);
//                       walk_ratio is its time over the baseline's, measured
//                       in the same run
//   BM_DeleteOne        alice deletes one of her entries by its ID, as the
//                       site's entry page posts it ("/*/vCard[ID='n']")
//   BM_EditOne          alice replaces one of her entries, as the site's
//                       edit page posts it
//   BM_DeleteAllOwned   alice removes all her entries with "/*/vCard" in one
//                       POST; seconds of that POST
//   BM_CostlyExpression the expression "//*[count(//*[count(//*)>0])>0]"
//                       posted for deletion: seconds until its refusal
//   BM_TextHeavyExpression "//*[string-length(concat(/, /, /)) = 1]": few
//                       steps, each on the whole book's text; seconds
//                       until its refusal
//   BM_ConcatBomb       "/*/vCard[string-length(concat(/, /, ... 1000
//                       times))=1]": one call of concat on a thousand
//                       copies of the book's text; seconds until its
//                       refusal
//   BM_OneConcatPlain   one concat of `n` copies of a 300-entry book's text
//                       ("string-length(concat(/, /, ...))"), without a
//                       budget: the baseline
//   BM_OneConcatBudgeted the same under a budget of kBudget steps, which
//                       counts the concat's bytes; concat_ratio is its time
//                       over the baseline's
//   BM_SitePlain        expressions with string functions, each evaluated
//                       once without a budget: the baseline
//   BM_SiteBudgeted     the same under a budget of kBudget steps and
//                       kBudgetTime; site_ratio is its time over the
//                       baseline's
//
// The file uses only what the record commands offered before their
// expressions were checked, so that the same benchmarks run against an
// older build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_book.h"
#include "platform/http/http_server.h"
#include "service/record_commands.h"
#include "xmldoc/quickdom.h"

namespace {

// A budget far above what these expressions need over these books.
constexpr uint64_t kBudget = 200'000'000;
constexpr std::chrono::milliseconds kBudgetTime(5000);

// True when the cursor's entry belongs to alice.
bool OwnedByAlice(TQuickDom& dom) {
  const TXpNode node = dom.GetCursor();
  bool owned = false;
  if (dom.FirstChild() && dom.FindSibling("OWNER")) {
    std::string text;
    dom.GetText(text);
    owned = text == "alice";
  }
  dom.SetCursor(node);
  return owned;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds of one walk with an evaluation per match, by book size.
std::map<int64_t, double> baseline_walk_seconds;

void BM_WalkPerMatch(benchmark::State& state) {
  auto dom = BenchBook(static_cast<int>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool found = dom->SelectFirst(u"/*/vCard");
    while (found && !OwnedByAlice(*dom)) found = dom->SelectNext(u"/*/vCard");
    seconds += Seconds(start);
    if (!found) state.SkipWithError("no entry of alice's");
  }
  baseline_walk_seconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
}

void BM_WalkOneEvaluation(benchmark::State& state) {
  auto dom = BenchBook(static_cast<int>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool found = false;
    for (TXpNode node : dom->SelectAll(u"/*/vCard")) {
      dom->SetCursor(node);
      if ((found = OwnedByAlice(*dom))) break;
    }
    seconds += Seconds(start);
    if (!found) state.SkipWithError("no entry of alice's");
  }
  const double per_walk = seconds / static_cast<double>(state.iterations());
  auto baseline = baseline_walk_seconds.find(state.range(0));
  if (baseline != baseline_walk_seconds.end()) state.counters["walk_ratio"] = per_walk / baseline->second;
}

TRecordTarget BookTarget(TQuickDom* dom, std::string* log) {
  TRecordTarget target;
  target.document = dom;
  target.address_book = true;
  target.arm_save = [] {};
  target.write_log = [log](const std::string& line) { *log += line; };
  return target;
}

TIdHTTPRequestInfo Post(const std::string& command, const std::string& xpath,
                        const std::string& xml = "") {
  TIdHTTPRequestInfo request;
  request.Method = "POST";
  request.DocumentPath = "/veltrin/index.htm";
  request.Parameters.Add("Command=" + command);
  request.Parameters.Add("xPath=" + xpath);
  if (!xml.empty()) request.Parameters.Add("XML=" + xml);
  request.Parameters.Add("Redirect=index.htm");
  return request;
}

TIdHTTPRequestInfo DeletePost(const std::string& xpath) { return Post("delete", xpath); }

// The ID of an entry of alice's: the second half of the book.
std::string AliceId(int entries, int64_t k) { return std::to_string(entries / 2 + k % (entries / 2)); }

void BM_DeleteOne(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  auto dom = BenchBook(entries);
  int64_t k = 0;
  for (auto _ : state) {
    // A different entry each time; the iterations stay below alice's half.
    const TIdHTTPRequestInfo request = DeletePost("/*/vCard[ID='" + AliceId(entries, k++) + "']");
    std::string log;
    TIdHTTPResponseInfo response;
    RunRecordCommands(request, "alice", BookTarget(dom.get(), &log), response);
    if (response.ResponseNo != 302) state.SkipWithError(response.ContentText.c_str());
  }
}

void BM_EditOne(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  auto dom = BenchBook(entries);
  int64_t k = 0;
  for (auto _ : state) {
    // The new entry keeps the ID, so the same entries can be edited again.
    const std::string id = AliceId(entries, k++);
    const TIdHTTPRequestInfo request =
        Post("edit", "/*/vCard[ID='" + id + "']",
             "<vCard><N><FAMILY>Edited</FAMILY><GIVEN>Given</GIVEN></N><FN>Given Edited</FN><ID>" + id +
                 "</ID></vCard>");
    std::string log;
    TIdHTTPResponseInfo response;
    RunRecordCommands(request, "alice", BookTarget(dom.get(), &log), response);
    if (response.ResponseNo != 302) state.SkipWithError(response.ContentText.c_str());
  }
}

void BM_DeleteAllOwned(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const TIdHTTPRequestInfo request = DeletePost("/*/vCard");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dom = BenchBook(entries);
    state.ResumeTiming();
    std::string log;
    TIdHTTPResponseInfo response;
    auto start = std::chrono::steady_clock::now();
    RunRecordCommands(request, "alice", BookTarget(dom.get(), &log), response);
    seconds += Seconds(start);
    if (response.ResponseNo != 302) state.SkipWithError(response.ContentText.c_str());
    state.PauseTiming();
    dom.reset();
    state.ResumeTiming();
  }
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
}

void RefusalSeconds(benchmark::State& state, const std::string& xpath) {
  const int entries = static_cast<int>(state.range(0));
  const TIdHTTPRequestInfo request = DeletePost(xpath);
  auto dom = BenchBook(entries);
  double seconds = 0;
  for (auto _ : state) {
    std::string log;
    TIdHTTPResponseInfo response;
    auto start = std::chrono::steady_clock::now();
    RunRecordCommands(request, "alice", BookTarget(dom.get(), &log), response);
    seconds += Seconds(start);
    if (response.ResponseNo != 500) state.SkipWithError("the expression was not refused");
  }
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
}

void BM_CostlyExpression(benchmark::State& state) {
  RefusalSeconds(state, "//*[count(//*[count(//*)>0])>0]");
}

void BM_TextHeavyExpression(benchmark::State& state) {
  RefusalSeconds(state, "//*[string-length(concat(/, /, /)) = 1]");
}

std::string ConcatOf(int copies) {
  std::string xpath = "concat(/";
  for (int i = 1; i < copies; ++i) xpath += ",/";
  return xpath + ")";
}

std::string ConcatBomb() { return "/*/vCard[string-length(" + ConcatOf(1000) + ")=1]"; }

// Seconds of one concat, by number of copies.
std::map<int64_t, double> baseline_concat_seconds;

double OneConcat(benchmark::State& state, bool budgeted) {
  auto dom = BenchBook(300);
  const std::string expr = "string-length(" + ConcatOf(static_cast<int>(state.range(0))) + ")";
  const std::u16string xpath(expr.begin(), expr.end());
  double seconds = 0;
  for (auto _ : state) {
    if (budgeted) dom->SetXPathBudget(kBudget);
    auto start = std::chrono::steady_clock::now();
    dom->SelectAll(xpath);  // a number: no nodes, but evaluated
    seconds += Seconds(start);
    if (budgeted && dom->XPathBudgetLeft() == 1) state.SkipWithError("refused");
    dom->SetXPathBudget(0);
  }
  return seconds / static_cast<double>(state.iterations());
}

void BM_OneConcatPlain(benchmark::State& state) {
  baseline_concat_seconds[state.range(0)] = OneConcat(state, false);
}

void BM_OneConcatBudgeted(benchmark::State& state) {
  const double seconds = OneConcat(state, true);
  auto baseline = baseline_concat_seconds.find(state.range(0));
  if (baseline != baseline_concat_seconds.end()) state.counters["concat_ratio"] = seconds / baseline->second;
}

void BM_ConcatBomb(benchmark::State& state) { RefusalSeconds(state, ConcatBomb()); }

const char16_t* const kSiteExpressions[] = {
    u"/*/vCard[contains(FN, 'Family 7')]",
    u"/*/vCard[ID='1']",
    u"/*/vCard[OWNER='alice' and substring-before(FN, ' ') = 'Given']",
    u"/*/vCard[translate(EMAIL, 'GEXAMPLE', 'gexample') = 'g42@example.org']",
    u"/*/vCard[concat(N/GIVEN, ' ', N/FAMILY) = FN]",
};

// Seconds of one round of the site's expressions, by book size.
std::map<int64_t, double> baseline_site_seconds;

double SiteRound(TQuickDom& dom, bool budgeted) {
  auto start = std::chrono::steady_clock::now();
  for (const char16_t* xpath : kSiteExpressions) {
    if (budgeted) dom.SetXPathBudget(kBudget, kBudgetTime);
    const size_t found = dom.SelectAll(xpath).size();
    if (budgeted) dom.SetXPathBudget(0);
    if (found == 0) std::abort();
  }
  return Seconds(start);
}

void BM_SitePlain(benchmark::State& state) {
  auto dom = BenchBook(static_cast<int>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) seconds += SiteRound(*dom, false);
  baseline_site_seconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
}

void BM_SiteBudgeted(benchmark::State& state) {
  auto dom = BenchBook(static_cast<int>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) seconds += SiteRound(*dom, true);
  const double per_round = seconds / static_cast<double>(state.iterations());
  auto baseline = baseline_site_seconds.find(state.range(0));
  if (baseline != baseline_site_seconds.end()) state.counters["site_ratio"] = per_round / baseline->second;
}

}  // namespace

BENCHMARK(BM_WalkPerMatch)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WalkOneEvaluation)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteOne)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_EditOne)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_DeleteAllOwned)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CostlyExpression)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TextHeavyExpression)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ConcatBomb)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneConcatPlain)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneConcatBudgeted)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SitePlain)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SiteBudgeted)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
