#include "vcard/vCard2XML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

using vcard2xml::FetchToken;
using vcard2xml::FetchTokenWith;
using vcard2xml::LeadByteTable;

TStringList ListOf(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

std::vector<std::string> LinesOf(const TStringList& list) { return list.Lines(); }

// The entry as UTF-8, so that failures print readably.
std::string Utf8(const std::u16string& text) { return codepage::WideToUtf8(text); }

// Converts one card made of BEGIN, `body` and END; returns the entry as UTF-8.
std::string ConvertCard(const std::vector<std::string>& body) {
  std::vector<std::string> lines = {"BEGIN:VCARD"};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("END:VCARD");
  TStringList list = ListOf(lines);
  std::u16string xml;
  TvCard2XML converter;
  converter.ConvertFirstCard(list, xml);
  EXPECT_TRUE(list.Empty());
  return Utf8(xml);
}

// ---- Card extraction --------------------------------------------------------

TEST(ConvertFirstCardTest, NoCardEmptiesTheLines) {
  const std::vector<std::vector<std::string>> inputs = {
      {},
      {"END:VCARD", "FN:x", ""},
  };
  for (const auto& input : inputs) {
    TStringList lines = ListOf(input);
    std::u16string xml = u"old";
    TvCard2XML converter;
    converter.ConvertFirstCard(lines, xml);
    EXPECT_EQ(xml, u"");
    EXPECT_TRUE(lines.Empty());
  }
}

TEST(ConvertFirstCardTest, WhichLinesOpenACard) {
  struct Case {
    const char* begin;
    bool opens;
  };
  const Case cases[] = {
      {"BEGIN:VCARD", true},
      {"begin:vCard", true},
      {"  BEGIN:VCARD\t ", true},
      {"\x01\x1F" "BEGIN:VCARD\r", true},
      {"BEGIN: VCARD", false},
      {"BEGIN:VCARDS", false},
      {"BEGIN:VCARD x", false},
      {"\xEF\xBB\xBF" "BEGIN:VCARD", false},
  };
  for (const Case& c : cases) {
    TStringList lines = ListOf({c.begin, "FN:A", "END:VCARD"});
    std::u16string xml;
    TvCard2XML converter;
    converter.ConvertFirstCard(lines, xml);
    EXPECT_EQ(Utf8(xml), c.opens ? "<vCard><FN>A</FN></vCard>" : "") << c.begin;
    EXPECT_TRUE(lines.Empty()) << c.begin;
  }
}

TEST(ConvertFirstCardTest, TwoCardsWithLinesAround) {
  TStringList lines = ListOf({"junk", "BEGIN:VCARD", "FN:One", "end:vcard", "between",
                              "BEGIN:VCARD", "FN:Two", "END:VCARD", "trailer", ""});
  TvCard2XML converter;  // one converter serves the calls in turn
  std::u16string xml;

  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>One</FN></vCard>");
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"between", "BEGIN:VCARD", "FN:Two",
                                                       "END:VCARD", "trailer", ""}));

  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>Two</FN></vCard>");
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"trailer", ""}));

  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(xml, u"");
  EXPECT_TRUE(lines.Empty());
}

TEST(ConvertFirstCardTest, CardWithoutEndTakesAllLines) {
  TStringList lines = ListOf({"x", "BEGIN:VCARD", "FN:A", "", "TEL:1"});
  std::u16string xml;
  TvCard2XML().ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>A</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>");
  EXPECT_TRUE(lines.Empty());
}

TEST(ConvertFirstCardTest, EmbeddedCardEndsAtTheInnerEnd) {
  TStringList lines = ListOf({"BEGIN:VCARD", "FN:Outer", "AGENT:", "BEGIN:VCARD", "FN:Inner",
                              "END:VCARD", "NOTE:rest", "END:VCARD"});
  std::u16string xml;
  TvCard2XML converter;
  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><FN>Outer</FN><FN>Inner</FN></vCard>");
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"NOTE:rest", "END:VCARD"}));
  converter.ConvertFirstCard(lines, xml);
  EXPECT_EQ(xml, u"");
  EXPECT_TRUE(lines.Empty());
}

TEST(ConvertFirstCardTest, BeginAndEndOnly) {
  EXPECT_EQ(ConvertCard({}), "<vCard></vCard>");
}

TEST(ConvertFirstCardTest, EmptyLinesAreDroppedBlankLinesKept) {
  // The empty line does not stop the encoded value's continuation; a line of
  // blanks is a continuation line of its own.
  EXPECT_EQ(ConvertCard({"NOTE;ENCODING=QUOTED-PRINTABLE:a=", "", "b", "   ", "c"}),
            "<vCard><NOTE>ab\r\n\r\nc</NOTE></vCard>");
}

// ---- Properties -------------------------------------------------------------

struct PropertyCase {
  std::vector<std::string> body;
  const char* expected;  // the entry between <vCard> and </vCard>
};

std::string Describe(const std::vector<std::string>& body) {
  std::string text;
  for (const std::string& line : body) text += line + "|";
  return text;
}

void RunCases(const std::vector<PropertyCase>& cases) {
  for (const PropertyCase& c : cases) {
    EXPECT_EQ(ConvertCard(c.body), std::string("<vCard>") + c.expected + "</vCard>")
        << Describe(c.body);
  }
}

TEST(CardToXmlTest, StructuredNames) {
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
  });
}

TEST(CardToXmlTest, Addresses) {
  RunCases({
      {{"ADR:;;Main St 1;Town;;;Land"},
       "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>Main St 1</STREET>"
       "<LOCALITY>Town</LOCALITY><CTRY>Land</CTRY></ADR>"},
      {{"ADR;HOME:a;b;c;d;e;f;g;h;i"},
       "<ADR><HOME/><POBOX>a</POBOX><EXTADR>b</EXTADR><STREET>c</STREET><LOCALITY>d</LOCALITY>"
       "<REGION>e</REGION><PCODE>f</PCODE><CTRY>g</CTRY></ADR>"},
      {{"ADR;CHARSET=UTF-8:;;S"},
       "<ADR><INTL/><POSTAL/><PARCEL/><WORK/><STREET>S</STREET></ADR>"},
      {{"LABEL:Main St 1: Town"}, "<LABEL><MAIN ST 1/><LINE> Town</LINE></LABEL>"},
      {{"LABEL;HOME;ENCODING=QUOTED-PRINTABLE:Main St=0D=0ATown"},
       "<LABEL><HOME/><LINE>Main St\r\nTown</LINE></LABEL>"},
      {{"LABEL;TYPE=work:a;b"}, "<LABEL><WORK/><LINE>a;b</LINE></LABEL>"},
  });
}

TEST(CardToXmlTest, Telephones) {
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
      {{"TEL;VALUE=uri;Type=\"voice,home\":tel:+1-555"},
       "<TEL><NUMBER>tel:+1-555</NUMBER><VOICE/><HOME/></TEL>"},
      {{"TEL;CHARSET=UTF-8;ENCODING=8BIT:1"}, "<TEL><NUMBER>1</NUMBER><VOICE/></TEL>"},
      {{"TEL;WORK:+1", " 555"}, "<TEL><NUMBER>+1555</NUMBER><WORK/><VOICE/></TEL>"},
  });
}

TEST(CardToXmlTest, Emails) {
  RunCases({
      {{"EMAIL;INTERNET;PREF:a@b"}, "<EMAIL><USERID>a@b</USERID><PREF/><INTERNET/></EMAIL>"},
      {{"EMAIL;INTERNET;HOME:a@b"}, "<EMAIL><USERID>a@b</USERID><INTERNET/></EMAIL>"},
      {{"EMAIL;PREF;PREF:a@b"}, "<EMAIL><USERID>a@b</USERID><PREF/><PREF/></EMAIL>"},
      {{"EMAIL:a@b"}, "<EMAIL><USERID>a@b</USERID></EMAIL>"},
      {{"EMAIL:mailto:a@b"}, "<EMAIL><USERID>a@b</USERID><MAILTO/></EMAIL>"},
      {{"EMAIL;X&Y:a@b"}, "<EMAIL><USERID>a@b</USERID><X&amp;Y/></EMAIL>"},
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

TEST(CardToXmlTest, SimpleProperties) {
  RunCases({
      {{"FN;CHARSET=UTF-8:Ann"}, "<FN>CHARSET=UTF-8:Ann</FN>"},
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
      {{"REV:2024-01-01T10:00:00Z&x<b/>"}, "<REV>2024-01-01T10:00:00Z&x<b/></REV>"},
      {{"CLASS:PUBLIC"}, "<CLASS><PUBLIC/></CLASS>"},
      {{"CLASS:"}, "<CLASS></></CLASS>"},
  });
}

TEST(CardToXmlTest, IgnoredPropertiesAndFoldedLines) {
  RunCases({
      {{"PHOTO;ENCODING=BASE64;TYPE=JPEG:AAAA", " BBBB", " CC:CC", "FN:x"}, "<FN>x</FN>"},
      {{"AGENT:BEGIN:VCARD", " FN:y", "LOGO:l", "SOUND:s", "KEY:k", "X-FOO:bar"}, ""},
      {{"NOTE:one", " two", "\tthree \t", "FN:x"}, "<NOTE>onetwothree</NOTE><FN>x</FN>"},
      {{"NOTE:one", "  "}, "<NOTE>one</NOTE>"},
  });
}

TEST(CardToXmlTest, QuotedPrintableValues) {
  RunCases({
      {{"NOTE;ENCODING=QUOTED-PRINTABLE:line one=", "line two"}, "<NOTE>line oneline two</NOTE>"},
      {{"NOTE;QUOTED-PRINTABLE:line one", "  line two  "}, "<NOTE>line one\r\nline two  </NOTE>"},
      {{"NOTE;quoted-printable:a", "TITLE:b"}, "<NOTE>a</NOTE><TITLE>b</TITLE>"},
      {{"NOTE;Encoding=Quoted-Printable:=3C=3e=4X=", " x:y"}, "<NOTE>&lt;&gt;=4Xx:y</NOTE>"},
      {{"NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9"},
       "<NOTE>CHARSET=UTF-8:caf\u00C3\u00A9</NOTE>"},
      {{"N;ENCODING=QUOTED-PRINTABLE:M=FCller;Hans"},
       "<N><FAMILY>M\u00FCller</FAMILY><GIVEN>Hans</GIVEN></N>"},
      {{"TEL;QUOTED-PRINTABLE;WORK:=31=32"}, "<TEL><NUMBER>12</NUMBER><WORK/><VOICE/></TEL>"},
      {{"X-QUOTED-PRINTABLE:a"}, ""},
  });
}

TEST(CardToXmlTest, EncodedValueOnTheLastLineStandsAlone) {
  TStringList lines = ListOf({"BEGIN:VCARD", "NOTE;QUOTED-PRINTABLE:a=3D"});
  std::u16string xml;
  TvCard2XML().ConvertFirstCard(lines, xml);
  EXPECT_EQ(Utf8(xml), "<vCard><NOTE>a=</NOTE></vCard>");
}

TEST(CardToXmlTest, BytesAreReadThroughTheCodePage) {
  // UTF-8 bytes stay two code page characters; 0x80 is the euro sign; the
  // code page's undefined 0x81 survives as U+0081.
  const std::u16string expected =
      u"<vCard><FN>J\u00C3\u00BCrgen</FN><NOTE>\u20AC\u0081</NOTE></vCard>";
  TStringList lines =
      ListOf({"BEGIN:VCARD", "FN:J\xC3\xBCrgen", "NOTE:\x80\x81", "END:VCARD"});
  std::u16string xml;
  TvCard2XML().ConvertFirstCard(lines, xml);
  EXPECT_EQ(xml, expected);
}

// ---- Module routines --------------------------------------------------------

TEST(TextRoutinesTest, XmlEscape) {
  EXPECT_EQ(vcard2xml::XmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(vcard2xml::XmlEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(vcard2xml::XmlEscape("x\r\n\x01"), "x\r\n\x01");
}

TEST(TextRoutinesTest, IndexOfText) {
  EXPECT_EQ(vcard2xml::IndexOfText("FN", vcard2xml::PropertyNames, true), 0);
  EXPECT_EQ(vcard2xml::IndexOfText("fn", vcard2xml::PropertyNames, true), -1);
  EXPECT_EQ(vcard2xml::IndexOfText("sort-string", vcard2xml::PropertyNames, false), 21);
  EXPECT_EQ(vcard2xml::IndexOfText("KEY", vcard2xml::PropertyNames, true), 27);
  EXPECT_EQ(vcard2xml::IndexOfText("FN", nullptr, 0, true), -1);
}

TEST(TextRoutinesTest, FetchToken) {
  struct Case {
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
    std::string kept = c.source;
    EXPECT_EQ(FetchToken(kept, c.delimiter, false), c.token) << c.source;
    EXPECT_EQ(kept, c.source);
  }
}

TEST(TextRoutinesTest, PlainPos) {
  EXPECT_EQ(vcard2xml::PlainPos("b", "abc"), 2);
  EXPECT_EQ(vcard2xml::PlainPos("x", "abc"), 0);
  EXPECT_EQ(vcard2xml::PlainPos("", "abc"), 0);
  EXPECT_EQ(vcard2xml::PlainPos("c", std::string("a\0c", 3)), 3);
  EXPECT_EQ(vcard2xml::PlainPos(";", "\x81;"), 2);
}

TEST(TextRoutinesTest, SingleByteCodePageSearchesPlainly) {
  const LeadByteTable lead = vcard2xml::CodePageLeadBytes();
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(lead[b]) << b;
  using Plain = int (*)(const std::string&, const std::string&);
  const Plain* chosen = vcard2xml::SearchPos.target<Plain>();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(*chosen, &vcard2xml::PlainPos);
}

LeadByteTable DoubleByteTable() {
  LeadByteTable table{};
  for (int b = 0x81; b <= 0x9F; ++b) table[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) table[b] = true;
  return table;
}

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

  const vcard2xml::PosFunction chosen = vcard2xml::ChooseSearchPos(table);
  std::string source = "\x81;a;b";
  EXPECT_EQ(FetchTokenWith(source, ";", true, chosen), "\x81;a");
  EXPECT_EQ(source, "b");
  source = "\x81;a;b";
  EXPECT_EQ(FetchTokenWith(source, ";", true, vcard2xml::ChooseSearchPos(LeadByteTable{})),
            "\x81");
  EXPECT_EQ(source, "a;b");
}

TEST(TextRoutinesTest, SplitTypesAndValue) {
  struct Case {
    const char* text;
    const char* words;  // joined with "|"
    const char* value;
  };
  const Case cases[] = {
      {"no colon", "", "no colon"},
      {"WORK;FAX:1", "WORK|FAX", "1"},
      {";;work,,fax:a:b", "WORK|FAX", "a:b"},
      {"TYPE=\"voice,home\";type=CELL;CHARSET=UTF-8;PREF=1;Type=;\"\":x", "VOICE|HOME|CELL", "x"},
      {"\"Home\";x-Custom:v", "HOME|X-CUSTOM", "v"},
      {" work :v", " WORK ", "v"},
      {":", "", ""},
  };
  for (const Case& c : cases) {
    std::string value = "old";
    TStringList words = vcard2xml::SplitTypesAndValue(c.text, value);
    std::string joined;
    for (int i = 0; i < words.Count(); ++i) joined += (i ? "|" : "") + words[i];
    EXPECT_EQ(joined, c.words) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(TextRoutinesTest, SplitByCharAndAddIfNotEmpty) {
  TStringList list;
  vcard2xml::AddIfNotEmpty(list, "");
  vcard2xml::AddIfNotEmpty(list, "first");
  vcard2xml::SplitByChar(list, ",a,,b c,", ',');
  vcard2xml::SplitByChar(list, "", ',');
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"first", "a", "b c"}));
}

TEST(TextRoutinesTest, WritersReturnWideText) {
  EXPECT_EQ(vcard2xml::TelToXml("HOME:\x80 1"),
            u"<TEL><NUMBER>\u20AC 1</NUMBER><HOME/><VOICE/></TEL>");
  EXPECT_EQ(vcard2xml::NicknamesToXml(","), u"");
  EXPECT_EQ(vcard2xml::AgentToXml("BEGIN:VCARD"), u"");
}

}  // namespace
