// Fuzz target: XPath selection over a fixed document.
//
// Input: one or two expressions separated by a line feed, as UTF-8 (other
// bytes stand for the code unit of their own value). The first expression is
// walked with SelectFirst and SelectNext to its last match; then the second
// one continues from where the first walk left the cursor, which need not be
// among its matches, and is walked to its end as well.
//
// Checked: a failed selection leaves the cursor where it was, and a walk ends
// (the document has far fewer nodes than the step limit, so a walk that goes
// on longer is going round in a circle); under an XPath budget the first
// expression selects the same nodes as without one, unless it is refused as
// too costly. When the record commands accept the first expression
// (CheckRecordXPath), it never runs out of that budget, and its matches are
// elements that all stand at the same depth, so that removing one match
// never removes another.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/codepage.h"
#include "service/record_xpath.h"
#include "xmldoc/quickdom.h"

namespace {

// Every kind of node the reader keeps: the declaration, comments and
// processing instructions around the document element, attributes,
// namespaces, preserved white space, CDATA, references, repeated names at
// several depths and text that is not ASCII.
constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<!-- address book -->\r\n"
    "<?veltrin mode=\"fuzz\"?>\r\n"
    "<book xmlns:v=\"urn:veltrin\" owner=\"anne\" count=\"3\">\r\n"
    "  <vCard ID=\"1\">\r\n"
    "    <ID>36526500000000</ID>\r\n"
    "    <N><FAMILY>M\xFCller</FAMILY><GIVEN>Anne</GIVEN></N>\r\n"
    "    <TEL TYPE=\"HOME\">+41 1 234</TEL>\r\n"
    "    <TEL TYPE=\"WORK\" v:pref=\"1\">+41 9 876</TEL>\r\n"
    "    <NOTE xml:space=\"preserve\">  two  blanks  </NOTE>\r\n"
    "  </vCard>\r\n"
    "  <vCard ID=\"2\">\r\n"
    "    <ID>36526500000001</ID>\r\n"
    "    <EMAIL>b&amp;c@example.org</EMAIL>\r\n"
    "    <NOTE><![CDATA[<not a tag>]]></NOTE>\r\n"
    "    <!-- inner comment -->\r\n"
    "    <?inner data?>\r\n"
    "    <v:extra v:kind=\"x\">&#169; &#x20AC;</v:extra>\r\n"
    "  </vCard>\r\n"
    "  <vCard ID=\"3\"/>\r\n"
    "  <empty></empty>\r\n"
    "  <mixed>one<b>two</b>three<b/>four</mixed>\r\n"
    "</book>\r\n"
    "<!-- trailer -->\r\n";

// More steps than the document has nodes, attributes and namespaces.
constexpr int kStepLimit = 1000;

TQuickDom* Dom() {
  static std::unique_ptr<TQuickDom> dom;
  if (!dom) {
    std::string path = fuzz_util::ScratchPath("fixed.xml");
    fuzz_util::WriteFileOrDie(path, kDocument);
    dom = std::make_unique<TQuickDom>();
    if (dom->LoadFromFile(path) != 0) {
      std::fprintf(stderr, "xpath_fuzz: the fixed document does not load\n");
      std::abort();
    }
  }
  return dom.get();
}

void Walk(TQuickDom* dom, const std::u16string& xpath, bool first) {
  for (int step = 0; step < kStepLimit; ++step) {
    TXpNode before = dom->GetCursor();
    bool found = (first && step == 0) ? dom->SelectFirst(xpath) : dom->SelectNext(xpath);
    if (!found) {
      if (dom->GetCursor() != before) {
        std::fprintf(stderr, "xpath_fuzz: a failed selection moved the cursor\n");
        std::abort();
      }
      return;
    }
  }
  std::fprintf(stderr, "xpath_fuzz: SelectNext walk did not end\n");
  std::abort();
}

// Steps enough for anything the fixed document makes sensible.
constexpr uint64_t kBudget = 10'000'000;

void CheckAccepted(const std::vector<TXpNode>& matches) {
  int depth = -1;
  for (const xmlNode* node : matches) {
    if (node->type != XML_ELEMENT_NODE) {
      std::fprintf(stderr, "xpath_fuzz: an accepted expression selected a node that is no element\n");
      std::abort();
    }
    int d = 0;
    for (const xmlNode* up = node->parent; up != nullptr; up = up->parent) ++d;
    if (depth >= 0 && d != depth) {
      std::fprintf(stderr, "xpath_fuzz: an accepted expression selected nodes at two depths\n");
      std::abort();
    }
    depth = d;
  }
}

void CompareBudgeted(TQuickDom* dom, const std::u16string& xpath) {
  const std::vector<TXpNode> plain = dom->SelectAll(xpath);
  const std::string ansi = codepage::WideToAnsi(xpath);
  const bool accepted = codepage::AnsiToWide(ansi) == xpath && CheckRecordXPath(ansi).Accepted();
  std::vector<TXpNode> budgeted;
  dom->SetXPathBudget(kBudget);
  try {
    budgeted = dom->SelectAll(xpath);
  } catch (const EXPathTooCostly&) {
    dom->SetXPathBudget(0);
    if (accepted) {
      std::fprintf(stderr, "xpath_fuzz: an accepted expression ran out of the budget\n");
      std::abort();
    }
    return;
  }
  dom->SetXPathBudget(0);
  if (budgeted != plain) {
    std::fprintf(stderr, "xpath_fuzz: the budgeted selection differs\n");
    std::abort();
  }
  if (accepted) CheckAccepted(plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Dom();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t newline = bytes.find('\n');
  TQuickDom* dom = Dom();
  dom->SetCursor(nullptr);
  const std::u16string first = fuzz_util::WideFromBytes(bytes.substr(0, newline));
  Walk(dom, first, true);
  CompareBudgeted(dom, first);
  if (newline != std::string_view::npos) {
    Walk(dom, fuzz_util::WideFromBytes(bytes.substr(newline + 1)), false);
  }
  return 0;
}
