// The request road against bare rendering: see road_bench.sh.
//
//   road_bench site DIR PORT   writes a program folder's site: a 1,000-entry
//                              address book, its listing stylesheet, one
//                              user and the configuration with PORT
//   road_bench [benchmark flags]
//                              renders that listing in-process with
//                              TQuickDom::Transform, with the parameters the
//                              service passes; the site folder is named by
//                              the environment variable ROAD_BENCH_SITE
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/string_list.h"
#include "xmldoc/quickdom.h"

namespace {

// WriteSite stores this stylesheet on disk and BM_RenderInProcess hands Transform its path there,
// so both roads use the same file. The XML declaration follows the opening parenthesis directly
// because it must be the first thing in the document. The select paths have to match the elements
// that AddressBook writes.
const char kListing[] = R"xsl(<?xml version="1.0" encoding="ISO-8859-1"?>
<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0">
  <xsl:param name="USER"/>
  <xsl:param name="NAME"/>
  <xsl:param name="ADMIN"/>
  <xsl:param name="VERSION"/>
  <xsl:template match="/">
    <html>
      <head><title>Addresses of <xsl:value-of select="$NAME"/></title></head>
      <body>
        <table>
          <xsl:for-each select="xBase/vCard">
            <xsl:sort select="N/FAMILY"/>
            <xsl:sort select="N/GIVEN"/>
            <tr>
              <td><xsl:value-of select="N/FAMILY"/>, <xsl:value-of select="N/GIVEN"/></td>
              <td><xsl:value-of select="ORG/ORGNAME"/></td>
              <td><xsl:for-each select="TEL"><xsl:value-of select="NUMBER"/><br/></xsl:for-each></td>
              <td><a href="mailto:{EMAIL/USERID}"><xsl:value-of select="EMAIL/USERID"/></a></td>
              <td><xsl:value-of select="ADR/LOCALITY"/></td>
              <td><xsl:if test="OWNER = $USER"><a href="edit.htm?id={ID}">edit</a></xsl:if></td>
            </tr>
          </xsl:for-each>
        </table>
        <p><xsl:value-of select="$VERSION"/></p>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
)xsl";

// Builds the book in memory, with every value derived from the index, so each run gets identical
// text. With 0 entries the loop is skipped and an empty xBase remains.
std::string AddressBook(int entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<xBase>\r\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    // Scatters the family names so that the stylesheet's sort has real work. 613 shares no factor
    // with 1000, so a book of 1000 gets each number once: entries 0, 1, 2 become Family0,
    // Family613, Family226.
    const std::string family = "Family" + std::to_string((i * 613) % entries);
    // Even entries belong to "bench", so for that user the listing shows an edit link on 500 of
    // 1000 rows.
    xml += "<vCard><FN>Given" + n + " " + family + "</FN><N><FAMILY>" + family +
           "</FAMILY><GIVEN>Given" + n + "</GIVEN></N><ORG><ORGNAME>Company " + n +
           "</ORGNAME></ORG><TEL><NUMBER>+41 44 000 " + n + "</NUMBER><WORK/></TEL>"
           "<TEL><NUMBER>+41 79 000 " + n + "</NUMBER><CELL/></TEL><EMAIL><USERID>p" + n +
           "@example.org</USERID><INTERNET/></EMAIL><ADR><WORK/><STREET>Road " + n +
           "</STREET><LOCALITY>Bern</LOCALITY><PCODE>3000</PCODE></ADR><OWNER>" +
           (i % 2 == 0 ? "bench" : "other") + "</OWNER><ID>" + std::to_string(5000000 + i) +
           "</ID></vCard>\r\n";
  }
  return xml + "</xBase>\r\n";
}

// Binary mode keeps the CRLF line ends as given. If the file cannot be opened, the stream is in a
// failed state, the insertion does nothing and the result is false.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

int WriteSite(const std::string& dir, const std::string& port) {
  // The results are ignored: a folder left from an earlier run is fine, and one that could not be
  // made shows up as a failed Write. `dir` itself must already exist.
  for (const char* sub : {"/config", "/veltrin", "/user"}) mkdir((dir + sub).c_str(), 0755);
  // The chain stops at the first file that fails, leaving the later ones unwritten.
  bool ok = Write(dir + "/config/configinit.xml",
                  "<xConfig><ServiceProviderPort>" + port + "</ServiceProviderPort></xConfig>\r\n") &&
            Write(dir + "/veltrin/baseinit.xml", AddressBook(1000)) &&
            Write(dir + "/veltrin/index.htm.xsl", kListing) &&
            Write(dir + "/user/userinit.xml",
                  "<xUser><User><USER>bench</USER><PASSWORD>bench pw</PASSWORD>"
                  "<NAME>Bench User</NAME></User></xUser>\r\n");
  if (!ok) std::fprintf(stderr, "road_bench: cannot write the site in %s\n", dir.c_str());
  return ok ? 0 : 1;
}

// The rendering of one page as the service does it, without the road.
void BM_RenderInProcess(benchmark::State& state) {
  const char* site = std::getenv("ROAD_BENCH_SITE");
  if (site == nullptr) {
    state.SkipWithError("ROAD_BENCH_SITE names no site folder");
    return;
  }
  TQuickDom dom;
  // 0 means loaded. Loading happens before the loop, so parsing the address book is not part of
  // the measured time.
  if (dom.LoadFromFile(std::string(site) + "/veltrin/baseinit.xml") != 0) {
    state.SkipWithError("address book not loaded");
    return;
  }
  const std::string stylesheet = std::string(site) + "/veltrin/index.htm.xsl";
  TStringList params;
  // Must equal an OWNER value in the book, or no row gets its edit link.
  params.Add("USER=bench");
  params.Add("NAME=Bench User");
  params.Add("VERSION=Veltrin V1.0.1");
  std::string errors;
  std::u16string output;
  for (auto _ : state) {
    dom.Transform(stylesheet, &params, errors, output);
    benchmark::DoNotOptimize(output.data());
  }
  // Checked after the loop to keep it out of the timing; an empty page counts as a failure too.
  if (!errors.empty() || output.empty()) state.SkipWithError(errors.c_str());
  // One item is one rendered page, so the reported rate is pages per second.
  state.SetItemsProcessed(state.iterations());
  // Counts UTF-16 units of the last page, not bytes.
  state.counters["output_chars"] = static_cast<double>(output.size());
}
// Wall-clock time, not CPU time, sets the iteration count and the rates.
BENCHMARK(BM_RenderInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QuickDomInitialize();
  // Needs exactly both operands. With the port left out, "site" falls through to the benchmark
  // flags and is rejected there with exit code 1.
  if (argc == 4 && std::strcmp(argv[1], "site") == 0) return WriteSite(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
