// Fuzz target: the vCard upload feed over arbitrary bytes.
//
// The service's VCardTextToXml takes one card off the text per call; the
// upload repeats it until no text is left. Beside it runs the plain form of
// the same step, which the service's feed is a faster version of: the text
// goes into a line list (line ends CR LF, lone CR or lone LF; zero bytes are
// dropped), ConvertFirstCard takes the first card out of it, and the
// lines that are left, each followed by CR LF, are the next round's text.
//
// Checked on every call: both give the same entry and the same rest; in the
// plain form the list shrinks and the lines after the card are the input's
// last lines unchanged; an entry is either empty (no card) or a whole
// "<vCard>...</vCard>" element that holds only characters an XML document
// can hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/string_list.h"
#include "service/record_ids.h"
#include "vcard/vCard2XML.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "vcard_fuzz: %s\n", what);
  std::abort();
}

bool EndsWith(const std::u16string& text, const std::u16string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// False when `text` holds a control below 0x20 other than TAB, LF and CR,
// U+FFFE, U+FFFF or a surrogate that is not part of a pair.
bool HoldsOnlyXmlCharacters(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
    if (c == 0xFFFE || c == 0xFFFF || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// One round of the plain feed: returns the entry and leaves the rest in
// `text`.
std::u16string PlainFeedOneCard(std::string& text) {
  std::u16string xml;
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  TStringList lines;
  lines.SetText(text);
  const std::vector<std::string> before = lines.Lines();

  TvCard2XML converter;
  converter.ConvertFirstCard(lines, xml);

  const std::vector<std::string>& after = lines.Lines();
  if (!before.empty() && after.size() >= before.size()) Fail("the line list did not shrink");
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[before.size() - after.size() + i]) Fail("a line after the card changed");
  }
  if (!xml.empty() && (xml.compare(0, 7, u"<vCard>") != 0 || !EndsWith(xml, u"</vCard>"))) {
    Fail("an entry is not a vCard element");
  }
  if (!HoldsOnlyXmlCharacters(xml)) Fail("an entry holds a character XML cannot hold");
  text = lines.Text();
  return xml;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string plain = text;
  while (!text.empty()) {
    std::u16string xml;
    VCardTextToXml(text, xml);
    std::u16string plain_xml = PlainFeedOneCard(plain);
    if (xml != plain_xml) Fail("VCardTextToXml gave another entry than the plain feed");
    if (text != plain) Fail("VCardTextToXml left another rest than the plain feed");
  }
  return 0;
}
