// Rendering a 1,000-entry address book to an HTML listing: TQuickDom's
// Transform beside the same work done with plain libxslt calls (parse the
// stylesheet, apply it with the same string parameters, serialise the
// result). The source document is loaded once for both.
//
// Also the site's address-book page over 1,000 and 10,000 entries, and the
// export of a whole address book through the site's own vCard
// stylesheet, with the service's folding of the long lines, at two sizes:
// the time per card should not grow with the size (the ratio of the two
// per-card figures is the one to watch).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "platform/string_list.h"
#include "service/request_rules.h"
#include "xmldoc/quickdom.h"

namespace {

const char kListing[] = R"xsl(<?xml version="1.0" encoding="ISO-8859-1"?>
<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0">
  <xsl:output method="html" encoding="ISO-8859-1"/>
  <xsl:param name="USER"/>
  <xsl:param name="NAME"/>
  <xsl:param name="ADMIN"/>
  <xsl:param name="VERSION"/>
  <xsl:param name="sort" select="'FAMILY'"/>
  <xsl:variable name="filter"/>
  <xsl:template match="/">
    <html>
      <head>
        <title>Address book of <xsl:value-of select="$NAME"/></title>
        <link rel="stylesheet" href="style.css"/>
      </head>
      <body>
        <h1><xsl:value-of select="count(xBase/vCard)"/> entries</h1>
        <xsl:if test="$ADMIN = 'true'">
          <p class="admin"><a href="/user/index.htm">Users</a></p>
        </xsl:if>
        <table>
          <tr><th>Name</th><th>Organisation</th><th>Telephone</th>
            <th>E-mail</th><th>City</th><th></th></tr>
          <xsl:apply-templates select="xBase/vCard">
            <xsl:sort select="N/FAMILY"/>
            <xsl:sort select="N/GIVEN"/>
          </xsl:apply-templates>
        </table>
        <p class="footer"><xsl:value-of select="$VERSION"/> (<xsl:value-of select="$filter"/>)</p>
      </body>
    </html>
  </xsl:template>
  <xsl:template match="vCard">
    <tr>
      <xsl:attribute name="class">
        <xsl:choose>
          <xsl:when test="position() mod 2 = 0">even</xsl:when>
          <xsl:otherwise>odd</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <td><a href="edit.htm?id={ID}"><xsl:value-of select="N/FAMILY"/>, <xsl:value-of select="N/GIVEN"/></a></td>
      <td><xsl:value-of select="ORG/ORGNAME"/></td>
      <td><xsl:for-each select="TEL"><xsl:value-of select="NUMBER"/><xsl:if test="WORK"> (work)</xsl:if><br/></xsl:for-each></td>
      <td><a href="mailto:{EMAIL/USERID}"><xsl:value-of select="EMAIL/USERID"/></a></td>
      <td><xsl:value-of select="ADR/LOCALITY"/></td>
      <td><xsl:if test="OWNER = $USER"><a href="delete.htm?id={ID}">delete</a></xsl:if></td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
)xsl";

std::string AddressBook(int entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<xBase>";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    const std::string family = "Family" + std::to_string((i * 7919) % entries);
    xml += "<vCard><FN>Given" + n + " " + family + "</FN><N><FAMILY>" + family +
           "</FAMILY><GIVEN>Given" + n + "</GIVEN></N><ORG><ORGNAME>Firm &amp; Co " +
           n + "</ORGNAME></ORG><TEL><NUMBER>+41 44 555 " + n +
           "</NUMBER><WORK/></TEL><TEL><NUMBER>+41 79 555 " + n +
           "</NUMBER><CELL/></TEL><EMAIL><USERID>user" + n +
           "@example.org</USERID><INTERNET/></EMAIL><ADR><WORK/><STREET>Street " + n +
           "</STREET><LOCALITY>Z\xFCrich</LOCALITY><PCODE>8000</PCODE></ADR>"
           "<NOTE>Met at the fair &lt;2004&gt;</NOTE><OWNER>" +
           (i % 3 == 0 ? "alice" : "bob") + "</OWNER><ID>" +
           std::to_string(1000000 + i) + "</ID></vCard>";
  }
  return xml + "</xBase>\r\n";
}

// The files of the benchmark, written once into a temporary folder.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/transform_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    book = dir + "/base.xml";
    listing = dir + "/index.htm.xsl";
    std::ofstream(book, std::ios::binary) << AddressBook(1000);
    std::ofstream(listing, std::ios::binary) << kListing;
    params.Add("sort=FAMILY");
    params.Add("USER=alice");
    params.Add("NAME=Alice Example");
    params.Add("ADMIN=true");
    params.Add("VERSION=Veltrin V1.0.1");
  }
  ~Fixture() {
    std::remove(book.c_str());
    std::remove(listing.c_str());
    std::remove(dir.c_str());
  }
  std::string dir, book, listing;
  TStringList params;
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void BM_QuickDomTransform(benchmark::State& state) {
  Fixture& files = Files();
  TQuickDom dom;
  if (dom.LoadFromFile(files.book) != 0) {
    state.SkipWithError("address book not loaded");
    return;
  }
  std::string errors;
  std::u16string output;
  for (auto _ : state) {
    dom.Transform(files.listing, &files.params, errors, output);
    benchmark::DoNotOptimize(output.data());
  }
  if (!errors.empty() || output.empty()) state.SkipWithError(errors.c_str());
  state.counters["output_chars"] = static_cast<double>(output.size());
}
BENCHMARK(BM_QuickDomTransform)->Unit(benchmark::kMillisecond);

// The same rendering with plain libxslt: the baseline.
void BM_LibxsltBaseline(benchmark::State& state) {
  Fixture& files = Files();
  QuickDomInitialize();
  xmlDocPtr source = xmlReadFile(files.book.c_str(), nullptr, XML_PARSE_NONET);
  if (source == nullptr) {
    state.SkipWithError("address book not parsed");
    return;
  }
  const char* params[] = {"sort",  "FAMILY",        "USER",    "alice",
                          "NAME",  "Alice Example", "ADMIN",   "true",
                          "VERSION", "Veltrin V1.0.1", nullptr};
  int length = 0;
  for (auto _ : state) {
    // xmlReadFile with libxslt's own options, as its default loader does;
    // xsltParseStylesheetFile would go through Transform's loader.
    xsltStylesheetPtr style = xsltParseStylesheetDoc(
        xmlReadFile(files.listing.c_str(), nullptr, XSLT_PARSE_OPTIONS));
    xsltTransformContextPtr context = xsltNewTransformContext(style, source);
    xsltQuoteUserParams(context, params);
    xmlDocPtr result =
        xsltApplyStylesheetUser(style, source, nullptr, nullptr, nullptr, context);
    xmlChar* text = nullptr;
    xsltSaveResultToString(&text, &length, result, style);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
    xmlFreeDoc(result);
    xsltFreeTransformContext(context);
    xsltFreeStylesheet(style);
  }
  xmlFreeDoc(source);
  state.counters["output_bytes"] = length;
}
BENCHMARK(BM_LibxsltBaseline)->Unit(benchmark::kMillisecond);

// Loads the address book written to `book` into `dom` and removes the file;
// false, with the benchmark marked as failed, when it does not load.
bool LoadBook(benchmark::State& state, TQuickDom& dom, const std::string& book) {
  const int loaded = dom.LoadFromFile(book);
  std::remove(book.c_str());
  if (loaded != 0) state.SkipWithError("address book not loaded");
  return loaded == 0;
}

// The site's "all.vcf" page over an address book of state.range(0) cards,
// all of one owner, a third of them with notes long enough to be folded.
void BM_SiteExport(benchmark::State& state) {
  const int cards = static_cast<int>(state.range(0));
  Fixture& files = Files();
  const std::string book = files.dir + "/export-" + std::to_string(cards) + ".xml";
  {
    std::string xml = AddressBook(cards);
    for (size_t at = 0; (at = xml.find("bob</OWNER>", at)) != std::string::npos;) {
      xml.replace(at, 3, "alice");
    }
    const std::string note = "<NOTE>Met at the fair &lt;2004&gt;</NOTE>";
    const std::string long_note =
        "<NOTE>Met at the fair, talked about the new warehouse in Winterthur, "
        "the delivery times for the spring catalogue and a visit in May; "
        "call back after the holidays about the price list</NOTE>";
    size_t at = 0;
    for (int i = 0; (at = xml.find(note, at)) != std::string::npos; ++i) {
      if (i % 3 == 0) xml.replace(at, note.size(), long_note);
      at += 1;
    }
    std::ofstream(book, std::ios::binary) << xml;
  }
  TQuickDom dom;
  if (!LoadBook(state, dom, book)) return;
  TStringList params;
  params.Add("USER=alice");
  const std::string sheet = VELTRIN_SOURCE_DIR "/site/veltrin/all.vcf.xsl";
  std::string errors;
  std::u16string output;
  std::string text;
  for (auto _ : state) {
    dom.Transform(sheet, &params, errors, output);
    // What the service sends: UTF-8, the long lines folded.
    text = request_rules::WrapOutput(".vcf", codepage::WideToUtf8(output));
    benchmark::DoNotOptimize(text.data());
  }
  if (!errors.empty() || output.empty()) state.SkipWithError(errors.c_str());
  state.counters["octets"] = static_cast<double>(text.size());
  state.counters["us_per_card"] = benchmark::Counter(
      static_cast<double>(cards) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["output_chars"] = static_cast<double>(output.size());
}
BENCHMARK(BM_SiteExport)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The site's own address-book page (which strips white space) over an
// address book of state.range(0) entries, with the parameters that the
// service passes.
void BM_SitePage(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Fixture& files = Files();
  const std::string book = files.dir + "/page-" + std::to_string(entries) + ".xml";
  std::ofstream(book, std::ios::binary) << AddressBook(entries);
  TQuickDom dom;
  if (!LoadBook(state, dom, book)) return;
  TStringList params;
  params.Add("USER=alice");
  params.Add("NAME=Alice Example");
  params.Add("VERSION=Veltrin V1.0.1");
  const std::string sheet = VELTRIN_SOURCE_DIR "/site/veltrin/index.htm.xsl";
  std::string errors;
  std::u16string output;
  for (auto _ : state) {
    dom.Transform(sheet, &params, errors, output);
    benchmark::DoNotOptimize(output.data());
  }
  if (!errors.empty() || output.empty()) state.SkipWithError(errors.c_str());
  state.counters["us_per_entry"] = benchmark::Counter(
      static_cast<double>(entries) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["output_chars"] = static_cast<double>(output.size());
}
BENCHMARK(BM_SitePage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
