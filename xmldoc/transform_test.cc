/*
 * Runs XSLT stylesheets against small documents in a temporary directory and compares the filter's
 * output and the error text with exact expected strings. The fixture writes and loads a source
 * document, its helpers wrap a stylesheet body, write it to disk, call TQuickDom::Transform and
 * hand the wide output back as UTF-8. One test leaves the processor out and gives hand-built
 * libxml2 trees straight to TQuickFilter. The later tests look at the document rather than the
 * output: saved bytes, node order and cursor must be the same after a transformation as before it.
 */
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/codepage.h"
#include "platform/string_list.h"
#include "xmldoc/quickdom.h"
#include "xmldoc/quickfilter.h"

namespace {

// The source document: an address book in ISO-8859-1 (no byte-order mark);
// "\xEB" is the letter e with diaeresis.
const char kSource[] =
    "<book>\r\n"
    "  <entry><name>Zo\xEB</name><note><![CDATA[<b>bold</b>]]></note></entry>\r\n"
    "  <entry><name>Bob</name></entry>\r\n"
    "</book>\r\n";

const char kStylesheetStart[] =
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
    " version=\"1.0\">\n";
const char kStylesheetEnd[] = "</xsl:stylesheet>\n";

// A test that needs another document loads it into dom_ over the address book from SetUp.
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array: mkdtemp replaces the X characters in place, and the result is
    // the directory's name.
    char pattern[] = "/tmp/transform_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // WriteFile prefixes dir_, so dir_ must be set before this call.
    WriteFile("book.xml", kSource);
    ASSERT_EQ(dom_.LoadFromFile(dir_ + "/book.xml"), 0);
  }
  void TearDown() override {
    // The path is the fixed prefix plus six characters chosen by mkdtemp, so single quotes are
    // enough for the shell.
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // Writes or overwrites a file below dir_ and returns its full path. A subdirectory in `name`
  // must already exist; a failed write is not reported here.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps CR LF and the single-byte characters as given. The temporary stream is
    // destroyed at the end of the statement, which flushes and closes the file before a caller
    // passes its path on.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Writes a stylesheet with `body` as its top-level content.
  std::string WriteStylesheet(const std::string& name, const std::string& body) {
    return WriteFile(name, kStylesheetStart + body + kStylesheetEnd);
  }

  // Runs the stylesheet file; the output comes back as UTF-8.
  void Run(const std::string& path, const TStringList* params,
           std::string* errors, std::string* output) {
    // Both results start as "stale", so an expectation of empty text also proves that Transform
    // cleared its arguments.
    std::u16string wide = u"stale";
    *errors = "stale";
    dom_.Transform(path, params, *errors, wide);
    *output = codepage::WideToUtf8(wide);
  }
  // Reuses the name page.xsl, so a second call in the same test replaces the stylesheet under an
  // unchanged path; the looping tests therefore also need Transform to read the file afresh.
  void RunBody(const std::string& body, const TStringList* params,
               std::string* errors, std::string* output) {
    Run(WriteStylesheet("page.xsl", body), params, errors, output);
  }

  std::string dir_;
  TQuickDom dom_;
};

struct FilterCase {
  const char* what;
  const char* body;    // top-level content of the stylesheet
  const char* output;  // expected output, UTF-8
};

// The first top-level node decides the form. With "Names: " first, the filter makes a wrapper and
// switches to text, so the output is the joined text "Names: ", "Zoë" and ", Bob" with no tags,
// and the ë is plain UTF-8. With an element first the output is markup, where the same ë becomes
// &#235;. With a comment first the wrapper shows up as <root>, because the mode stays markup.
TEST_F(TransformTest, FilterBuildsMarkupOrText) {
  // Two kinds of CDATA differ here. A section made through cdata-section-elements reaches the
  // filter as a CDATA node and is written bare, giving a<b. One copied from the document behaves
  // as ordinary text: it is escaped inside <p>, and at top level it starts a text result, where a
  // real CDATA node would be dropped for coming before any output.
  const FilterCase cases[] = {
      {"nothing output", "<xsl:template match=\"/\"/>", ""},
      {"element first, xsl:output ignored",
       "<xsl:output method=\"text\" indent=\"yes\" doctype-system=\"x.dtd\"/>"
       "<xsl:template match=\"/\"><html><body class=\"c\">"
       "<p><xsl:value-of select=\"//entry[1]/name\"/> &amp; &lt;co&gt;</p>"
       "<br/></body></html></xsl:template>",
       "<html><body class=\"c\"><p>Zo&#235; &amp; &lt;co></p><br/></body></html>"},
      {"html output method, namespace, unescaped text escaped all the same",
       "<xsl:output method=\"html\" doctype-public=\"-//W3C//DTD HTML 4.01//EN\"/>"
       "<xsl:template match=\"/\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><p>"
       "<xsl:text disable-output-escaping=\"yes\">&lt;b&gt;</xsl:text></p></html>"
       "</xsl:template>",
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><p>&lt;b></p></html>"},
      {"character data first",
       "<xsl:template match=\"/\">Names: <b><xsl:value-of select=\"//entry[1]/name\"/>"
       "</b><i a=\"1\">, Bob</i></xsl:template>",
       "Names: Zo\xC3\xAB, Bob"},
      {"a single blank first",
       "<xsl:template match=\"/\"><xsl:text> </xsl:text><p>x<!-- -->"
       "<xsl:comment>c</xsl:comment></p><xsl:copy-of select=\"//note/node()\"/>"
       "</xsl:template>",
       " x<b>bold</b>"},
      {"document text first",
       "<xsl:template match=\"/\"><xsl:copy-of select=\"//note/node()\"/>"
       "<p>x</p></xsl:template>",
       "<b>bold</b>x"},
      {"comment first",
       "<xsl:template match=\"/\"><xsl:comment>c</xsl:comment>"
       "<html><p>t</p></html></xsl:template>",
       "<root><!--c--><html><p>t</p></html></root>"},
      {"text after the top-level element",
       "<xsl:template match=\"/\"><p>a</p>tail &amp; more</xsl:template>",
       "<p>a</p>\r\ntail &amp; more"},
      {"two top-level elements",
       "<xsl:template match=\"/\"><a/><b>x</b></xsl:template>",
       "<a/>\r\n<b>x</b>"},
      {"CDATA sections of the stylesheet are bare",
       "<xsl:output cdata-section-elements=\"p\"/>"
       "<xsl:template match=\"/\"><div><p>a&lt;b</p>c&lt;d</div></xsl:template>",
       "<div><p>a<b</p>c&lt;d</div>"},
      {"CDATA copied from the document stays escaped",
       "<xsl:template match=\"/\"><p><xsl:copy-of select=\"//note/node()\"/></p>"
       "</xsl:template>",
       "<p>&lt;b>bold&lt;/b></p>"},
      {"processing instructions are lost",
       "<xsl:template match=\"/\">"
       "<xsl:processing-instruction name=\"pi\">d</xsl:processing-instruction>"
       "<p><xsl:processing-instruction name=\"q\">e</xsl:processing-instruction>x</p>"
       "</xsl:template>",
       "<p>x</p>"},
  };
  for (const FilterCase& c : cases) {
    std::string errors, output;
    RunBody(c.body, nullptr, &errors, &output);
    EXPECT_EQ(errors, "") << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

// Result trees that the processor rarely builds, given to the filter as
// they are: "-" a CDATA section, "!" a comment, "?" a processing
// instruction, "#" a document type, "<" an element <e> holding the text
// "in" and a processing instruction, anything else a text.
xmlDoc* ResultTree(const std::vector<std::string>& nodes) {
  xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
  for (const std::string& n : nodes) {
    // Needs a non-empty string: substr(1) throws on an empty one.
    const std::string rest = n.substr(1);
    xmlNode* node = nullptr;
    switch (n[0]) {
      case '-':
        node = xmlNewCDataBlock(doc, BAD_CAST rest.c_str(),
                                static_cast<int>(rest.size()));
        break;
      case '!': node = xmlNewDocComment(doc, BAD_CAST rest.c_str()); break;
      case '?': node = xmlNewDocPI(doc, BAD_CAST "pi", BAD_CAST "d"); break;
      case '#':
        // xmlCreateIntSubset links the new document type into the document itself, so `continue`
        // skips the xmlAddChild below, which would link it a second time.
        xmlCreateIntSubset(doc, BAD_CAST "e", nullptr, BAD_CAST "e.dtd");
        continue;
      case '<':
        node = xmlNewDocNode(doc, nullptr, BAD_CAST "e", BAD_CAST "in");
        // Puts a processing instruction below the top level, so that PruneBelow has something to
        // drop.
        xmlAddChild(node, xmlNewDocPI(doc, BAD_CAST "pi", BAD_CAST "d"));
        break;
      // Uses the whole string, first character included, since plain text has no marker. The text
      // is taken literally: "t&" is stored as is and becomes t&amp; when written.
      default: node = xmlNewDocText(doc, BAD_CAST n.c_str()); break;
    }
    // xmlAddChild merges a text node into a preceding text node and frees the added one, so two
    // neighbouring text entries would give one node. The cast works because xmlDoc begins with the
    // same link fields as xmlNode.
    xmlAddChild(reinterpret_cast<xmlNode*>(doc), node);
  }
  return doc;
}

// Traced for {"t", "-<d>", "!c", "<", "u"}: the text creates the wrapper and sets text mode, the
// later nodes move into the wrapper, the element loses its inner instruction, and CollectText
// skips the comment, leaving t, <d>, in and u. For {"-<c>", "<", "-<d>"} the first CDATA is lost,
// as nothing had been output, while the second stays at top level and follows the element after CR
// LF.
TEST(QuickFilterTest, ReplaysResultTrees) {
  struct Case {
    std::vector<std::string> nodes;
    int32_t mode;
    std::string output;
  } cases[] = {
      {{}, TQuickFilter::kMarkupOutput, ""},
      {{"-<c>", "<", "-<d>"}, TQuickFilter::kMarkupOutput, "<e>in</e>\r\n<d>"},
      {{"#", "?", "<", "?", "t&"}, TQuickFilter::kMarkupOutput,
       "<e>in</e>\r\nt&amp;"},
      {{"!c", "-<d>", "?", "<"}, TQuickFilter::kMarkupOutput,
       "<root><!--c--><d><e>in</e></root>"},
      {{"t", "-<d>", "!c", "<", "u"}, TQuickFilter::kTextOutput, "t<d>inu"},
  };
  for (const Case& c : cases) {
    TQuickFilter filter;
    // The filter takes ownership of the tree and frees it when it goes out of scope at the end of
    // the iteration.
    filter.ReplayResult(ResultTree(c.nodes));
    std::u16string output = u"stale";
    filter.GetOutput(output);
    EXPECT_EQ(filter.OutputMode(), c.mode) << c.output;
    EXPECT_EQ(codepage::WideToUtf8(output), c.output);
  }
  TQuickFilter filter;
  // A null tree leaves markup mode and no result document; GetOutput must still clear the caller's
  // string.
  filter.ReplayResult(nullptr);
  std::u16string output = u"stale";
  filter.GetOutput(output);
  EXPECT_EQ(output, u"");
}

// Declares the parameters user, USER and p, a variable v, and shows them.
const char kParamsBody[] =
    "<xsl:param name=\"user\" select=\"'du'\"/>"
    "<xsl:param name=\"USER\" select=\"'dU'\"/>"
    "<xsl:param name=\"p\" select=\"'dp'\"/>"
    "<xsl:variable name=\"v\" select=\"'dv'\"/>"
    "<xsl:template match=\"/\">"
    "<r user=\"{$user}\" USER=\"{$USER}\" p=\"{$p}\" v=\"{$v}\"/>"
    "</xsl:template>";

struct ParamCase {
  const char* what;
  const char* lines;   // CR LF separated; nullptr: no list at all
  const char* output;
};

// The name as written in a line selects the stylesheet parameter, but its value is that of the
// first line whose name matches regardless of case. So "user=a, USER=b" sets both parameters to a,
// and "p=1, p=2, P=3" gives p the value 1. Values are passed as strings, not XPath: 1+1 is not
// evaluated, and a value may hold both kinds of quotes.
TEST_F(TransformTest, ParametersFirstMatchWinsAsStrings) {
  const ParamCase cases[] = {
      {"absent", nullptr, "<r user=\"du\" USER=\"dU\" p=\"dp\" v=\"dv\"/>"},
      {"empty", "", "<r user=\"du\" USER=\"dU\" p=\"dp\" v=\"dv\"/>"},
      {"user then USER", "user=a\r\nUSER=b\r\n",
       "<r user=\"a\" USER=\"a\" p=\"dp\" v=\"dv\"/>"},
      {"repeated name", "p=1\r\np=2\r\nP=3\r\n",
       "<r user=\"du\" USER=\"dU\" p=\"1\" v=\"dv\"/>"},
      {"both quotes, ampersand and less-than", "p=\"'&<1\r\n",
       "<r user=\"du\" USER=\"dU\" p=\"&#34;'&amp;&lt;1\" v=\"dv\"/>"},
      {"an XPath expression stays a string", "p=1+1\r\n",
       "<r user=\"du\" USER=\"dU\" p=\"1+1\" v=\"dv\"/>"},
      {"names libxslt refuses are skipped", "noequals\r\n=e\r\na:b=c\r\np=ok\r\n",
       "<r user=\"du\" USER=\"dU\" p=\"ok\" v=\"dv\"/>"},
      {"a variable keeps its value", "v=x\r\n",
       "<r user=\"du\" USER=\"dU\" p=\"dp\" v=\"dv\"/>"},
      {"code page text", "p=\xE9\x80\r\n",
       "<r user=\"du\" USER=\"dU\" p=\"&#233;&#8364;\" v=\"dv\"/>"},
  };
  const std::string path = WriteStylesheet("params.xsl", kParamsBody);
  for (const ParamCase& c : cases) {
    TStringList list;
    if (c.lines != nullptr) list.SetText(c.lines);
    std::string errors, output;
    // A null list and an empty list are separate cases; both must leave the stylesheet's defaults
    // in force.
    Run(path, c.lines != nullptr ? &list : nullptr, &errors, &output);
    EXPECT_EQ(errors, "") << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

// Runs one stylesheet file twice on the same dom_. In the second run user and p must be back at du
// and dp. It also shows that a line USER=b sets USER but not user, although value lookup ignores
// case.
TEST_F(TransformTest, SecondCallSeesNoParameterOfTheFirst) {
  const std::string path = WriteStylesheet("params.xsl", kParamsBody);
  TStringList first;
  first.SetText("user=a\r\np=1\r\n");
  TStringList second;
  second.SetText("USER=b\r\n");
  std::string errors, output;
  Run(path, &first, &errors, &output);
  EXPECT_EQ(output, "<r user=\"a\" USER=\"dU\" p=\"1\" v=\"dv\"/>");
  Run(path, &second, &errors, &output);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(output, "<r user=\"du\" USER=\"b\" p=\"dp\" v=\"dv\"/>");
}

// Whether "filter" is declared with a select expression, with content or as a parameter, the
// filter's name replaces its value, and it also wins over a request parameter called filter.
TEST_F(TransformTest, FilterVariableReadsQuick) {
  const char* bodies[] = {
      "<xsl:variable name=\"filter\" select=\"'mine'\"/>",
      "<xsl:variable name=\"filter\">mine<b/></xsl:variable>",
      "<xsl:param name=\"filter\" select=\"'mine'\"/>",
  };
  TStringList params;
  params.SetText("filter=request\r\n");
  for (const char* body : bodies) {
    std::string errors, output;
    RunBody(std::string(body) +
                "<xsl:template match=\"/\"><f><xsl:value-of select=\"$filter\"/>"
                "</f></xsl:template>",
            &params, &errors, &output);
    EXPECT_EQ(errors, "") << body;
    EXPECT_EQ(output, "<f>Quick</f>") << body;
  }
}

TEST_F(TransformTest, ImportsAndDocumentsAreReadLocally) {
  // The import sits in a folder whose name holds a blank; document() reads
  // relative to the importing stylesheet and normalises white space.
  ASSERT_EQ(mkdir((dir_ + "/lib dir").c_str(), 0700), 0);
  WriteStylesheet("lib dir/common.xsl",
                  "<xsl:param name=\"ip\" select=\"'d'\"/>"
                  "<xsl:variable name=\"filter\" select=\"'mine'\"/>"
                  "<xsl:template name=\"show\"><i ip=\"{$ip}\" f=\"{$filter}\">"
                  "<xsl:value-of select=\"document('side.xml')/s\"/></i>"
                  "</xsl:template>");
  // The runs of blanks are there to be normalised: the expected output holds "two words".
  WriteFile("lib dir/side.xml", "<s>  two   words  </s>");
  TStringList params;
  params.SetText("ip=given\r\n");
  std::string errors, output;
  // The %20 in the href has to be decoded to find the folder "lib dir". The request parameter and
  // the filter name must both reach declarations that exist in the imported stylesheet alone.
  RunBody("<xsl:import href=\"lib%20dir/common.xsl\"/>"
          "<xsl:template match=\"/\"><xsl:call-template name=\"show\"/>"
          "</xsl:template>",
          &params, &errors, &output);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(output, "<i ip=\"given\" f=\"Quick\">two words</i>");
}

TEST_F(TransformTest, ProcessorErrorsComeBackAsLines) {
  std::string errors, output;
  RunBody("<xsl:template match=\"/\"><r>"
          "<xsl:message>first</xsl:message>"
          "<xsl:message terminate=\"yes\">Stop here</xsl:message>"
          "</r></xsl:template>",
          nullptr, &errors, &output);
  // Messages come back in the order issued, one CR LF after each. Terminating discards the output,
  // even though <r> had already been started.
  EXPECT_EQ(errors, "first\r\nStop here\r\n");
  EXPECT_EQ(output, "");

  const std::string path = WriteStylesheet(
      "undeclared.xsl",
      "\n<xsl:template match=\"/\">\n<r><xsl:value-of select=\"$nope\"/></r>\n"
      "</xsl:template>");
  TStringList params;
  params.SetText("nope=given\r\n");  // a parameter declares no variable
  Run(path, &params, &errors, &output);
  EXPECT_EQ(errors, "runtime error: file " + path + " line 4 element value-of\r\n"
                    "Variable 'nope' has not been declared.\r\n"
                    "Undefined variable\r\n"
                    "runtime error: file " + path + " line 4 element value-of\r\n"
                    "XPath evaluation returned no result.\r\n");
  EXPECT_EQ(output, "");
}

TEST_F(TransformTest, StylesheetThatCannotBeCompiled) {
  std::string errors, output;
  // Written without the usual start and end, because the mismatched tags must fail in the XML
  // parser, before any stylesheet is compiled.
  const std::string bad = WriteFile("bad.xsl", "<xsl:stylesheet><a></b>");
  Run(bad, nullptr, &errors, &output);
  // The column and the message after it are left unchecked; file, line and layout are what the
  // test fixes.
  const std::string prefix = "File: " + bad + ". Line: 1 Col: ";
  EXPECT_EQ(errors.substr(0, prefix.size()), prefix) << errors;
  // The first CR LF must also be the end of the string, which means exactly one error line.
  EXPECT_EQ(errors.find("\r\n"), errors.size() - 2) << errors;
  EXPECT_EQ(output, "");

  // Well-formed XML with a broken XPath expression, so the failure comes from compiling the
  // stylesheet and is reported in the processor's own format instead of the File/Line/Col one.
  const std::string path = WriteStylesheet(
      "compile.xsl", "<xsl:template match=\"/\"><xsl:value-of select=\"1 div\"/>"
                     "</xsl:template>");
  Run(path, nullptr, &errors, &output);
  EXPECT_EQ(errors, "Invalid expression\r\n"
                    "compilation error: file " + path + " line 2 element value-of\r\n"
                    "xsl:value-of : could not compile select expression '1 div'\r\n");
  EXPECT_EQ(output, "");
}

TEST_F(TransformTest, StylesheetsMayNotWriteOrUseTheNetwork) {
  std::string errors, output;
  // Lies in the test's own directory, where the fixture can write, so a missing file cannot be put
  // down to permissions.
  const std::string target = dir_ + "/written.txt";
  RunBody("<xsl:template match=\"/\"><xsl:document href=\"" + target +
              "\" method=\"text\">x</xsl:document><p/></xsl:template>",
          nullptr, &errors, &output);
  EXPECT_NE(errors, "");
  EXPECT_EQ(output, "");
  struct stat info;
  EXPECT_NE(stat(target.c_str(), &info), 0);

  // A listener on the loopback interface that must see no connection.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is still zero here, which lets the system pick a free one; getsockname reads back the
  // number for the URL.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.xml";
  RunBody("<xsl:import href=\"" + url + "\"/>"
          "<xsl:template match=\"/\"><p/></xsl:template>",
          nullptr, &errors, &output);
  EXPECT_NE(errors, "");
  // Neither errors nor output is checked for document(); what counts is that no connection was
  // made.
  RunBody("<xsl:template match=\"/\"><p>"
          "<xsl:value-of select=\"count(document('" + url + "'))\"/>"
          "</p></xsl:template>",
          nullptr, &errors, &output);
  // One check covers both runs: the kernel queues a completed connection on a listening socket
  // until it is accepted, so an earlier attempt would still show up here.
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
  close(listener);
}

// Binary, so that CR LF compares byte for byte. A file that cannot be opened gives an empty
// string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every page of the site strips white space; rendering one must not take the
// white-space-only texts out of the document: neither text kept by
// xml:space="preserve" nor the empty text that SetText('') leaves.
TEST_F(TransformTest, SitePageLeavesTheDocumentAsItWas) {
  WriteFile("entry.xml",
            "<xBase><vCard xml:space=\"preserve\"><N>Roe</N> <NOTE>   </NOTE>"
            "<OWNER>alice</OWNER></vCard><vCard><FN>Ann</FN><OWNER>alice</OWNER></vCard></xBase>");
  ASSERT_EQ(dom_.LoadFromFile(dir_ + "/entry.xml"), 0);
  // Picks the second vCard, as the first has no FN. AddChild then moves the cursor to the new
  // TITLE, so SetText acts on that element.
  ASSERT_TRUE(dom_.SelectFirst(u"/xBase/vCard[FN]"));
  ASSERT_TRUE(dom_.AddChild("TITLE"));
  ASSERT_TRUE(dom_.SetText(""));
  // The empty text node is visible in the saved form as <TITLE></TITLE>. The vCard with
  // xml:space="preserve" stays on one line while the other is indented.
  const char kSaved[] =
      "<xBase>\r\n"
      "  <vCard xml:space=\"preserve\"><N>Roe</N> <NOTE>   </NOTE><OWNER>alice</OWNER></vCard>\r\n"
      "  <vCard>\r\n    <FN>Ann</FN>\r\n    <OWNER>alice</OWNER>\r\n    <TITLE></TITLE>\r\n"
      "  </vCard>\r\n"
      "</xBase>";
  ASSERT_EQ(dom_.SaveToFile(dir_ + "/before.xml"), 0);
  // Fixes the saved form before rendering, so that a difference in after.xml can come from the
  // transformation alone.
  ASSERT_EQ(ReadBytes(dir_ + "/before.xml"), kSaved);

  TStringList params;
  params.SetText("USER=alice\r\nNAME=Alice\r\nVERSION=Veltrin V1.0.1\r\n");
  std::string errors, output;
  Run(VELTRIN_SOURCE_DIR "/site/veltrin/index.htm.xsl", &params, &errors, &output);
  EXPECT_EQ(errors, "");
  // Makes sure the page really rendered the entry; an empty rendering could leave the document
  // untouched and prove nothing.
  EXPECT_NE(output.find("Ann"), std::string::npos) << output;

  ASSERT_EQ(dom_.SaveToFile(dir_ + "/after.xml"), 0);
  EXPECT_EQ(ReadBytes(dir_ + "/after.xml"), kSaved);
}

// libxslt numbers the source's elements for document order, and libxml2
// then orders a text node that follows an element before that element's
// children; a page render must leave the document ordering as it did, also
// when the transformation fails.
TEST_F(TransformTest, RenderLeavesDocumentOrderAlone) {
  WriteFile("order.xml", "<r><d><z/></d>tail<e><y/></e>end</r>");
  ASSERT_EQ(dom_.LoadFromFile(dir_ + "/order.xml"), 0);
  // In document order the text "end" follows y, and z precedes "tail". With leftover numbering
  // "end" would sort before y, so the second case would yield y, and "tail" would sort before z,
  // so the last would yield "tail". The first case selects no text and serves as a control.
  struct Case {
    const char16_t* xpath;
    const char* last;  // name or text of the last node selected
  } cases[] = {
      {u"(node() | //y)[last()]", "y"},  // node() of the document node: r alone
      {u"(/r/node() | //y)[last()]", "end"},
      {u"(//node() | //y)[last()]", "end"},
      {u"(/r/text() | //z)[1]", "z"},
  };
  // Returns the content of a text node and the name of another node, copied into a string. An
  // empty selection gives "", which matches no case.
  auto last = [&](const char16_t* xpath) -> std::string {
    std::vector<TXpNode> nodes = dom_.SelectAll(xpath);
    if (nodes.empty()) return "";
    const TXpNode node = nodes.back();
    return reinterpret_cast<const char*>(node->type == XML_TEXT_NODE ? node->content : node->name);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last(c.xpath), c.last) << codepage::WideToUtf8(c.xpath) << " before";
  }
  // The first body walks the whole tree and completes; the second stops midway, so that restoring
  // the document is also tested on the failure path.
  const std::string bodies[] = {
      "<xsl:template match=\"/\"><p><xsl:value-of select=\"count(//node())\"/></p></xsl:template>",
      "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>",
  };
  for (const std::string& body : bodies) {
    std::string errors, output;
    RunBody(body, nullptr, &errors, &output);
    for (const Case& c : cases) {
      EXPECT_EQ(last(c.xpath), c.last) << codepage::WideToUtf8(c.xpath) << " after " << body;
    }
  }
}

// The transformation itself still sees the stripped tree, and a cursor on a
// white-space-only text stays on a live node (AddressSanitizer would report
// a read of freed memory otherwise).
TEST_F(TransformTest, StripSpaceActsOnTheTransformationOnly) {
  // Holds three text nodes: "Roe", the blank between the elements and the blanks in NOTE.
  // Stripping everything leaves 1, preserving NOTE leaves 2 and no declaration leaves 3. The
  // xml:space attribute does not hold the stripping back.
  WriteFile("e.xml", "<e xml:space=\"preserve\"><N>Roe</N> <NOTE>   </NOTE></e>");
  ASSERT_EQ(dom_.LoadFromFile(dir_ + "/e.xml"), 0);
  // Puts the cursor on a node that the first two cases strip from the transformation's view.
  ASSERT_TRUE(dom_.SelectFirst(u"/e/NOTE/text()"));
  const TXpNode blank = dom_.GetCursor();
  const std::string count =
      "<xsl:template match=\"/\"><r><xsl:value-of select=\"count(//text())\"/></r>"
      "</xsl:template>";
  struct Case {
    const char* declarations;
    const char* output;
  } cases[] = {
      {"<xsl:strip-space elements=\"*\"/>", "<r>1</r>"},
      {"<xsl:strip-space elements=\"*\"/><xsl:preserve-space elements=\"NOTE\"/>", "<r>2</r>"},
      {"", "<r>3</r>"},
  };
  for (const Case& c : cases) {
    std::string errors, output;
    RunBody(std::string(c.declarations) + count, nullptr, &errors, &output);
    EXPECT_EQ(errors, "") << c.declarations;
    EXPECT_EQ(output, c.output) << c.declarations;
    // Compares node pointers, so a removed and recreated text would not pass as the same one.
    EXPECT_EQ(dom_.GetCursor(), blank) << c.declarations;
    std::string text = "stale";
    dom_.GetText(text);  // a text node has no text children
    EXPECT_EQ(text, "") << c.declarations;
    ASSERT_TRUE(dom_.GoUp()) << c.declarations;
    dom_.GetText(text);
    EXPECT_EQ(text, "   ") << c.declarations;
    // GoUp left the cursor on NOTE; this puts it back on the blank text, where the next iteration
    // expects it.
    ASSERT_TRUE(dom_.SelectFirst(u"/e/NOTE/text()"));
    EXPECT_EQ(dom_.GetCursor(), blank) << c.declarations;
  }
  ASSERT_EQ(dom_.SaveToFile(dir_ + "/e-saved.xml"), 0);
  EXPECT_EQ(ReadBytes(dir_ + "/e-saved.xml"),
            "<e xml:space=\"preserve\"><N>Roe</N> <NOTE>   </NOTE></e>");
}

// A character beyond U+FFFF reaches markup output as one reference and text
// output as one character (a UTF-16 surrogate pair).
TEST_F(TransformTest, CharacterBeyondUffffInOutput) {
  // The attribute spells the character as two surrogate references, the element as one. The pair
  // must be combined on loading: 55357 is 0xD83D and 56832 is 0xDE00, so 0x3D * 0x400 + 0x200 +
  // 0x10000 = 0x1F600, which is 128512.
  WriteFile("smile.xml", "<a b='&#55357;&#56832;'>&#128512;</a>");
  ASSERT_EQ(dom_.LoadFromFile(dir_ + "/smile.xml"), 0);
  std::string errors, output;
  RunBody("<xsl:template match=\"/\"><p t=\"{a/@b}\"><xsl:value-of select=\"a\"/></p>"
          "</xsl:template>",
          nullptr, &errors, &output);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(output, "<p t=\"&#128512;\">&#128512;</p>");
  std::u16string wide;
  // Calls Transform directly to compare UTF-16 units without the detour through UTF-8. The
  // value-of stands at top level, so the result is text and the character is not written as a
  // reference.
  dom_.Transform(WriteStylesheet("text.xsl", "<xsl:template match=\"/\">"
                                             "<xsl:value-of select=\"a\"/></xsl:template>"),
                 nullptr, errors, wide);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(wide, u"\U0001F600");
}

// A stylesheet that cannot be opened raises an exception, unlike one that cannot be parsed or
// compiled, which comes back as error lines.
TEST_F(TransformTest, MissingStylesheetRaises) {
  std::string errors = "stale";
  std::u16string output = u"stale";
  const std::string path = dir_ + "/missing.xsl";
  try {
    dom_.Transform(path, nullptr, errors, output);
    FAIL() << "no exception";
  } catch (const EQuickDomError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
  }
  // Both arguments must be empty even though the call threw, so Transform has to clear them before
  // it tries to open the file.
  EXPECT_EQ(errors, "");
  EXPECT_EQ(output, u"");
}

}  // namespace
