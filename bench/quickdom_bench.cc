// TQuickDom against plain libxml2 on a generated 10,000-entry address book:
// load, XPath look-up and walk, save. Each of our figures has a plain
// libxml2 figure for the same work beside it (names ending in _Libxml2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "xmldoc/quickdom.h"
#include "xmldoc/quickdom_internal.h"

namespace {

// The IDs run from 1000000 to 1009999, so the look-up of 1005000 finds entry 5000. It would match
// nothing with 5000 entries or fewer.
constexpr int kEntries = 10000;
// Must divide kEntries evenly and exceed 7: the walk asks for user7 and expects exactly kEntries /
// kOwners matches.
constexpr int kOwners = 100;  // so each owner holds 100 entries

// The book as the service saves it: no mark, CR LF, two-blank indentation,
// references for everything outside ASCII.
std::string MakeBook() {
  std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<xAddressBook>";
  // Holds one entry, a few hundred bytes long. snprintf would cut a longer one without an error,
  // losing its closing tag and leaving the book malformed.
  char buf[1024];
  for (int i = 0; i < kEntries; ++i) {
    // The arguments follow the order of the placeholders. For i = 5007 the entry gets Firma 7
    // (5007 % 500), house number 8 (5007 % 200 + 1), OWNER user7 (5007 % 100) and ID 1005007.
    std::snprintf(buf, sizeof buf,
                  "\r\n  <vCard>"
                  "\r\n    <N>M&#252;ller%d;J&#252;rgen</N>"
                  "\r\n    <FN>J&#252;rgen M&#252;ller %d</FN>"
                  "\r\n    <ORG>Firma %d &amp; Co</ORG>"
                  "\r\n    <TEL TYPE=\"WORK\">+49 30 %07d</TEL>"
                  "\r\n    <EMAIL>user%d@example.org</EMAIL>"
                  "\r\n    <ADR>Hauptstra&#223;e %d;Berlin;10115</ADR>"
                  "\r\n    <NOTE>Entry number %d, created for the benchmark.</NOTE>"
                  "\r\n    <OWNER>user%d</OWNER>"
                  "\r\n    <ID>%d</ID>"
                  "\r\n  </vCard>",
                  i, i, i % 500, i, i, i % 200 + 1, i, i % kOwners, 1000000 + i);
    s += buf;
  }
  s += "\r\n</xAddressBook>";
  return s;
}

// Owns the temporary folder that the loads read from and the saves write to. The text stays in
// memory as well, because its size is the byte count behind the throughput figures.
struct Fixture {
  std::string dir;
  std::string book_path;
  std::string book;
  Fixture() {
    QuickDomInitialize();
    char tmpl[] = "/tmp/quickdom_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    book_path = dir + "/base.xml";
    book = MakeBook();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a benchmark can read it. Binary mode keeps the CR LF pairs as they are.
    std::ofstream(book_path, std::ios::binary) << book;
  }
  ~Fixture() {
    // Takes the saved.xml and plain.xml of the save benchmarks away together with the book.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) std::perror("rm");
  }
};

// The fixture is built at the first call and destroyed at program exit. Benchmarks call this
// before their timed loop, so generating the book is not part of a figure.
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads the file on every call, so the load figure includes the disk read. With no encoding
// passed, the parser follows the XML declaration. NOBLANKS drops the indentation between elements
// from the tree. The caller frees the document.
xmlDocPtr PlainLoad(const std::string& path) {
  std::string bytes = ReadAll(path);
  return xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOBLANKS);
}

// ---- Load ----

void BM_Load_QuickDom(benchmark::State& state) {
  Fixture& d = Data();
  for (auto _ : state) {
    // Built and destroyed inside the loop, so the figure includes freeing the tree, as the plain
    // one does with xmlFreeDoc.
    TQuickDom dom;
    if (dom.LoadFromFile(d.book_path) != 0) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.book.size()));
}
BENCHMARK(BM_Load_QuickDom)->Unit(benchmark::kMillisecond);

void BM_Load_Libxml2(benchmark::State& state) {
  Fixture& d = Data();
  for (auto _ : state) {
    xmlDocPtr doc = PlainLoad(d.book_path);
    if (doc == nullptr) state.SkipWithError("load failed");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.book.size()));
}
BENCHMARK(BM_Load_Libxml2)->Unit(benchmark::kMillisecond);

// ---- XPath: one look-up by record identifier ----

const char kLookup[] = "//vCard[ID='1005000']";

void BM_XPathLookup_QuickDom(benchmark::State& state) {
  TQuickDom dom;
  dom.LoadFromFile(Data().book_path);
  // The same expression as kLookup in UTF-16; the two must change together or the figures no
  // longer compare.
  const std::u16string xpath = u"//vCard[ID='1005000']";
  for (auto _ : state) {
    if (!dom.SelectFirst(xpath)) state.SkipWithError("no match");
    benchmark::DoNotOptimize(dom.GetCursor());
  }
}
BENCHMARK(BM_XPathLookup_QuickDom)->Unit(benchmark::kMillisecond);

void BM_XPathLookup_Libxml2(benchmark::State& state) {
  xmlDocPtr doc = PlainLoad(Data().book_path);
  for (auto _ : state) {
    // The context is created and freed in each iteration, so its cost counts towards the look-up.
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST kLookup, ctx);
    // IDs are unique in the book, so anything but one node means the wrong work was timed. The
    // null tests come first because nodeNr is read through both pointers.
    if (result == nullptr || result->nodesetval == nullptr || result->nodesetval->nodeNr != 1) {
      state.SkipWithError("no match");
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
  }
  xmlFreeDoc(doc);
}
BENCHMARK(BM_XPathLookup_Libxml2)->Unit(benchmark::kMillisecond);

// ---- XPath: walk the 100 entries of one owner, reading each ID ----
// TQuickDom evaluates afresh at every step (101 evaluations); the plain
// figure is the same 101 evaluations with the cursor found by identity.

const char kWalk[] = "//vCard[OWNER='user7']";

void BM_XPathWalk_QuickDom(benchmark::State& state) {
  TQuickDom dom;
  dom.LoadFromFile(Data().book_path);
  const std::u16string xpath = u"//vCard[OWNER='user7']";
  std::string id;
  for (auto _ : state) {
    int n = 0;
    bool more = dom.SelectFirst(xpath);
    while (more) {
      // Reading the ID moves the cursor into the entry's children. The match is kept and restored
      // because SelectNext goes on from the cursor.
      TXpNode match = dom.GetCursor();
      dom.FirstChild();
      dom.SiblingText("ID", id);
      dom.SetCursor(match);
      ++n;
      more = dom.SelectNext(xpath);
    }
    if (n != kEntries / kOwners) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_XPathWalk_QuickDom)->Unit(benchmark::kMillisecond);

void BM_XPathWalk_Libxml2(benchmark::State& state) {
  xmlDocPtr doc = PlainLoad(Data().book_path);
  for (auto _ : state) {
    xmlNodePtr cursor = nullptr;
    int n = 0;
    for (;;) {
      xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
      xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST kWalk, ctx);
      xmlNodeSetPtr set = result != nullptr ? result->nodesetval : nullptr;
      // Stays -1 on the first round, when there is no cursor, so the walk starts at nodeTab[0].
      // With the cursor at index 99 of 100, at + 1 is 100, next is null and the 101st evaluation
      // ends the loop. The document must not change meanwhile: a cursor missing from the set would
      // restart the walk.
      int at = -1;
      for (int i = 0; set != nullptr && cursor != nullptr && i < set->nodeNr; ++i) {
        if (set->nodeTab[i] == cursor) at = i;
      }
      xmlNodePtr next = set != nullptr && at + 1 < set->nodeNr ? set->nodeTab[at + 1] : nullptr;
      // The result only points at nodes that the document owns, so next stays valid after this.
      xmlXPathFreeObject(result);
      xmlXPathFreeContext(ctx);
      if (next == nullptr) break;
      cursor = next;
      for (xmlNodePtr c = cursor->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "ID")) {
          // Returns an allocated copy, hence the xmlFree below.
          xmlChar* text = xmlNodeGetContent(c);
          benchmark::DoNotOptimize(text);
          xmlFree(text);
          break;
        }
      }
      ++n;
    }
    if (n != kEntries / kOwners) state.SkipWithError("wrong count");
  }
  xmlFreeDoc(doc);
}
BENCHMARK(BM_XPathWalk_Libxml2)->Unit(benchmark::kMillisecond);

// ---- Save ----
// Both write a temporary file, flush it to disk and rename it over the
// target, so the figures compare the rendering and encoding.

void BM_Save_QuickDom(benchmark::State& state) {
  Fixture& d = Data();
  TQuickDom dom;
  dom.LoadFromFile(d.book_path);
  const std::string out = d.dir + "/saved.xml";
  for (auto _ : state) {
    dom.SaveToFile(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.book.size()));
}
BENCHMARK(BM_Save_QuickDom)->Unit(benchmark::kMillisecond);

void BM_Save_Libxml2(benchmark::State& state) {
  Fixture& d = Data();
  xmlDocPtr doc = PlainLoad(d.book_path);
  const std::string out = d.dir + "/plain.xml";
  const std::string temp = out + ".tmp";
  for (auto _ : state) {
    xmlChar* mem = nullptr;
    int size = 0;
    // Adds no indentation, so this output is smaller than the book. The throughput still counts
    // the book's size, as in BM_Save_QuickDom.
    xmlDocDumpMemory(doc, &mem, &size);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The data must be complete and on disk before the rename, so that the target name does not
    // point at a partly written file after a crash.
    if (fd < 0 || write(fd, mem, static_cast<size_t>(size)) != size || fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    close(fd);
    rename(temp.c_str(), out.c_str());
    xmlFree(mem);
  }
  xmlFreeDoc(doc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.book.size()));
}
BENCHMARK(BM_Save_Libxml2)->Unit(benchmark::kMillisecond);

// The rendering alone, without the file system: our writer (UTF-8 text of
// the document) against xmlDocDumpMemory.
void BM_Render_QuickDom(benchmark::State& state) {
  std::string bytes = ReadAll(Data().book_path);
  // Parsed once outside the loop, so only WriteXmlDocument is timed.
  xmlDocPtr doc = ReadXmlDocument(bytes, "", true, nullptr, nullptr);
  XmlWriteOptions options;
  for (auto _ : state) {
    std::string text = WriteXmlDocument(doc, options);
    benchmark::DoNotOptimize(text.data());
  }
  xmlFreeDoc(doc);
}
BENCHMARK(BM_Render_QuickDom)->Unit(benchmark::kMillisecond);

// Makes the same dump call as BM_Save_Libxml2, so the gap between the two figures is roughly the
// cost of the file work.
void BM_Render_Libxml2(benchmark::State& state) {
  xmlDocPtr doc = PlainLoad(Data().book_path);
  for (auto _ : state) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    benchmark::DoNotOptimize(mem);
    xmlFree(mem);
  }
  xmlFreeDoc(doc);
}
BENCHMARK(BM_Render_Libxml2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
