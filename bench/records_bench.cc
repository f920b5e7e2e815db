// Upload speed of the record commands: a generated vCard file of 1,000 and
// of 10,000 cards in one POST.
//
// Every stored card draws a new identifier. Identifiers have millisecond
// resolution, and they once waited for the clock's next millisecond, which
// held an upload to 1,000 cards per second (the old floor). They no longer
// wait: a value that is taken gives way to the next free number. Each
// benchmark reports cards_per_s and floor_ratio (its time over the old
// floor's time, one millisecond per card).
//
//   BM_UploadOverHttp   the POST over loopback to an HTTP server whose
//                       handler runs the record commands
//   BM_UploadCommands   the same commands called directly
//   BM_UploadWork       the same commands on a clock that moves one
//                       millisecond at every reading, so that no identifier
//                       is ever taken
//   BM_UploadIntoBook   1,000 cards into a book of 20,000 entries whose
//                       identifiers are the numbers from the clock's value
//                       on, so that every identifier drawn is first taken:
//                       the cost of a draw does not grow with the book
//   BM_UploadPlainSteps the same upload with the plain steps: the rest of the
//                       text rebuilt into a line list for every card and the
//                       whole document walked, and the clock waited for, for
//                       every identifier drawn
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bench/bench_book.h"
#include "platform/codepage.h"
#include "platform/http/http_server.h"
#include "platform/string_list.h"
#include "service/record_commands.h"
#include "service/record_ids.h"
#include "vcard/vCard2XML.h"
#include "xmldoc/quickdom.h"

namespace {

const char* const kGiven[] = {"Ada", "Bo", "Cl\xE9mence", "Dirk", "Esra", "Femi", "G\xF6khan", "Hiro"};
const char* const kFamily[] = {"Lind", "Okafor", "Peters", "Quist", "R\xF8nning", "Sato", "Tamm"};

// An upload of `count` cards of some 400 bytes each, as a contacts program
// exports them.
std::string MakeUpload(int count) {
  std::string text = "vcfupload\r\n";
  for (int i = 0; i < count; ++i) {
    std::string given = kGiven[i % 8];
    std::string family = kFamily[(i / 8) % 7];
    std::string n = std::to_string(i);
    text += "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    text += "N:" + family + ";" + given + ";;;\r\n";
    text += "FN:" + given + " " + family + " " + n + "\r\n";
    text += "ORG:Nordlicht GmbH;Sales\r\n";
    text += "TEL;WORK;VOICE:+49 30 555 " + n + "\r\n";
    text += "TEL;CELL:+49 170 555 " + n + "\r\n";
    text += "EMAIL;INTERNET:" + given.substr(0, 2) + n + "@example.org\r\n";
    text += "ADR;WORK:;;Hauptstra\xDF" "e " + n + ";Berlin;;10115;Germany\r\n";
    text += "NOTE;ENCODING=QUOTED-PRINTABLE:Met at the fair=0D=0Aasked for a quote=\r\n";
    text += " in May\r\n";
    text += "END:VCARD\r\n";
  }
  return text;
}

std::unique_ptr<TQuickDom> BookFrom(const std::string& xml) {
  return LoadBenchDocument(xml);
}

std::string EmptyBookXml() { return "<xBase/>"; }
std::unique_ptr<TQuickDom> EmptyBook() { return BookFrom(EmptyBookXml()); }

TRecordTarget BookTarget(TQuickDom* dom) {
  TRecordTarget target;
  target.document = dom;
  target.address_book = true;
  target.arm_save = [] {};
  target.write_log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  return target;
}

void Report(benchmark::State& state, int cards, double seconds) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["cards_per_s"] = cards * runs / seconds;
  state.counters["floor_ratio"] = seconds / runs / (cards / 1000.0);
}

// ---- Over HTTP ----

int Status(const std::string& answer) {
  return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string Exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = write(fd, request.data() + sent, request.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

void BM_UploadOverHttp(benchmark::State& state) {
  const int cards = static_cast<int>(state.range(0));
  const std::string body = MakeUpload(cards);
  const std::string request = "POST /veltrin/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: text/x-vcard\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::mutex lock;
  std::unique_ptr<TQuickDom> dom;
  TIdHTTPServer server;
  server.DefaultPort = 0;
  server.OnCommandGet = [&](TIdHTTPRequestInfo& request_info, TIdHTTPResponseInfo& response) {
    std::lock_guard<std::mutex> hold(lock);
    RunRecordCommands(request_info, "alice", BookTarget(dom.get()), response);
  };
  if (!server.SetActive(true)) {
    state.SkipWithError(server.LastError().c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    dom = EmptyBook();
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(server.BoundPort(), request);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (Status(answer) != 302) state.SkipWithError(("answer: " + answer.substr(0, 200)).c_str());
  }
  Report(state, cards, seconds);
}

// ---- Directly ----

// A clock that is one millisecond later at every reading.
class SteppingClock {
 public:
  TLocalTimeStamp operator()() {
    ++ms_;
    return TLocalTimeStamp{45000 + ms_ / 86400000, ms_ % 86400000};
  }

 private:
  int64_t ms_ = 0;
};

// The upload of `state.range(0)` cards by RunRecordCommands, timed, into the
// book that `book` gives for each iteration (built outside the time), on a
// SteppingClock when `stepping_clock` holds, else on the real one.
void TimeUploadCommands(benchmark::State& state, const std::function<std::string()>& book,
                        bool stepping_clock) {
  const int cards = static_cast<int>(state.range(0));
  TIdHTTPRequestInfo request;
  request.Method = "POST";
  request.DocumentPath = "/veltrin/index.htm";
  request.RawParameters = MakeUpload(cards);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TQuickDom> dom = BookFrom(book());
    state.ResumeTiming();
    TIdHTTPResponseInfo response;
    SteppingClock clock;
    TRecordTarget target = BookTarget(dom.get());
    if (stepping_clock) target.clock = std::ref(clock);
    auto start = std::chrono::steady_clock::now();
    RunRecordCommands(request, "alice", target, response);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (response.ResponseNo != 302) state.SkipWithError(response.ContentText.c_str());
  }
  Report(state, cards, seconds);
}

void BM_UploadCommands(benchmark::State& state) { TimeUploadCommands(state, EmptyBookXml, false); }

void BM_UploadWork(benchmark::State& state) { TimeUploadCommands(state, EmptyBookXml, true); }

// A book of `entries` entries whose identifiers are the numbers from the
// clock's value now on.
std::string BookTakingTheClock(int entries) {
  const int64_t now = RecordIdValue(LocalTimeStampNow());
  std::string xml = "<xBase>";
  for (int i = 0; i < entries; ++i) {
    xml += "<vCard><FN>e" + std::to_string(i) + "</FN><OWNER>bob</OWNER><ID>" +
           std::to_string(now + i) + "</ID></vCard>";
  }
  return xml + "</xBase>";
}

void BM_UploadIntoBook(benchmark::State& state) {
  TimeUploadCommands(state, [] { return BookTakingTheClock(20000); }, false);
}

// ---- The plain steps ----

void PlainVCardTextToXml(std::string& text, std::u16string& xml) {
  xml.clear();
  TStringList lines;
  lines.SetText(text.substr(0, text.find('\0')));
  TvCard2XML converter;
  converter.ConvertFirstCard(lines, xml);
  text = lines.Text();
}

// Walks every entry for each candidate.
std::string PlainNewRecordID(TQuickDom& dom) {
  const TXpNode saved = dom.GetCursor();
  std::string id;
  bool taken = true;
  while (taken) {
    id = RecordIdText(LocalTimeStampNow());
    taken = false;
    if (dom.GoRoot() && dom.FirstChild() && dom.FindSibling("vCard")) {
      do {
        TXpNode entry = dom.GetCursor();
        std::string text;
        if (dom.FirstChild()) dom.SiblingText("ID", text);
        taken = text == id;
        dom.SetCursor(entry);
      } while (!taken && dom.NextSibling("vCard"));
    }
  }
  dom.SetCursor(saved);
  return id;
}

void BM_UploadPlainSteps(benchmark::State& state) {
  const int cards = static_cast<int>(state.range(0));
  const std::string upload = MakeUpload(cards);
  double seconds = 0;
  for (auto _ : state) {
    std::unique_ptr<TQuickDom> dom = EmptyBook();
    auto start = std::chrono::steady_clock::now();
    std::string rest = upload;
    std::u16string card;
    int stored = 0;
    while (!rest.empty()) {
      PlainVCardTextToXml(rest, card);
      std::string record = codepage::WideToAnsi(card);
      if (record.empty()) continue;
      std::string errors;
      dom->GoRoot();
      if (dom->AppendXml(record, errors) != 0) break;
      dom->AddChild("OWNER");
      dom->SetText("alice");
      std::string id = PlainNewRecordID(*dom);
      if (dom->FindSibling("ID")) {
        dom->DeleteCurrent();
      } else {
        dom->GoUp();
      }
      dom->AddChild("ID");
      dom->SetText(id);
      ++stored;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stored != cards) state.SkipWithError("not every card was stored");
  }
  Report(state, cards, seconds);
}

BENCHMARK(BM_UploadOverHttp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UploadCommands)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UploadWork)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UploadIntoBook)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// 10,000 cards take minutes this way.
BENCHMARK(BM_UploadPlainSteps)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
