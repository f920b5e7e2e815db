// vCard import speed: a generated upload of realistic cards converted card by
// card, against a pass that only splits the same text into lines. Both passes
// run in the same process; the ratio of their times is printed at the end.
// Beside it, cards that hold one list of 10^4 to 4 x 10^6 pieces, whose time
// per piece must not grow with the length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/string_list.h"
#include "vcard/vCard2XML.h"

namespace {

constexpr int kCards = 10000;

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }
  template <std::size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Next(N)];
  }

 private:
  uint32_t state_;
};

const char* const kGiven[] = {"Anna", "Bernd", "Chlo\xE9", "Dieter", "Eva", "Fran\xE7ois",
                              "G\xFCnter", "Hanna", "Ivan", "J\xFCrgen", "Karin", "Lars"};
const char* const kFamily[] = {"M\xFCller", "Schmidt", "Dupont", "Rossi", "Novak", "Smith",
                               "Garc\xED" "a", "Jensen", "Kowalski", "O'Brien", "Weber"};
const char* const kCity[] = {"Berlin", "M\xFCnchen", "Paris", "Wien", "Z\xFCrich", "Lyon",
                             "Hamburg", "Graz"};
const char* const kFirm[] = {"Acme GmbH", "Nordwind AG", "Soci\xE9t\xE9 G\xE9n\xE9rale",
                             "Smith & Sons", "Blue Fin Ltd"};
const char* const kTelTypes[] = {"TEL;WORK;VOICE:", "TEL;HOME:", "TEL;CELL:", "TEL;TYPE=CELL:",
                                 "TEL;TYPE=WORK,FAX:", "TEL;type=home;type=voice:"};

// One card of about 1 KB: several TEL, EMAIL and ADR lines, ORG, a NOTE with
// folded and quoted-printable lines, and now and then a small PHOTO.
std::string MakeCard(Random& rnd, int n) {
  std::string given = rnd.Pick(kGiven);
  std::string family = rnd.Pick(kFamily);
  std::string city = rnd.Pick(kCity);
  std::string c;
  c += "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  c += "N:" + family + ";" + given + ";;Dr.;\r\n";
  c += "FN:" + given + " " + family + "\r\n";
  c += "ORG:" + std::string(rnd.Pick(kFirm)) + ";Sales,Export\r\n";
  c += "TITLE:Account Manager\r\n";
  int tels = 2 + rnd.Next(3);
  for (int i = 0; i < tels; ++i) {
    c += rnd.Pick(kTelTypes);
    c += "+49 30 " + std::to_string(1000000 + rnd.Next(8999999)) + "\r\n";
  }
  c += "EMAIL;INTERNET;PREF:" + given + "." + std::to_string(n) + "@example.com\r\n";
  c += "item1.EMAIL;type=INTERNET:" + family + "@mail.example.org\r\n";
  c += "ADR;WORK:;;Hauptstra\xDF" "e " + std::to_string(1 + rnd.Next(200)) + ";" + city +
       ";;" + std::to_string(10000 + rnd.Next(89999)) + ";Germany\r\n";
  c += "ADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Am M=C3=BChlenweg 7=0D=0AHinterhaus;" + city +
       ";;12345;Germany\r\n";
  c += "LABEL;HOME;ENCODING=QUOTED-PRINTABLE:Am M=FChlenweg 7=0D=0A=\r\n"
       "12345 " + city + "\r\n";
  c += "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Met at the fair in " + city +
       "; follow up=\r\n in spring. Prefers calls before noon=3B no e-mails on Fridays.\r\n";
  c += "NOTE:Long note that a phone folded over several lines, about orders and\r\n"
       "  deliveries, the last visit and what was agreed on prices\r\n"
       "  and dates.\r\n";
  if (rnd.Next(4) == 0) {
    c += "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAMCAgMCAgMD\r\n";
    for (int i = 0; i < 4; ++i) c += " AwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUV\r\n";
  }
  c += "URL:http://www.example.com/~" + given + "\r\n";
  c += "BDAY:19" + std::to_string(50 + rnd.Next(50)) + "-0" + std::to_string(1 + rnd.Next(9)) +
       "-1" + std::to_string(rnd.Next(10)) + "\r\n";
  c += "CATEGORIES:Customers,Germany\r\n";
  c += "X-MS-OL-DEFAULT-POSTAL-ADDRESS:2\r\n";
  c += "REV:20240115T101500Z\r\nEND:VCARD\r\n";
  return c;
}

const std::string& UploadText() {
  static const std::string text = [] {
    Random rnd(20240611);
    std::string t;
    for (int i = 0; i < kCards; ++i) t += MakeCard(rnd, i);
    return t;
  }();
  return text;
}

// Baseline: the text split into lines, nothing more.
void BM_LineSplit(benchmark::State& state) {
  const std::string& text = UploadText();
  for (auto _ : state) {
    TStringList lines;
    lines.SetText(text);
    benchmark::DoNotOptimize(lines.Count());
  }
  state.SetItemsProcessed(state.iterations() * kCards);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The same split, then the cards handed to the converter one at a time: the
// feed moves lines into a short list up to the next END line and lets
// ConvertFirstCard cut the card out of it.
void BM_ConvertCardByCard(benchmark::State& state) {
  const std::string& text = UploadText();
  int64_t entries = 0;
  std::size_t xml_chars = 0;
  for (auto _ : state) {
    TStringList lines;
    lines.SetText(text);
    TStringList window;
    std::u16string xml;
    for (int i = 0; i < lines.Count(); ++i) {
      bool card_end = lines[i] == "END:VCARD";
      window[window.Add(std::string())].swap(lines[i]);
      if (!card_end && i + 1 < lines.Count()) continue;
      while (!window.Empty()) {
        TvCard2XML converter;
        converter.ConvertFirstCard(window, xml);
        if (!xml.empty()) {
          ++entries;
          xml_chars += xml.size();
        }
      }
    }
  }
  if (entries != state.iterations() * kCards) state.SkipWithError("lost cards");
  benchmark::DoNotOptimize(xml_chars);
  state.SetItemsProcessed(state.iterations() * kCards);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// One card whose one line is a list of `pieces` pieces: the cost of a list
// must grow in proportion to its length. Kinds: 0 CATEGORIES of words
// between commas, 1 NICKNAME likewise, 2 ORG with units between commas, 3 a
// TEL whose type text is quoted words between commas.
const char* const kListKinds[] = {"CATEGORIES", "NICKNAME", "ORG", "TEL-TYPES"};

std::string ListCard(int kind, int pieces) {
  std::string c = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  switch (kind) {
    case 0: c += "CATEGORIES:"; break;
    case 1: c += "NICKNAME:"; break;
    case 2: c += "ORG:Firm;"; break;
    default: c += "TEL;TYPE="; break;
  }
  for (int i = 0; i < pieces; ++i) {
    if (i > 0) c += ',';
    c += kind == 3 ? "\"W\"" : "w" + std::to_string(i % 1000);
  }
  c += kind == 3 ? ":1\r\n" : "\r\n";
  c += "END:VCARD\r\n";
  return c;
}

void BM_LongList(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int pieces = static_cast<int>(state.range(1));
  const std::string card = ListCard(kind, pieces);
  std::size_t xml_chars = 0;
  for (auto _ : state) {
    TStringList lines;
    lines.SetText(card);
    std::u16string xml;
    TvCard2XML().ConvertFirstCard(lines, xml);
    xml_chars += xml.size();
  }
  benchmark::DoNotOptimize(xml_chars);
  state.SetLabel(kListKinds[kind]);
  state.counters["ns_per_piece"] = benchmark::Counter(
      static_cast<double>(pieces) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertCardByCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongList)
    ->ArgsProduct({{0, 1, 2, 3}, {10000, 100000, 1000000, 4000000}})
    ->Unit(benchmark::kMillisecond);

// Prints, after the usual table, each benchmark's time against the line split.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times_.find("BM_LineSplit");
    if (base != times_.end()) {
      for (const char* name : {"BM_LineSplit", "BM_ConvertCardByCard"}) {
        auto it = times_.find(name);
        if (it == times_.end()) continue;
        std::printf("%-24s %6.2fx the line split, %.0f cards/s\n", name,
                    it->second / base->second, kCards / (it->second / 1e3));
      }
    }
    // Linear growth: the time per piece of the longer lists against that of
    // 10,000 pieces (1.00 is exactly linear; a cost that grows with the
    // square of the length would give 10, 100 and 400). From about 10^6
    // pieces on the entry (tens of MB) no longer fits the caches and its
    // memory comes fresh from the system at every pass, which costs a
    // constant amount per piece more: the figure rises once, then stays.
    for (int kind = 0; kind < 4; ++kind) {
      const std::string prefix = "BM_LongList/" + std::to_string(kind) + "/";
      auto small = times_.find(prefix + "10000");
      if (small == times_.end()) continue;
      std::printf("%-12s per piece:", kListKinds[kind]);
      for (int pieces : {10000, 100000, 1000000, 4000000}) {
        auto it = times_.find(prefix + std::to_string(pieces));
        if (it == times_.end()) continue;
        std::printf("  %d: %.2fx", pieces,
                    (it->second / pieces) / (small->second / 10000));
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> times_;  // milliseconds per pass
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
