/*
 * Checks how vCard text becomes XML entries: which lines form a card, how properties are written,
 * how bytes become characters, and what the string helpers return. The card tests hand a list of
 * lines to ConvertFirstCard, which cuts the first card and the lines before it out of the list and
 * puts the entry in a UTF-16 string; what stays in the list is the input of the next call. The
 * property tables get there through RunCases and ConvertCard, with a new converter for each row.
 * Sample files are converted in a loop until their list is empty. The last group calls the helpers
 * directly.
 */
#include "vcard/vCard2XML.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

using vcard2xml::FetchToken;
using vcard2xml::FetchTokenWith;
using vcard2xml::LeadByteTable;

// Uses one Add per element instead of SetText on joined text, so the test itself decides what a
// line is, for example "" for an empty line or a line that still ends in CR.
TStringList ListOf(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

// Returns the lines as a vector, which gtest can compare with an expected list and print element
// by element on failure.
std::vector<std::string> LinesOf(const TStringList& list) { return list.Lines(); }

// The entry as UTF-8, so that failures print readably.
std::string Utf8(const std::u16string& text) { return codepage::WideToUtf8(text); }

// Converts one card made of BEGIN, `body` and END; returns the entry as UTF-8.
std::string ConvertCard(const std::vector<std::string>& body) {
  // The bounds are added here so that a body can hold whatever may stand between them: folded
  // lines, empty lines or a VERSION line, which changes how the later values are read.
  std::vector<std::string> lines = {"BEGIN:VCARD"};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("END:VCARD");
  TStringList list = ListOf(lines);
  std::u16string xml;
  TvCard2XML converter;
  converter.ConvertFirstCard(list, xml);
  // The END line is the last line, so anything left over means that the card ended too early, as a
  // bare BEGIN line in the body would cause. The check is not fatal: the entry is still returned
  // and compared by the caller, whose message names the failing case.
  EXPECT_TRUE(list.Empty());
  return Utf8(xml);
}

// ---- Card extraction --------------------------------------------------------

TEST(ConvertFirstCardTest, NoCardEmptiesTheLines) {
  // Two ways to have no card: no lines at all, and lines among which an END line stands without a
  // BEGIN line before it.
  const std::vector<std::vector<std::string>> inputs = {
      {},
      {"END:VCARD", "FN:x", ""},
  };
  for (const auto& input : inputs) {
    TStringList lines = ListOf(input);
    // The string starts filled so that the test can tell "set to empty" from "not touched".
    std::u16string xml = u"old";
    TvCard2XML converter;
    converter.ConvertFirstCard(lines, xml);
    EXPECT_EQ(xml, u"");
    EXPECT_TRUE(lines.Empty());
  }
}

// Letter case, blanks and control characters around the line, a byte-order mark and one group name
// do not keep a line from opening a card. A blank inside it, further text behind it, an empty
// group name or two group names do.
TEST(ConvertFirstCardTest, WhichLinesOpenACard) {
  struct Case {
    const char* begin;
    bool opens;
  };
  // The literals are split after a hex escape because such an escape takes in every hex digit that
  // follows: "\x1FBEGIN" would read B and E as part of the number.
  const Case cases[] = {
      {"BEGIN:VCARD", true},
      {"begin:vCard", true},
      {"  BEGIN:VCARD\t ", true},
      {"\x01\x1F" "BEGIN:VCARD\r", true},
      {"BEGIN: VCARD", false},
      {"BEGIN:VCARDS", false},
      {"BEGIN:VCARD x", false},
      {"\xEF\xBB\xBF" "BEGIN:VCARD", true},
      {"home.BEGIN:VCARD", true},
      {"ITEM-1.begin:vcard", true},
      {".BEGIN:VCARD", false},
      {"a.b.BEGIN:VCARD", false},
  };
  for (const Case& c : cases) {
    TStringList lines = ListOf({c.begin, "FN:A", "END:VCARD"});
    std::u16string xml;
    TvCard2XML converter;
    converter.ConvertFirstCard(lines, xml);
    // When the first line opens no card, "FN:A" and "END:VCARD" are just lines outside a card, so
    // the entry is empty.
    EXPECT_EQ(Utf8(xml), c.opens ? "<vCard><FN>A</FN></vCard>" : "") << c.begin;
    // Holds for both outcomes: an opened card takes its lines up to END, and a search that finds
    // no card clears the list.
    EXPECT_TRUE(lines.Empty()) << c.begin;
  }
}

// A call takes the lines before the card, the card and its END line. Of the ten lines the first
// call removes four and leaves six; the second removes "between" and the three lines of the second
// card and leaves two; the third finds no card and clears the rest.
TEST(ConvertFirstCardTest, TwoCardsWithLinesAround) {
  TStringList lines = ListOf({"junk", "BEGIN:VCARD", "FN:One", "end:vcard", "between",
                              "BEGIN:VCARD", "FN:Two", "END:VCARD", "trailer", ""});
  TvCard2XML converter;  // one converter serves the calls in turn
  // The same string serves the three calls, so an entry that was appended instead of replaced
  // would show up in the second check.
  std::u16string xml;

  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>One</FN></vCard>");
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"between", "BEGIN:VCARD", "FN:Two",
                                                       "END:VCARD", "trailer", ""}));

  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>Two</FN></vCard>");
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"trailer", ""}));

  // A rest without a card gives an empty entry and an empty list. ConvertFile depends on both: the
  // list ends its loop, and the empty entry is skipped.
  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(xml, u"");
  EXPECT_TRUE(lines.Empty());
}

// The end of the list closes the card as an END line would. "x" stands before BEGIN and is lost,
// the empty line adds nothing, and TEL after it still belongs to the card.
TEST(ConvertFirstCardTest, CardWithoutEndTakesAllLines) {
  TStringList lines = ListOf({"x", "BEGIN:VCARD", "FN:A", "", "TEL:1"});
  std::u16string xml;
  TvCard2XML().ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>A</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>");
  EXPECT_TRUE(lines.Empty());
}

// Finding the end of a card means telling an embedded BEGIN from one that starts the next card. In
// the case with the quoted parameter, a split at the first ":" would give AGENT the value `b":`;
// it would no longer count as blank, and the BEGIN below it would wrongly end the outer card.
TEST(ConvertFirstCardTest, CardBounds) {
  // An embedded AGENT card is passed over whole; a BEGIN line that no AGENT
  // line opens ends the open card, which lacked its END line.
  struct Case {
    // Printed on failure, since the line lists are too long to tell the cases apart.
    const char* name;
    std::vector<std::string> lines;
    const char* xml;
    // What the call must leave in the list. A BEGIN line that ended the card is the first of these
    // lines, because the next call needs it to find the next card.
    std::vector<std::string> rest;
  };
  // In "agent card without its END line" the AGENT line opens the card of FN:B, and the only END
  // before the next BEGIN closes that one. The BEGIN of FN:C is then opened by no AGENT line, so
  // it ends the card of FN:A and stays with its two lines. In the last case the value ends in "=",
  // which would normally join the next line, but a BEGIN line is a bound and is not joined.
  const Case cases[] = {
      {"agent card",
       {"BEGIN:VCARD", "VERSION:2.1", "N:Doe;Jane", "AGENT:", "BEGIN:VCARD", "VERSION:2.1",
        "N:Friday;Fred", "TEL;WORK:+1 555 0100", "END:VCARD", "TEL;HOME:+1 555 0199",
        "EMAIL:jane@x.example", "NOTE:boss", "END:VCARD", "tail"},
       "<vCard><VERSION>2.1</VERSION><N><FAMILY>Doe</FAMILY><GIVEN>Jane</GIVEN></N>"
       "<TEL><NUMBER>+1 555 0199</NUMBER><HOME/><VOICE/></TEL>"
       "<EMAIL><USERID>jane@x.example</USERID></EMAIL><NOTE>boss</NOTE></vCard>",
       {"tail"}},
      {"grouped agent with parameters, a blank value and empty lines, nested",
       {"BEGIN:VCARD", "FN:A", "item1.agent;TYPE=x: 	", "", "BEGIN:VCARD", "FN:B", "AGENT:",
        "begin:vcard", "FN:C", "END:VCARD", "", "FN:B2", "END:VCARD", "TEL:1", "END:VCARD"},
       "<vCard><FN>A</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>", {}},
      {"agent with a quoted parameter that holds \":\"",
       {"BEGIN:VCARD", "FN:A", "AGENT;X-NOTE=\"a:b\":", "BEGIN:VCARD", "FN:B", "END:VCARD",
        "TEL:1", "END:VCARD"},
       "<vCard><FN>A</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>", {}},
      {"agent value on its own line is no embedded card",
       {"BEGIN:VCARD", "FN:A", "AGENT:BEGIN:VCARD\\nFN:B\\nEND:VCARD", "BEGIN:VCARD", "FN:C",
        "END:VCARD"},
       "<vCard><FN>A</FN></vCard>", {"BEGIN:VCARD", "FN:C", "END:VCARD"}},
      {"agent card without its END line",
       {"BEGIN:VCARD", "FN:A", "AGENT:", "BEGIN:VCARD", "FN:B", "END:VCARD", "BEGIN:VCARD",
        "FN:C", "END:VCARD"},
       "<vCard><FN>A</FN></vCard>", {"BEGIN:VCARD", "FN:C", "END:VCARD"}},
      {"missing END line",
       {"BEGIN:VCARD", "FN:Ann", "TEL:1", "", "home.Begin:VCard", "FN:Bob", "END:VCARD"},
       "<vCard><FN>Ann</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>",
       {"home.Begin:VCard", "FN:Bob", "END:VCARD"}},
      {"missing END line after an encoded line that goes on",
       {"BEGIN:VCARD", "NOTE;QUOTED-PRINTABLE:a=", "BEGIN:VCARD", "FN:Bob"},
       "<vCard><NOTE>a</NOTE></vCard>", {"BEGIN:VCARD", "FN:Bob"}},
  };
  for (const Case& c : cases) {
    TStringList lines = ListOf(c.lines);
    std::u16string xml;
    TvCard2XML().ConvertFirstCard(lines, xml);
    EXPECT_EQ(Utf8(xml), c.xml) << c.name;
    EXPECT_EQ(LinesOf(lines), c.rest) << c.name;
  }
}

// A card without properties still gives the outer element, which keeps it apart from "no card",
// where the entry is the empty string.
TEST(ConvertFirstCardTest, BeginAndEndOnly) {
  EXPECT_EQ(ConvertCard({}), "<vCard></vCard>");
}

// In the first check "b" holds no ":" and so continues the value after a CR LF; the three blanks
// are folded text, lose one and put two behind "b"; "c" then continues after another CR LF. The
// line breaks in the result are what brings in xml:space.
TEST(ConvertFirstCardTest, EmptyLinesAreDropped) {
  // The empty line does not stop the encoded value's continuation; a line of
  // blanks is a folded line and loses one blank.
  EXPECT_EQ(ConvertCard({"NOTE;ENCODING=QUOTED-PRINTABLE:a", "", "b", "   ", "c"}),
            "<vCard><NOTE xml:space=\"preserve\">a\r\nb  \r\nc</NOTE></vCard>");
  // Folding reaches across the empty line as well: " two" loses its one blank and joins "one"
  // directly, so no blank remains between the words.
  EXPECT_EQ(ConvertCard({"NOTE:one", "", " two"}), "<vCard><NOTE>onetwo</NOTE></vCard>");
}

// One group name before END is passed over just as it is before BEGIN. The second call then starts
// at the plain BEGIN line and uses up the list.
TEST(ConvertFirstCardTest, GroupedEndLineEndsTheCard) {
  TStringList lines = ListOf({"home.BEGIN:VCARD", "FN:A", "home.END:VCARD", "BEGIN:VCARD",
                              "FN:B", "END:VCARD"});
  std::u16string xml;
  TvCard2XML converter;
  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>A</FN></vCard>");
  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>B</FN></vCard>");
  EXPECT_TRUE(lines.Empty());
}

// ---- Properties -------------------------------------------------------------

struct PropertyCase {
  // Physical lines, not properties: a folded or continued value takes up several elements.
  std::vector<std::string> body;
  const char* expected;  // the entry between <vCard> and </vCard>
};

// Puts "|" behind every line so that a failure message shows where the lines broke: {"NOTE:one", "
// two"} prints as "NOTE:one| two|".
std::string Describe(const std::vector<std::string>& body) {
  std::string text;
  for (const std::string& line : body) text += line + "|";
  return text;
}

// Compares the whole entry, so a row whose property must be ignored expects "". A failing row does
// not stop the rows after it, and since ConvertCard makes a new converter each time, a VERSION
// line in one row cannot affect the next.
void RunCases(const std::vector<PropertyCase>& cases) {
  for (const PropertyCase& c : cases) {
    EXPECT_EQ(ConvertCard(c.body), std::string("<vCard>") + c.expected + "</vCard>")
        << Describe(c.body);
  }
}

// N has five fields by position; the sixth and seventh are dropped and empty ones get no element,
// yet N itself is written even when nothing is left. ORG likewise keeps an empty ORGNAME. NICKNAME
// differs: it writes one element per non-empty item, so ",," writes nothing.
TEST(CardToXmlTest, StructuredNames) {
  // ORG units split at "," and not at ";": "firm;sales;east" has the one unit "sales;east", while
  // "firm;sales,,east" has two. A plain GEO splits at ";", so "1.5,2.5" goes into LAT whole. Only
  // behind "geo:" does "," separate the numbers: "-46.9,7.4,500;u=10" gives -46.9 and 7.4. Without
  // its colon, "geo" is an ordinary latitude.
  RunCases({
      {{"N:Doe;John;Q;Dr.;Jr.;six;seven"},
       "<N><FAMILY>Doe</FAMILY><GIVEN>John</GIVEN><MIDDLE>Q</MIDDLE><PREFIX>Dr.</PREFIX>"
       "<SUFFIX>Jr.</SUFFIX></N>"},
      {{"N:;John;;;Sr."}, "<N><GIVEN>John</GIVEN><SUFFIX>Sr.</SUFFIX></N>"},
      {{"N:;;;;"}, "<N></N>"},
      {{"NICKNAME:,Jim,,Jimmy,"}, "<NICKNAME>Jim</NICKNAME><NICKNAME>Jimmy</NICKNAME>"},
      {{"NICKNAME:,,"}, ""},
      {{"ORG:firm;sales;east"}, "<ORG><ORGNAME>firm</ORGNAME><ORGUNIT>sales;east</ORGUNIT></ORG>"},
      {{"ORG:firm;sales,,east"},
       "<ORG><ORGNAME>firm</ORGNAME><ORGUNIT>sales</ORGUNIT><ORGUNIT>east</ORGUNIT></ORG>"},
      {{"ORG:"}, "<ORG><ORGNAME></ORGNAME></ORG>"},
      {{"CATEGORIES:a,,b"}, "<CATEGORIES><KEYWORD>a</KEYWORD><KEYWORD>b</KEYWORD></CATEGORIES>"},
      {{"CATEGORIES:"}, "<CATEGORIES></CATEGORIES>"},
      {{"GEO:1.5,2.5"}, "<GEO><LAT>1.5,2.5</LAT><LON></LON></GEO>"},
      {{"GEO:1;2;3"}, "<GEO><LAT>1</LAT><LON>2</LON></GEO>"},
      // A geo URI gives the same entry as "lat;lon"; altitude and URI
      // parameters are left out.
      {{"VERSION:4.0", "GEO:geo:46.9,7.4"},
       "<VERSION>4.0</VERSION><GEO><LAT>46.9</LAT><LON>7.4</LON></GEO>"},
      {{"VERSION:4.0", "GEO;TYPE=work:GEO:-46.9,7.4,500;u=10;crs=wgs84"},
       "<VERSION>4.0</VERSION><GEO><LAT>-46.9</LAT><LON>7.4</LON></GEO>"},
      {{"GEO:Geo:1,2;u=3"}, "<GEO><LAT>1</LAT><LON>2</LON></GEO>"},
      {{"VERSION:3.0", "GEO:geo\\:1\\,2"},
       "<VERSION>3.0</VERSION><GEO><LAT>1</LAT><LON>2</LON></GEO>"},
      {{"GEO:geo:1"}, "<GEO><LAT>1</LAT><LON></LON></GEO>"},
      {{"GEO:geo:"}, "<GEO><LAT></LAT><LON></LON></GEO>"},
      {{"GEO:geo"}, "<GEO><LAT>geo</LAT><LON></LON></GEO>"},
  });
}

// ADR and LABEL get the four words INTL, POSTAL, PARCEL and WORK when no type word is given; a
// single word such as HOME replaces all four. CHARSET is a parameter but no type word, so the
// defaults still apply beside it.
TEST(CardToXmlTest, Addresses) {
  // ADR takes seven fields, so "h" and "i" are dropped, and empty fields get no element. LABEL is
  // one text: "a;b" stays whole, and in "LABEL:Main St 1: Town" only the first ":" separates.
  RunCases({
      {{"ADR:;;Main St 1;Town;;;Land"},
       "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>Main St 1</STREET>"
       "<LOCALITY>Town</LOCALITY><CTRY>Land</CTRY></ADR>"},
      {{"ADR;HOME:a;b;c;d;e;f;g;h;i"},
       "<ADR><HOME/><POBOX>a</POBOX><EXTADR>b</EXTADR><STREET>c</STREET><LOCALITY>d</LOCALITY>"
       "<REGION>e</REGION><PCODE>f</PCODE><CTRY>g</CTRY></ADR>"},
      {{"ADR;CHARSET=UTF-8:;;S"},
       "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>S</STREET></ADR>"},
      {{"LABEL:Main St 1: Town"},
       "<LABEL><INTL/><POSTAL/><PARCEL/><WORK/><LINE>Main St 1: Town</LINE></LABEL>"},
      {{"LABEL;HOME;ENCODING=QUOTED-PRINTABLE:Main St=0D=0ATown"},
       "<LABEL><HOME/><LINE xml:space=\"preserve\">Main St\r\nTown</LINE></LABEL>"},
      {{"LABEL;TYPE=work:a;b"}, "<LABEL><WORK/><LINE>a;b</LINE></LABEL>"},
  });
}

// VOICE is added when the words name no kind of service, as with HOME or CELL alone, and left out
// when FAX, PAGER or VOICE itself is there. Repeated words are written as often as they occur, and
// NUMBER comes before them. "PREF=1" is a parameter with a value, not the word PREF, and leaves no
// element.
TEST(CardToXmlTest, Telephones) {
  // "tel:" is removed in any letter case, but only at the very start and only with its colon:
  // "tel", "tex:1" and "+1 tel:2" stay as they are. What follows the number is kept, so
  // "TEL:+1-555-0100;ext=102" gives "+1-555-0100;ext=102", unlike the parameters of a geo URI. The
  // folded " 555" loses its blank, which makes "+1555".
  RunCases({
      {{"TEL:+1 555"}, "<TEL><NUMBER>+1 555</NUMBER><VOICE/></TEL>"},
      {{"tel;home;fax:1"}, "<TEL><NUMBER>1</NUMBER><HOME/><FAX/></TEL>"},
      {{"TEL;HOME:1"}, "<TEL><NUMBER>1</NUMBER><HOME/><VOICE/></TEL>"},
      {{"TEL;HOME;HOME:1"}, "<TEL><NUMBER>1</NUMBER><HOME/><HOME/><VOICE/></TEL>"},
      {{"TEL;WORK,FAX:1"}, "<TEL><NUMBER>1</NUMBER><WORK/><FAX/></TEL>"},
      {{"TEL;WORK;;,FAX:1"}, "<TEL><NUMBER>1</NUMBER><WORK/><FAX/></TEL>"},
      {{"TEL;PAGER:"}, "<TEL><NUMBER></NUMBER><PAGER/></TEL>"},
      // Standard type parameters give the same entry as the bare words.
      {{"TEL;TYPE=CELL:1"}, "<TEL><NUMBER>1</NUMBER><CELL/><VOICE/></TEL>"},
      {{"TEL;type=work,voice;PREF=1:1"}, "<TEL><NUMBER>1</NUMBER><WORK/><VOICE/></TEL>"},
      // A tel URI gives the number without its scheme.
      {{"TEL;VALUE=uri;Type=\"voice,home\":tel:+1-555"},
       "<TEL><NUMBER>+1-555</NUMBER><VOICE/><HOME/></TEL>"},
      {{"VERSION:4.0", "TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+30-210-555-0100"},
       "<VERSION>4.0</VERSION><TEL><NUMBER>+30-210-555-0100</NUMBER><VOICE/><CELL/></TEL>"},
      {{"VERSION:4.0", "TEL;VALUE=uri;TYPE=work:TEL:+1-555-0100;ext=102"},
       "<VERSION>4.0</VERSION><TEL><NUMBER>+1-555-0100;ext=102</NUMBER><WORK/><VOICE/></TEL>"},
      {{"VERSION:3.0", "TEL:tel\\:1"}, "<VERSION>3.0</VERSION><TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"TEL:tel:"}, "<TEL><NUMBER></NUMBER><VOICE/></TEL>"},
      {{"TEL:tel"}, "<TEL><NUMBER>tel</NUMBER><VOICE/></TEL>"},
      {{"TEL:+1 tel:2"}, "<TEL><NUMBER>+1 tel:2</NUMBER><VOICE/></TEL>"},
      {{"TEL:tex:1"}, "<TEL><NUMBER>tex:1</NUMBER><VOICE/></TEL>"},
      {{"TEL;CHARSET=UTF-8;ENCODING=8BIT:1"}, "<TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"TEL;WORK:+1", " 555"}, "<TEL><NUMBER>+1555</NUMBER><WORK/><VOICE/></TEL>"},
  });
}

TEST(CardToXmlTest, Emails) {
  // "X&Y" cannot be an element name and is dropped, since writing it would break the XML. A
  // "mailto:" prefix stays in USERID, unlike "tel:" in a number.
  RunCases({
      {{"EMAIL;INTERNET;PREF:a@b"}, "<EMAIL><USERID>a@b</USERID><PREF/><INTERNET/></EMAIL>"},
      {{"EMAIL;INTERNET;HOME:a@b"}, "<EMAIL><USERID>a@b</USERID><INTERNET/></EMAIL>"},
      {{"EMAIL;PREF;PREF:a@b"}, "<EMAIL><USERID>a@b</USERID><PREF/><PREF/></EMAIL>"},
      {{"EMAIL:a@b"}, "<EMAIL><USERID>a@b</USERID></EMAIL>"},
      {{"EMAIL:mailto:a@b"}, "<EMAIL><USERID>mailto:a@b</USERID></EMAIL>"},
      {{"EMAIL;X&Y:a@b"}, "<EMAIL><USERID>a@b</USERID></EMAIL>"},
      {{"EMAIL;TYPE=INTERNET,HOME;type=pref:a@b"},
       "<EMAIL><USERID>a@b</USERID><PREF/><INTERNET/></EMAIL>"},
  });
}

TEST(CardToXmlTest, GroupedNamesAreLookedUpWithoutTheGroup) {
  // A group is one name of ASCII letters, digits and "-", then "."; any
  // other text before the property name leaves no property.
  RunCases({
      {{"item1.EMAIL;type=INTERNET:a@b"}, "<EMAIL><USERID>a@b</USERID><INTERNET/></EMAIL>"},
      {{"ITEM-2.TEL:1"}, "<TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"A.N:Doe"}, "<N><FAMILY>Doe</FAMILY></N>"},
      {{"item2.ADR:;;S"}, "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>S</STREET></ADR>"},
      {{".FN:dotonly"}, ""},
      {{"e.g.Note: passport"}, ""},
      {{"a.b.url:http://x.y/"}, ""},
      {{"item_1.FN:x"}, ""},
      {{"item 1.FN:x"}, ""},
      {{"item1..FN:x"}, ""},
      {{"item1.:x"}, ""},
      {{"item1.X-ABLabel:_$!<Other>!$_", "item1.", "X-EMAIL:x"}, ""},
      // Folded text of a property that is not imported stays unread.
      {{"X-FOO:see", " also.URL:http://x.y/", "AGENT:", "\titem1.EMAIL:a@b"}, ""},
  });
}

// Values keep their blanks, and repeated properties are written in the order they came.
// SORT-STRING is written under the shorter name SORTSTR, and CLASS becomes an element inside
// CLASS, so an empty CLASS has nothing to write and vanishes.
TEST(CardToXmlTest, SimpleProperties) {
  // "FN" without ":" is a property with an empty value. In "TZ:-05:00" just the first ":"
  // separates. Text that looks escaped is escaped again, "&amp;" to "&amp;amp;", so that a reader
  // of the XML gets back exactly what the card held.
  RunCases({
      {{"FN;CHARSET=UTF-8:Ann"}, "<FN>Ann</FN>"},
      {{"FN"}, "<FN></FN>"},
      {{"fn:a", "Fn:b"}, "<FN>a</FN><FN>b</FN>"},
      {{"FN: spaced "}, "<FN> spaced </FN>"},
      {{"NOTE:a&b <c> \"d\" 'e' &amp;"},
       "<NOTE>a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos; &amp;amp;</NOTE>"},
      {{"BDAY:1970-01-02", "MAILER:m", "TZ:-05:00", "TITLE:t", "ROLE:r", "PRODID:p"},
       "<BDAY>1970-01-02</BDAY><MAILER>m</MAILER><TZ>-05:00</TZ><TITLE>t</TITLE><ROLE>r</ROLE>"
       "<PRODID>p</PRODID>"},
      {{"SORT-STRING:s", "URL:http://x.y/?a=1&b=2", "UID:u", "VERSION:2.1"},
       "<SORTSTR>s</SORTSTR><URL>http://x.y/?a=1&amp;b=2</URL><UID>u</UID>"
       "<VERSION>2.1</VERSION>"},
      {{"REV:2024-01-01T10:00:00Z&x<b/>"}, "<REV>2024-01-01T10:00:00Z&amp;x&lt;b/&gt;</REV>"},
      {{"CLASS:PUBLIC"}, "<CLASS><PUBLIC/></CLASS>"},
      {{"CLASS:"}, ""},
  });
}

// Folded lines belong to the property above even if that one is ignored: " CC:CC" must not be read
// as a property because of its ":". The same goes for " FN:y" under AGENT, whose value stands on
// its own line and opens no embedded card.
TEST(CardToXmlTest, IgnoredPropertiesAndFoldedLines) {
  // Unfolding removes one blank or tab and no more: "\tthree \t" adds "three \t", and a line of
  // two blanks adds one blank.
  RunCases({
      {{"PHOTO;ENCODING=BASE64;TYPE=JPEG:AAAA", " BBBB", " CC:CC", "FN:x"}, "<FN>x</FN>"},
      {{"AGENT:BEGIN:VCARD", " FN:y", "LOGO:l", "SOUND:s", "KEY:k", "X-FOO:bar"}, ""},
      {{"NOTE:one", " two", "\tthree \t", "FN:x"}, "<NOTE>onetwothree \t</NOTE><FN>x</FN>"},
      {{"NOTE:one", "  "}, "<NOTE>one </NOTE>"},
  });
}

// A quoted-printable value can go on in three ways. After a final "=" the next line joins
// directly; a folded line joins after losing one blank; any other line without ":" joins with a CR
// LF between. "TITLE:b" after a value without final "=" is a property again. The encoding counts
// only as a parameter, not as part of a name such as X-QUOTED-PRINTABLE.
TEST(CardToXmlTest, QuotedPrintableValues) {
  // In "=3C=3e=4X=" followed by " x:y" the final "=" joins the lines and the blank goes. =3C and
  // =3e decode to "<" and ">", which are escaped only afterwards; "=4X" is no hex pair and stays
  // as text. The result is "&lt;&gt;=4Xx:y".
  RunCases({
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:line one=", "line two"}, "<NOTE>line oneline two</NOTE>"},
      {{"NOTE;QUOTED-PRINTABLE:line one", "line two  "},
       "<NOTE xml:space=\"preserve\">line one\r\nline two  </NOTE>"},
      {{"NOTE;QUOTED-PRINTABLE:line one", "  line two  "}, "<NOTE>line one line two  </NOTE>"},
      {{"NOTE;quoted-printable:a", "TITLE:b"}, "<NOTE>a</NOTE><TITLE>b</TITLE>"},
      {{"NOTE;Encoding=Quoted-Printable:=3C=3e=4X=", " x:y"}, "<NOTE>&lt;&gt;=4Xx:y</NOTE>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9"}, "<NOTE>caf\u00E9</NOTE>"},
      {{"N;ENCODING=QUOTED-PRINTABLE:M=FCller;Hans"},
       "<N><FAMILY>M\u00FCller</FAMILY><GIVEN>Hans</GIVEN></N>"},
      {{"TEL;QUOTED-PRINTABLE;WORK:=31=32"}, "<TEL><NUMBER>12</NUMBER><WORK/><VOICE/></TEL>"},
      {{"X-QUOTED-PRINTABLE:a"}, ""},
  });
}

// The drop works on decoded characters: "a=0Cb=00c" holds a form feed and a NUL only after
// decoding, and gives "abc". 0x7F and U+FFFD are legal in XML 1.0 and stay. A line break in REV
// brings no xml:space, while one in NOTE does.
TEST(CardToXmlTest, CharactersXmlCannotHoldAreDropped) {
  // Controls below 0x20 other than TAB, LF and CR, and U+FFFE and U+FFFF,
  // leave the entry; the rest of the value stays.
  RunCases({
      {{"VERSION:3.0", "NOTE:a\x0B" "b"}, "<VERSION>3.0</VERSION><NOTE>ab</NOTE>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:a=0Cb=00c"}, "<NOTE>abc</NOTE>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:a=09b=0D=0Ac"},
       "<NOTE xml:space=\"preserve\">a\tb\r\nc</NOTE>"},
      {{"FN:x\x1B"}, "<FN>x</FN>"},
      {{"FN:\x01\x1F"}, "<FN></FN>"},
      {{"FN;CHARSET=UTF-8:a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\xEF\xBF\xBD"},
       "<FN>abc\uFFFD</FN>"},
      {{"VERSION:4.0", "N:\x02" "Doe;J\x7F"},
       "<VERSION>4.0</VERSION><N><FAMILY>Doe</FAMILY><GIVEN>J\x7F</GIVEN></N>"},
      {{"TEL;HOME:1\x08" "2"}, "<TEL><NUMBER>12</NUMBER><HOME/><VOICE/></TEL>"},
      // REV is escaped like every other value; a date stays as it was.
      {{"REV:2020&1"}, "<REV>2020&amp;1</REV>"},
      {{"REV:<\x0C>"}, "<REV>&lt;&gt;</REV>"},
      {{"REV:2020-01-02T03:04:05Z"}, "<REV>2020-01-02T03:04:05Z</REV>"},
      {{"VERSION:3.0", "REV:a\\nb"}, "<VERSION>3.0</VERSION><REV>a\nb</REV>"},
  });
}

// The line ends in "D", so the "=" that "=3D" decodes to is text and no sign that the value goes
// on. With neither a next line nor an END line, the value must end with the list.
TEST(CardToXmlTest, EncodedValueOnTheLastLineStandsAlone) {
  TStringList lines = ListOf({"BEGIN:VCARD", "NOTE;QUOTED-PRINTABLE:a=3D"});
  std::u16string xml;
  TvCard2XML().ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><NOTE>a=</NOTE></vCard>");
}

TEST(CardToXmlTest, BytesAreReadThroughTheCodePage) {
  // A value that is not UTF-8 is read through the code page, whatever the
  // other values are: 0x80 is the euro sign; the code page's undefined 0x81
  // survives as U+0081.
  const std::u16string expected =
      u"<vCard><FN>J\u00FCrgen</FN><NOTE>\u20AC\u0081</NOTE></vCard>";
  // FN holds the valid UTF-8 pair C3 BC and becomes U+00FC. In NOTE, 0x80 cannot start a UTF-8
  // sequence, so that value alone goes through the code page.
  TStringList lines =
      ListOf({"BEGIN:VCARD", "FN:J\xC3\xBCrgen", "NOTE:\x80\x81", "END:VCARD"});
  std::u16string xml;
  TvCard2XML().ConvertFirstCard(lines, xml);
  // Compared as UTF-16 without going through Utf8, so that U+20AC and U+0081 are checked as the
  // converter wrote them.
  EXPECT_EQ(xml, expected);
}

// ---- Cards as exporters write them ------------------------------------------

TEST(CardToXmlTest, ParametersAreNeverPartOfAValue) {
  // The value starts after the first ":" outside quotes, so the one in GEO="geo:46.9,7.4" is
  // passed over. If the quotes never close, they protect nothing and the ":" in "open:Boss"
  // counts. Without any ":", as in "FN;Ann", the rest of the line is the value. Lines are unfolded
  // before parameters are read: "TYPE=WO" and " RK:1" together give WORK.
  RunCases({
      {{"N;LANGUAGE=en-us:Doe;John"}, "<N><FAMILY>Doe</FAMILY><GIVEN>John</GIVEN></N>"},
      {{"BDAY;value=date:2012-06-06"}, "<BDAY>2012-06-06</BDAY>"},
      {{"URL;WORK:http://x.y/"}, "<URL>http://x.y/</URL>"},
      {{"ORG;CHARSET=UTF-8:Firm;Unit"},
       "<ORG><ORGNAME>Firm</ORGNAME><ORGUNIT>Unit</ORGUNIT></ORG>"},
      {{"ADR;GEO=\"geo:46.9,7.4\";TYPE=home:;;Rue 1;Bern"},
       "<ADR><HOME/><STREET>Rue 1</STREET><LOCALITY>Bern</LOCALITY></ADR>"},
      {{"NOTE;X-A=\"a;b:c,d\":text"}, "<NOTE>text</NOTE>"},
      {{"TITLE;X-A=\"open:Boss"}, "<TITLE>Boss</TITLE>"},  // quotes that never close
      {{"FN;Ann"}, "<FN>Ann</FN>"},                        // no ":": a value only
      {{"TEL;TYPE=WO", " RK:1"}, "<TEL><NUMBER>1</NUMBER><WORK/><VOICE/></TEL>"},
  });
}

// An undeclared value is UTF-8 as a whole or not at all: in "J\xC3\xBCrgen \xE9" the stray E9
// spoils it, and C3 BC turns into the two characters U+00C3 and U+00BC. With CHARSET=UTF-8 the
// same bytes keep the pair as U+00FC, and just E9 is read as Windows-1252.
TEST(CardToXmlTest, TextIsReadAsUtf8OrWindows1252) {
  // A declared single-byte set wins over bytes that happen to be valid UTF-8: C3 91 under
  // ISO-8859-1 becomes U+00C3 and U+2018, while the undeclared C3 BC in the same card becomes
  // U+00FC.
  RunCases({
      {{"FN;CHARSET=UTF-8:J\xC3\xBCrgen"}, "<FN>J\u00FCrgen</FN>"},
      {{"FN;CHARSET=utf-8:\xF0\x9F\x98\x80"}, "<FN>\U0001F600</FN>"},
      {{"VERSION:4.0", "FN:\xCE\x91\xCE\xBB"}, "<VERSION>4.0</VERSION><FN>\u0391\u03BB</FN>"},
      {{"FN:\xC3\x91u\xC3\xB1" "ez", "TEL:1"}, "<FN>\u00D1u\u00F1" "ez</FN>"
       "<TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:=E6=97=A5"}, "<NOTE>\u65E5</NOTE>"},
      {{"FN:M\xFCller"}, "<FN>M\u00FCller</FN>"},
      // Each value without CHARSET is judged alone: UTF-8 when it is valid
      // UTF-8 with a multi-byte sequence, otherwise Windows-1252.
      {{"FN:\xC3\x91", "NOTE:\xFC"}, "<FN>\u00D1</FN><NOTE>\u00FC</NOTE>"},
      {{"VERSION:3.0", "N:M\xC3\xBCller;J\xC3\xBCrgen", "NOTE:Caf\xE9"},
       "<VERSION>3.0</VERSION><N><FAMILY>M\u00FCller</FAMILY><GIVEN>J\u00FCrgen</GIVEN></N>"
       "<NOTE>Caf\u00E9</NOTE>"},
      {{"FN:J\xC3\xBCrgen \xE9"}, "<FN>J\u00C3\u00BCrgen \u00E9</FN>"},
      // Declared UTF-8, and every value of a 4.0 card, keeps its valid
      // sequences; each other byte is Windows-1252.
      {{"FN;CHARSET=UTF-8:J\xC3\xBCrgen \xE9"}, "<FN>J\u00FCrgen \u00E9</FN>"},
      {{"VERSION:4.0", "NOTE:\xE6\x97\xA5 \x80\xC3"},
       "<VERSION>4.0</VERSION><NOTE>\u65E5 \u20AC\u00C3</NOTE>"},
      {{"FN;CHARSET=ISO-8859-1:\xC3\x91", "NOTE:\xC3\xBC"},
       "<FN>\u00C3\u2018</FN><NOTE>\u00FC</NOTE>"},
      // Bytes that are no UTF-8 are read through the code page all the same.
      {{"FN;CHARSET=UTF-8:M\xFCller \x80"}, "<FN>M\u00FCller \u20AC</FN>"},
      {{"VERSION:4.0", "FN:M\xFCller"}, "<VERSION>4.0</VERSION><FN>M\u00FCller</FN>"},
  });
}

// Fields and lists must be split before escapes are removed, or an escaped separator would split
// too: "Johny\,JayJay,Jo" is two nicknames, the first with a comma in it. An unknown escape such
// as "\x" and a lone backslash at the end are kept as text.
TEST(CardToXmlTest, Escapes) {
  // In "Street 512\;;Berlin;;10115;Germany" the first ";" is escaped and belongs to the street,
  // the second ends the field. STREET is therefore "Street 512;", Berlin follows as the locality,
  // and the empty region gets no element.
  RunCases({
      {{"VERSION:3.0", "FN:Richter\\, James", "URL:http\\://x.y/"},
       "<VERSION>3.0</VERSION><FN>Richter, James</FN><URL>http://x.y/</URL>"},
      {{"VERSION:4.0", "NOTE:a\\nb\\Nc\\\\d\\;e\\xf\\"},
       "<VERSION>4.0</VERSION><NOTE xml:space=\"preserve\">a\nb\nc\\d;e\\xf\\</NOTE>"},
      {{"VERSION:3.0", "ADR;TYPE=home:;;Street 512\\;;Berlin;;10115;Germany"},
       "<VERSION>3.0</VERSION><ADR><HOME/><STREET>Street 512;</STREET><LOCALITY>Berlin</LOCALITY>"
       "<PCODE>10115</PCODE><CTRY>Germany</CTRY></ADR>"},
      {{"VERSION:3.0", "NICKNAME:Johny\\,JayJay,Jo", "CATEGORIES:a\\,b,c",
        "N:O\\;Neil;Ann", "ORG:Smith\\; Sons;Sales\\,East,West\\;North"},
       "<VERSION>3.0</VERSION><NICKNAME>Johny,JayJay</NICKNAME><NICKNAME>Jo</NICKNAME>"
       "<CATEGORIES><KEYWORD>a,b</KEYWORD><KEYWORD>c</KEYWORD></CATEGORIES>"
       "<N><FAMILY>O;Neil</FAMILY><GIVEN>Ann</GIVEN></N>"
       "<ORG><ORGNAME>Smith; Sons</ORGNAME><ORGUNIT>Sales,East</ORGUNIT>"
       "<ORGUNIT>West;North</ORGUNIT></ORG>"},
      // vCard 2.1 knows "\;" alone.
      {{"VERSION:2.1", "NOTE:a\\nb\\;c\\,d", "ADR:;;Street 5\\;;Town"},
       "<VERSION>2.1</VERSION><NOTE>a\\nb;c\\,d</NOTE>"
       "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>Street 5;</STREET><LOCALITY>Town</LOCALITY>"
       "</ADR>"},
  });
}

// Lines are joined before the value is decoded. "M=C3=" and " =BCller" become "M=C3=BCller", so
// the two bytes of one UTF-8 character meet again; decoding line by line would tear them apart.
TEST(CardToXmlTest, FoldedAndContinuedLines) {
  // "  York" loses one of its two blanks and the other separates the words. After "=" the next
  // line is text even when it looks like a property, as "Time: Tuesday" does. The ignored X-Q
  // property also takes its continuation with it, so "FN:not a property" gives no FN.
  RunCases({
      {{"NOTE:United", "  States"}, "<NOTE>United States</NOTE>"},
      {{"ADR;HOME:;;1 Main St;New", "  York;NY;12345;United", "\t States"},
       "<ADR><HOME/><STREET>1 Main St</STREET><LOCALITY>New York</LOCALITY><REGION>NY</REGION>"
       "<PCODE>12345</PCODE><CTRY>United States</CTRY></ADR>"},
      // A line that ends with "=" goes on, whatever the next line holds.
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:Call back=0D=0A=", "Time: Tuesday"},
       "<NOTE xml:space=\"preserve\">Call back\r\nTime: Tuesday</NOTE>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:see=20=", "e.g.Note: passport", "TEL:1"},
       "<NOTE>see e.g.Note: passport</NOTE><TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:M=C3=", " =BCller"}, "<NOTE>M\u00FCller</NOTE>"},
      // ... but never into the card's END line.
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:a="}, "<NOTE>a</NOTE>"},
      {{"X-Q;ENCODING=QUOTED-PRINTABLE:a=", "FN:not a property", "FN:B"}, "<FN>B</FN>"},
  });
}

// In the N value the first line ends in "=" with text right below, so it goes on; the second ends
// in "=" with an empty line below, so it stops. The lines "a=", "", "b" give "a" in the table but
// "ab" in the final check, where an empty line follows BEGIN and every other line too and thus
// marks nothing.
TEST(CardToXmlTest, EncodedValueEndsAtAnEmptyLineAfterItsLastEquals) {
  // Phones end a value that fills its last line exactly with "=" and an
  // empty line; the next property stays a property of its own.
  RunCases({
      {{"FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD=", "",
        "TEL;CELL:+7 900 123 45 67"},
       "<FN>\u0418\u0432\u0430\u043D</FN>"
       "<TEL><NUMBER>+7 900 123 45 67</NUMBER><CELL/><VOICE/></TEL>"},
      {{"N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=",
        "=D0=98=D0=B2=D0=B0=D0=BD=", "",
        "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=A0=D0=BE=D0=B3=D0=B0;=D0=A1=D0=B1=D1=8B=D1=82=",
        "", "CATEGORIES:Work"},
       "<N><FAMILY>\u041F\u0435\u0442\u0440\u043E\u0432</FAMILY>"
       "<GIVEN>\u0418\u0432\u0430\u043D</GIVEN></N>"
       "<ORG><ORGNAME>\u0420\u043E\u0433\u0430</ORGNAME><ORGUNIT>\u0421\u0431\u044B\u0442</ORGUNIT>"
       "</ORG><CATEGORIES><KEYWORD>Work</KEYWORD></CATEGORIES>"},
      // Nothing after the empty line continues the value, not even a line
      // without ":" or a folded line.
      {{"NOTE;QUOTED-PRINTABLE:a=", "", "b", "TITLE;QUOTED-PRINTABLE:c=", "", " d"},
       "<NOTE>a</NOTE><TITLE>c</TITLE>"},
  });
  // A card with an empty line after every line (CR CR LF line ends): the
  // empty lines mean nothing.
  EXPECT_EQ(ConvertCard({"", "NOTE;QUOTED-PRINTABLE:a=", "", "b", "", "TEL:1", ""}),
            "<vCard><NOTE>ab</NOTE><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>");
}

// The byte pair 83 5C is one Shift_JIS character. In "\x83\x5C;\x83\x6E" a search of the raw bytes
// would take 5C with the ";" behind it for an escaped separator and leave N with a single field;
// decoding first gives two.
TEST(CardToXmlTest, DeclaredCharacterSets) {
  // Bytes that do not fit fall back one at a time: in 8E 52 FF 93 63 80 the pairs decode, FF
  // becomes U+00FF and 80 becomes U+20AC. "SJIS//IGNORE" is not accepted as a name, so 8E 52 is
  // read as Windows-1252, U+017D and "R". In the 4.0 card D0 98 is one UTF-8 character despite
  // KOI8-R.
  RunCases({
      {{"N;CHARSET=SHIFT_JIS:\x8E\x52\x93\x63;\x91\xBE\x98\x59"},
       "<N><FAMILY>\u5C71\u7530</FAMILY><GIVEN>\u592A\u90CE</GIVEN></N>"},
      {{"FN;CHARSET=Shift_JIS;ENCODING=QUOTED-PRINTABLE:=8E=52=93=63=87=40"},
       "<FN>\u5C71\u7530\u2460</FN>"},
      // A trail byte 0x5C is no backslash: the value is decoded before its
      // escapes and fields are read.
      {{"N;CHARSET=SJIS:\x83\x5C;\x83\x6E"},
       "<N><FAMILY>\u30BD</FAMILY><GIVEN>\u30CF</GIVEN></N>"},
      {{"VERSION:3.0", "NOTE;CHARSET=SHIFT_JIS:\x83\x5C\\n\x83\x6E\\,"},
       "<VERSION>3.0</VERSION><NOTE xml:space=\"preserve\">\u30BD\n\u30CF,</NOTE>"},
      {{"FN;CHARSET=ISO-8859-7:\xC3\xE9\xFE\xF1\xE3\xEF\xF2"},
       "<FN>\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2</FN>"},
      {{"FN;CHARSET=iso-8859-2:\xA3\xF3\x64\xBC"}, "<FN>\u0141\u00F3d\u017A</FN>"},
      {{"FN;CHARSET=\"KOI8-R\":\xE9\xD7\xC1\xCE"}, "<FN>\u0418\u0432\u0430\u043D</FN>"},
      {{"FN;CHARSET=GB2312:\xD5\xC5\xC8\xFD\xE9\x46"}, "<FN>\u5F20\u4E09\u9555</FN>"},
      {{"FN;CHARSET=BIG5:\xB1\x69\xA4\x54"}, "<FN>\u5F35\u4E09</FN>"},
      {{"FN;CHARSET=EUC-JP:\xBB\xB3\xC5\xC4"}, "<FN>\u5C71\u7530</FN>"},
      {{"FN;CHARSET=ISO-2022-JP:\x1B$B;3ED\x1B(B Yamada"}, "<FN>\u5C71\u7530 Yamada</FN>"},
      // Bytes that start no character, and an unfinished character at the
      // end, are Windows-1252; the rest decodes all the same.
      {{"FN;CHARSET=SHIFT_JIS:\x8E\x52\xFF\x93\x63\x80"}, "<FN>\u5C71\u00FF\u7530\u20AC</FN>"},
      {{"FN;CHARSET=SHIFT_JIS:\x8E\x52\x93"}, "<FN>\u5C71\u201C</FN>"},
      // ISO-8859-1 and ASCII are read as Windows-1252; a name that cannot be
      // used leaves the value Windows-1252.
      {{"FN;CHARSET=ISO-8859-1:Caf\xE9 \x80"}, "<FN>Caf\u00E9 \u20AC</FN>"},
      {{"FN;CHARSET=X-UNKNOWN:J\xC3\xBCrgen"}, "<FN>J\u00C3\u00BCrgen</FN>"},
      {{"FN;CHARSET=UTF-16:Ann"}, "<FN>Ann</FN>"},
      {{"FN;CHARSET=SJIS//IGNORE:\x8E\x52"}, "<FN>\u017DR</FN>"},
      // A 4.0 card is UTF-8 whatever a value declares.
      {{"VERSION:4.0", "FN;CHARSET=KOI8-R:\xD0\x98"}, "<VERSION>4.0</VERSION><FN>\u0418</FN>"},
  });
}

// Versions 3.0 and 4.0 drop the backslash before a quote, and the quote is then escaped for XML.
// In 2.1 the backslash is text, so a\"b keeps it in front of &quot;. Quotes in a value protect no
// separator: the ORG value still splits at its ";".
TEST(CardToXmlTest, EscapedQuote) {
  RunCases({
      {{"VERSION:3.0", "NOTE:say \\\"hi\\\"", "ORG:\\\"Blue\\\" Ltd;Sales"},
       "<VERSION>3.0</VERSION><NOTE>say &quot;hi&quot;</NOTE>"
       "<ORG><ORGNAME>&quot;Blue&quot; Ltd</ORGNAME><ORGUNIT>Sales</ORGUNIT></ORG>"},
      {{"VERSION:4.0", "N:O\\\"Neil;Ann"},
       "<VERSION>4.0</VERSION><N><FAMILY>O&quot;Neil</FAMILY><GIVEN>Ann</GIVEN></N>"},
      {{"VERSION:2.1", "NOTE:a\\\"b"}, "<VERSION>2.1</VERSION><NOTE>a\\&quot;b</NOTE>"},
  });
}

// The lengths 10 and 6 count the NUL byte. Built from the bare literals, the strings would end
// before it and the test would feed no NUL at all.
TEST(CardToXmlTest, NulBytesAreDropped) {
  RunCases({
      {{std::string("NOTE:ab\0cd", 10), std::string("TEL:1\0", 6)},
       "<NOTE>abcd</NOTE><TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
  });
}

// An element name may not start with a digit or hold a blank. A dropped word counts as not given,
// so "TYPE=2ND" alone still gets VOICE and "TYPE=Summer house" alone still gets the four address
// defaults. Of the four CLASS lines only " PRIVATE " is usable, after its blanks are trimmed.
TEST(CardToXmlTest, UnusableTypeWordsAndClassesAreDropped) {
  RunCases({
      {{"TEL;TYPE=2ND:1"}, "<TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"TEL;TYPE=2ND;FAX:1"}, "<TEL><NUMBER>1</NUMBER><FAX/></TEL>"},
      {{"ADR;TYPE=Summer house:;;S"},
       "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>S</STREET></ADR>"},
      {{"ADR;TYPE=Summer house;HOME:;;S"}, "<ADR><HOME/><STREET>S</STREET></ADR>"},
      {{"EMAIL;TYPE=\"x y\";INTERNET:a@b"}, "<EMAIL><USERID>a@b</USERID><INTERNET/></EMAIL>"},
      {{"CLASS:PUBLIC,PRIVATE", "CLASS:", "CLASS:1A", "CLASS: PRIVATE "},
       "<CLASS><PRIVATE/></CLASS>"},
  });
}

// ---- Whole files ------------------------------------------------------------

// Files in the styles of common exporters (vcard/testdata): Outlook 2.1 with
// quoted-printable Windows-1252, iPhone 3.0 with item groups, escapes and
// folded lines, Android 2.1 with quoted-printable UTF-8, Gmail 3.0,
// Thunderbird 2.1 with CHARSET=UTF-8, and 4.0 with quoted parameters and
// grouped card bounds behind a byte-order mark.
std::vector<std::string> ConvertFile(const std::string& name) {
  // Binary mode hands over line ends and high bytes as they are on disk. VELTRIN_SOURCE_DIR has to
  // be defined by the build as a string; the samples are read from the source tree.
  std::ifstream in(std::string(VELTRIN_SOURCE_DIR) + "/vcard/testdata/" + name, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened adds no text here, so no entries come back and the count check in
  // the caller fails.
  text << in.rdbuf();
  TStringList lines;
  lines.SetText(text.str());
  std::vector<std::string> entries;
  TvCard2XML converter;
  // The loop ends because a call removes at least one card or, if there is none, clears the list.
  while (!lines.Empty()) {
    std::u16string xml;
    converter.ConvertFirstCard(lines, xml);
    // Lines behind the last card, such as a blank one, give an empty entry that is no card. A card
    // without properties is still counted, as its entry holds the outer element.
    if (!xml.empty()) entries.push_back(Utf8(xml));
  }
  return entries;
}

TEST(SampleFilesTest, ExportsOfCommonProgramsComeInWhole) {
  struct Case {
    const char* file;
    // One entry per card, in the order of the file.
    std::vector<std::string> entries;
  };
  // The expected texts are ordinary string literals compared with UTF-8, so the compiler must read
  // this source as UTF-8 and store such literals as UTF-8. Some values hold "\n" and others
  // "\r\n": line breaks keep the form they had in the value and are not made uniform.
  const Case cases[] = {
      {"android_21.vcf",
       {"<vCard><VERSION>2.1</VERSION><N><FAMILY>Παπαδόπουλος</FAMILY><GIVEN>"
         "Γιώργος</GIVEN></N><FN>Γιώργος Παπαδόπουλος</FN><TEL><NUMBER>"
         "+30 690 000 0001</NUMBER><CELL/><VOICE/></TEL><TEL><NUMBER>"
         "+30 210 000 0002</NUMBER><HOME/><VOICE/></TEL><EMAIL><USERID>"
         "giorgos@example.gr</USERID><HOME/></EMAIL><ADR><HOME/><STREET>"
         "Οδός Ερμού 1</STREET><LOCALITY>Αθήνα</LOCALITY><PCODE>10563</PCODE><CTRY>"
         "Ελλάδα</CTRY></ADR><NOTE xml:space=\"preserve\">"
         "Πρώτη γραμμή\nΔεύτερη γραμμή — 日本語</NOTE></vCard>",
        "<vCard><VERSION>2.1</VERSION><N><FAMILY>Smith</FAMILY><GIVEN>Anna</GIVEN></N>"
         "<FN>Anna Smith</FN><TEL><NUMBER>+44 20 7946 0000</NUMBER><WORK/><VOICE/></TEL>"
         "<TEL><NUMBER>+44 20 7946 0001</NUMBER><VOICE/></TEL><EMAIL><USERID>"
         "anna.smith@example.co.uk</USERID><WORK/></EMAIL></vCard>"}},
      {"gmail_30.vcf",
       {"<vCard><VERSION>3.0</VERSION><FN>Richter, James</FN><N><FAMILY>"
         "Richter</FAMILY><GIVEN>James</GIVEN></N><EMAIL><USERID>"
         "james.richter@example.com</USERID><INTERNET/></EMAIL><TEL><NUMBER>"
         "+49 170 1234567</NUMBER><CELL/><VOICE/></TEL><ADR><HOME/><STREET>"
         "Street 512;</STREET><LOCALITY>Berlin</LOCALITY><PCODE>10115</PCODE><CTRY>"
         "Germany</CTRY></ADR><ORG><ORGNAME>Richter &amp; Partner</ORGNAME></ORG>"
         "<NOTE xml:space=\"preserve\">"
         "Colleague from the Berlin office.\nPrefers e-mail to calls.</NOTE><CATEGORIES>"
         "<KEYWORD>myContacts</KEYWORD><KEYWORD>Friends, old</KEYWORD></CATEGORIES>"
         "</vCard>",
        "<vCard><VERSION>3.0</VERSION><FN>Иван Петров</FN><N><FAMILY>Петров</FAMILY>"
         "<GIVEN>Иван</GIVEN></N><NICKNAME>Johny,JayJay</NICKNAME><EMAIL><USERID>"
         "ivan@example.ru</USERID><INTERNET/></EMAIL><TEL><NUMBER>"
         "+7 495 000-00-00</NUMBER><WORK/><VOICE/></TEL><ADR><INTL/><POSTAL/><PARCEL/>"
         "<WORK/><STREET>ул. Ленина 1</STREET><LOCALITY>Москва</LOCALITY><PCODE>"
         "101000</PCODE><CTRY>Россия</CTRY></ADR></vCard>"}},
      {"iphone_30.vcf",
       {"<vCard><VERSION>3.0</VERSION><PRODID>"
         "-//Apple Inc.//iPhone OS 17.2//EN</PRODID><N><FAMILY>Appleseed</FAMILY><GIVEN>"
         "Jane</GIVEN></N><FN>Jane Appleseed</FN><ORG><ORGNAME>Orchard Inc.</ORGNAME>"
         "</ORG><TITLE>Engineer</TITLE><EMAIL><USERID>jane@orchard.example</USERID>"
         "<PREF/><INTERNET/></EMAIL><TEL><NUMBER>+1 (408) 555-0101</NUMBER><CELL/>"
         "<VOICE/><PREF/></TEL><TEL><NUMBER>+1 (408) 555-0102</NUMBER><HOME/><VOICE/>"
         "</TEL><ADR><HOME/><PREF/><STREET xml:space=\"preserve\">"
         "1 Orchard Loop\nBuilding 2</STREET><LOCALITY>Cupertino</LOCALITY><REGION>"
         "CA</REGION><PCODE>95014</PCODE><CTRY>United States</CTRY></ADR>"
         "<NOTE xml:space=\"preserve\">"
         "Likes hiking, climbing and good coffee.\nAsk about the trip to New York.</NOTE>"
         "<URL>http://www.orchard.example</URL><BDAY>1984-06-06</BDAY></vCard>",
        "<vCard><VERSION>3.0</VERSION><N><FAMILY>Núñez</FAMILY><GIVEN>José</GIVEN></N>"
         "<FN>José Núñez 😀</FN><TEL><NUMBER>+34 600 123 456</NUMBER><CELL/><VOICE/>"
         "<PREF/></TEL><EMAIL><USERID>jose@example.es</USERID><PREF/><INTERNET/></EMAIL>"
         "<ADR><HOME/><PREF/><STREET>Calle de Alcalá 5</STREET><LOCALITY>"
         "Madrid</LOCALITY><PCODE>28014</PCODE><CTRY>España</CTRY></ADR><NOTE>"
         "Amigo de la universidad.</NOTE></vCard>"}},
      {"outlook_21.vcf",
       {"<vCard><VERSION>2.1</VERSION><N><FAMILY>Doe</FAMILY><GIVEN>John</GIVEN>"
         "<MIDDLE>Q.</MIDDLE><PREFIX>Mr.</PREFIX></N><FN>John Doe</FN><ORG><ORGNAME>"
         "Contoso Ltd.</ORGNAME><ORGUNIT>Sales</ORGUNIT></ORG><TITLE>"
         "Account Manager</TITLE><TEL><NUMBER>(425) 555-0100</NUMBER><WORK/><VOICE/>"
         "</TEL><TEL><NUMBER>(425) 555-0101</NUMBER><CELL/><VOICE/></TEL><TEL><NUMBER>"
         "(425) 555-0102</NUMBER><WORK/><FAX/></TEL><ADR><WORK/><PREF/><STREET>"
         "1 Harbor Way</STREET><LOCALITY>Redmond</LOCALITY><REGION>WA</REGION><PCODE>"
         "98052</PCODE><CTRY>United States of America</CTRY></ADR><LABEL><WORK/><PREF/>"
         "<LINE xml:space=\"preserve\">"
         "1 Harbor Way\r\nRedmond, WA 98052\r\nUnited States of America</LINE></LABEL>"
         "<EMAIL><USERID>john.doe@contoso.example</USERID><PREF/><INTERNET/></EMAIL>"
         "<NOTE xml:space=\"preserve\">"
         "Met at the trade fair in Hannover.\r\nCall back: Tuesdays before noon.</NOTE>"
         "<REV>20240115T101500Z</REV></vCard>",
        "<vCard><VERSION>2.1</VERSION><N><FAMILY>Müller</FAMILY><GIVEN>Jürgen</GIVEN>"
         "</N><FN>Jürgen Müller</FN><TEL><NUMBER>+49 89 555 0123</NUMBER><HOME/><VOICE/>"
         "</TEL><ADR><HOME/><STREET xml:space=\"preserve\">"
         "Hauptstraße 12\r\nHinterhaus</STREET><LOCALITY>München</LOCALITY><PCODE>"
         "80331</PCODE><CTRY>Deutschland</CTRY></ADR><EMAIL><USERID>"
         "j.mueller@example.de</USERID><PREF/><INTERNET/></EMAIL><NOTE>"
         "Préfère le café – sans sucre.</NOTE></vCard>"}},
      {"thunderbird_21.vcf",
       {"<vCard><VERSION>2.1</VERSION><N><FAMILY>Løkke</FAMILY><GIVEN>Søren</GIVEN></N>"
         "<FN>Søren Løkke</FN><NICKNAME>Søs</NICKNAME><ORG><ORGNAME>"
         "København Data ApS</ORGNAME></ORG><EMAIL><USERID>soren@example.dk</USERID>"
         "<PREF/><INTERNET/></EMAIL><TEL><NUMBER>+45 33 00 00 00</NUMBER><WORK/><VOICE/>"
         "</TEL><TEL><NUMBER>+45 20 00 00 00</NUMBER><CELL/><VOICE/></TEL><ADR><WORK/>"
         "<STREET>Nørregade 7</STREET><LOCALITY>København</LOCALITY><PCODE>1165</PCODE>"
         "<CTRY>Danmark</CTRY></ADR><NOTE>Møde hver tirsdag – husk kaffe.</NOTE><URL>"
         "http://example.dk</URL></vCard>"}},
      {"vcard_40.vcf",
       {"<vCard><VERSION>4.0</VERSION><FN>山田 太郎</FN><N><FAMILY>山田</FAMILY><GIVEN>"
         "太郎</GIVEN></N><TEL><NUMBER>+81-3-5555-0100</NUMBER><WORK/><VOICE/></TEL>"
         "<TEL><NUMBER>+81 90 5555 0101</NUMBER><CELL/><VOICE/></TEL><EMAIL><USERID>"
         "taro@example.jp</USERID><WORK/></EMAIL><ADR><WORK/><STREET>"
         "1-1 Marunouchi</STREET><LOCALITY>Chiyoda-ku, Tokyo</LOCALITY><PCODE>"
         "100-0005</PCODE><CTRY>Japan</CTRY></ADR><NOTE xml:space=\"preserve\">"
         "会議は木曜日。\n資料を持参。</NOTE><CATEGORIES><KEYWORD>work</KEYWORD><KEYWORD>"
         "Tokyo</KEYWORD></CATEGORIES></vCard>",
        "<vCard><VERSION>4.0</VERSION><FN>Zoë 🎸 Martin</FN><N><FAMILY>Martin</FAMILY>"
         "<GIVEN>Zoë</GIVEN></N><TEL><NUMBER>+33 1 55 55 01 02</NUMBER><HOME/><VOICE/>"
         "</TEL><EMAIL><USERID>zoe@example.fr</USERID></EMAIL><ADR><HOME/><STREET>"
         "12 rue de la Paix</STREET><LOCALITY>Paris</LOCALITY><PCODE>75002</PCODE><CTRY>"
         "France</CTRY></ADR><NOTE xml:space=\"preserve\">"
         "Première ligne\nDeuxième ligne</NOTE></vCard>"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> entries = ConvertFile(c.file);
    // Must be the fatal form: the loop below uses the index of entries on c.entries and would read
    // past its end if a file gave more cards than expected.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.file;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i], c.entries[i]) << c.file << " card " << i + 1;
    }
  }
}

// ---- Module routines --------------------------------------------------------

TEST(TextRoutinesTest, XmlEscape) {
  // The replacement is a single pass: an "&" it has just written is not escaped again, whereas an
  // "&" in the input always is, even in "&lt;".
  EXPECT_EQ(vcard2xml::XmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(vcard2xml::XmlEscape("&lt;"), "&amp;lt;");
  // Control characters pass through here unchanged; the entries lose them in a different step.
  EXPECT_EQ(vcard2xml::XmlEscape("x\r\n\x01"), "x\r\n\x01");
}

// The result counts from 0, with -1 for no match, and the last argument asks for equal letter
// case: "fn" fails with true, "sort-string" matches with false. The numbers 0, 21 and 27 fix the
// order of PropertyNames, so an entry put in ahead of them shows up here.
TEST(TextRoutinesTest, IndexOfText) {
  EXPECT_EQ(vcard2xml::IndexOfText("FN", vcard2xml::PropertyNames, true), 0);
  EXPECT_EQ(vcard2xml::IndexOfText("fn", vcard2xml::PropertyNames, true), -1);
  EXPECT_EQ(vcard2xml::IndexOfText("sort-string", vcard2xml::PropertyNames, false), 21);
  EXPECT_EQ(vcard2xml::IndexOfText("KEY", vcard2xml::PropertyNames, true), 27);
  // The form with pointer and count: a count of 0 is an empty table, in which nothing is found
  // even with a null pointer.
  EXPECT_EQ(vcard2xml::IndexOfText("FN", nullptr, 0, true), -1);
}

// The token is the text before the first delimiter. With true the token and the whole delimiter
// are cut from the source, so "a::b:c" with "::" leaves "b:c"; with false the source stays.
// Without a delimiter the whole text is the token and nothing is left.
TEST(TextRoutinesTest, FetchToken) {
  struct Case {
    // Strings rather than char pointers, so that the last case can hold a NUL in both text and
    // delimiter.
    std::string source;
    std::string delimiter;
    const char* token;
    const char* rest;
  };
  const Case cases[] = {
      {"abc", ";", "abc", ""},
      {";abc", ";", "", "abc"},
      {"a;b;c", ";", "a", "b;c"},
      {"a::b:c", "::", "a", "b:c"},
      {"", ";", "", ""},
      {std::string("a\0b", 3), std::string(1, '\0'), "a", "b"},
  };
  for (const Case& c : cases) {
    std::string source = c.source;
    EXPECT_EQ(FetchToken(source, c.delimiter, true), c.token) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
    // A new copy is needed since the first call has already cut its source.
    std::string kept = c.source;
    EXPECT_EQ(FetchToken(kept, c.delimiter, false), c.token) << c.source;
    EXPECT_EQ(kept, c.source);
  }
}

// Takes the pattern first and counts bytes from 1; 0 means not found, also for an empty pattern.
// NUL is a byte like any other, so "c" is found at 3 behind it. The ";" after 0x81 is found at 2,
// where MultiBytePos with a double-byte table would skip it.
TEST(TextRoutinesTest, PlainPos) {
  EXPECT_EQ(vcard2xml::PlainPos("b", "abc"), 2);
  EXPECT_EQ(vcard2xml::PlainPos("x", "abc"), 0);
  EXPECT_EQ(vcard2xml::PlainPos("", "abc"), 0);
  EXPECT_EQ(vcard2xml::PlainPos("c", std::string("a\0c", 3)), 3);
  EXPECT_EQ(vcard2xml::PlainPos(";", "\x81;"), 2);
}

// With no lead byte in the code page, a byte match can never fall inside a character, so the plain
// search is enough and SearchPos must hold it.
TEST(TextRoutinesTest, SingleByteCodePageSearchesPlainly) {
  const LeadByteTable lead = vcard2xml::CodePageLeadBytes();
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(lead[b]) << b;
  using Plain = int (*)(const std::string&, const std::string&);
  // target returns null unless the function object holds exactly this pointer type, hence the
  // fatal check before the dereference.
  const Plain* chosen = vcard2xml::SearchPos.target<Plain>();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(*chosen, &vcard2xml::PlainPos);
}

// Lets the double-byte search run although the code page in use has no lead bytes. 0xA0 lies
// between the two ranges on purpose of the cases below: it is no lead byte, but after 0x82 it is a
// trail byte.
LeadByteTable DoubleByteTable() {
  // The braces set every entry to false, so that just the two loops mark lead bytes.
  LeadByteTable table{};
  for (int b = 0x81; b <= 0x9F; ++b) table[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) table[b] = true;
  return table;
}

// The search steps over a lead byte together with the byte behind it. In "\x81;a;b" bytes 1 and 2
// form one character, "a" is byte 3 and the ";" at 4 is the first real one; positions still count
// bytes. A lead byte at the very end has no trail byte and can be matched by itself. Unlike in
// PlainPos, a NUL ends both pattern and text.
TEST(TextRoutinesTest, DoubleByteSearchSkipsTrailBytes) {
  const LeadByteTable table = DoubleByteTable();
  struct Case {
    std::string pattern;
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {";", "\x81;a;b", 4},                  // the first ";" is a trail byte
      {"\\", "\x95\\x\\", 4},
      {"B", "\x82\xA0" "B", 3},
      {"\xA0", "\x82\xA0", 0},               // never from a trail byte
      {"\xE0", "a\xE0", 2},                  // a lead byte at the very end
      {"\x82\xA0", "a\x82\xA0", 2},
      {"a", "xa", 2},
      {"b", std::string("a\0b", 3), 0},      // the text ends at NUL
      {std::string("b\0z", 3), "ab", 2},     // the pattern ends at NUL
      {"", "abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vcard2xml::MultiBytePos(c.pattern, c.text, table), c.expected) << c.text;
  }

  // The search is passed in as an argument, which allows cutting tokens by double-byte rules
  // whatever SearchPos holds. With the table the cut falls at byte 4: token "\x81;a", rest "b".
  const vcard2xml::PosFunction chosen = vcard2xml::ChooseSearchPos(table);
  std::string source = "\x81;a;b";
  EXPECT_EQ(FetchTokenWith(source, ";", true, chosen), "\x81;a");
  EXPECT_EQ(source, "b");
  // Refilled because the call above has cut the string. With an empty table the choice is a plain
  // search, which cuts at byte 2 and leaves "a;b".
  source = "\x81;a;b";
  EXPECT_EQ(FetchTokenWith(source, ";", true, vcard2xml::ChooseSearchPos(LeadByteTable{})),
            "\x81");
  EXPECT_EQ(source, "a;b");
}

// Words come from bare parameters and from TYPE in any letter case, are trimmed, stripped of
// quotes and put in upper case. Other parameters with "=" give none. Without a ":" outside quotes
// the whole text is the value.
TEST(TextRoutinesTest, SplitTypesAndValue) {
  struct Case {
    const char* text;
    const char* words;  // joined with "|"
    const char* value;
  };
  // In the long TYPE case the quoted list gives VOICE and HOME, the second TYPE gives CELL, and
  // CHARSET, PREF, the empty "Type=" and the empty quotes add nothing. "2ND" and "Summer house"
  // cannot be element names, while "X_1" and "_a.b-c" can. A quote that is not closed does not
  // hide the ":", so `TYPE="a:v` gives A and "v".
  const Case cases[] = {
      {"no colon", "", "no colon"},
      {"WORK;FAX:1", "WORK|FAX", "1"},
      {";;work,,fax:a:b", "WORK|FAX", "a:b"},
      {"TYPE=\"voice,home\";type=CELL;CHARSET=UTF-8;PREF=1;Type=;\"\":x", "VOICE|HOME|CELL", "x"},
      {"\"Home\";x-Custom:v", "HOME|X-CUSTOM", "v"},
      {" work :v", "WORK", "v"},
      {"TYPE=2ND;TYPE=Summer house;X_1;_a.b-c:v", "X_1|_A.B-C", "v"},
      {"GEO=\"geo:1,2\";TYPE=home:v:w", "HOME", "v:w"},
      {"TYPE=\"a:v", "A", "v"},
      {":", "", ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that the ":" case shows the value being set to empty.
    std::string value = "old";
    TStringList words = vcard2xml::SplitTypesAndValue(c.text, value);
    std::string joined;
    for (int i = 0; i < words.Count(); ++i) joined += (i ? "|" : "") + words[i];
    EXPECT_EQ(joined, c.words) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Both helpers append to what the list already holds and skip empty text. ",a,,b c," has five
// pieces, three of them empty, so two are added; the blank inside "b c" does not split.
TEST(TextRoutinesTest, SplitByCharAndAddIfNotEmpty) {
  TStringList list;
  vcard2xml::AddIfNotEmpty(list, "");
  vcard2xml::AddIfNotEmpty(list, "first");
  vcard2xml::SplitByChar(list, ",a,,b c,", ',');
  vcard2xml::SplitByChar(list, "", ',');
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"first", "a", "b c"}));
}

// The writers take the text behind the property name, parameters included, and return UTF-16.
TEST(TextRoutinesTest, WritersReturnWideText) {
  // The text has no property name: HOME is read as a type word, and 0x80 goes through the code
  // page to U+20AC.
  EXPECT_EQ(vcard2xml::TelToXml("HOME:\x80 1"),
            u"<TEL><NUMBER>\u20AC 1</NUMBER><HOME/><VOICE/></TEL>");
  // Neither an item list without items nor an AGENT value leaves an element, not even an empty
  // one.
  EXPECT_EQ(vcard2xml::NicknamesToXml(","), u"");
  EXPECT_EQ(vcard2xml::AgentToXml("BEGIN:VCARD"), u"");
}

}  // namespace
