/*
 * Checks how new record identifiers are made from a time stamp and kept apart from those already
 * in a document, and how vCard text becomes XML one card at a time. Typically a test loads a small
 * XML text through Doc, feeds known stamps from a ScriptedClock and compares the identifier with a
 * literal. The index tests keep a clock over several draws, so that a draw builds on the one
 * before, and call Update after the document has changed. The feed tests run a text until nothing
 * is left of it, against literal results and against a plain line-list reference.
 */
#include "service/record_ids.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/codepage.h"
#include "platform/string_list.h"
#include "vcard/vCard2XML.h"
#include "xmldoc/quickdom.h"

namespace {

// A clock that gives the listed stamps in turn; after them, every reading is
// one millisecond later than the one before.
class ScriptedClock {
 public:
  // The list must hold at least one stamp, because a reading past its end is derived from the last
  // element.
  explicit ScriptedClock(std::vector<TLocalTimeStamp> stamps) : stamps_(std::move(stamps)) {}
  TLocalTimeStamp operator()() {
    if (next_ < stamps_.size()) return stamps_[next_++];
    // The derived stamp is appended as well, so the next reading past the end builds on it: from
    // {kNoon} alone the readings are 43200000, 43200001 and 43200002 ms. ms is raised without a
    // carry into days, so a script should not end at the last millisecond of a day.
    TLocalTimeStamp last = stamps_.back();
    ++last.ms;
    stamps_.push_back(last);
    return stamps_[next_++];
  }

 private:
  std::vector<TLocalTimeStamp> stamps_;
  // Index of the next reading; it equals stamps_.size() when the script is used up.
  std::size_t next_ = 0;
};

// Noon of 1 January 2000 and the two milliseconds after it.
const TLocalTimeStamp kNoon{36526, 43200000};
const TLocalTimeStamp kNoon1{36526, 43200001};
const TLocalTimeStamp kNoon2{36526, 43200002};
// An identifier is days * 1000000000 plus the fraction of the day in billionths. Noon is half a
// day, which gives 36526 and 500000000. A millisecond is 1000000000 / 86400000 units, so the first
// one after noon rounds to 12 and the second, 23.148, to 23.
const char kNoonId[] = "36526500000000";
const char kNoon1Id[] = "36526500000012";
const char kNoon2Id[] = "36526500000023";
// The numbers right above the identifier of noon.
const char kNoonPlus1Id[] = "36526500000001";
// No whole millisecond gives a number between 0 and 12 units after noon. A result that ends in 1
// or 2 therefore shows that the draw counted upward and did not take a later clock reading.
const char kNoonPlus2Id[] = "36526500000002";

// A document read from `xml`.
class Doc {
 public:
  // The checks are EXPECT because the ASSERT macros return from the function and cannot stand in a
  // constructor. A failed step is reported and the steps after it still run.
  explicit Doc(const std::string& xml) {
    // mkstemp writes the generated name into this array, so it has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/record_ids_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::string bytes = xml;
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    close(fd);
    EXPECT_EQ(0, dom.LoadFromFile(path)) << xml;
    unlink(path);
  }
  TQuickDom dom;
};

std::string Draw(TQuickDom& dom, std::vector<TLocalTimeStamp> stamps) {
  // The clock lives for this one draw. std::ref hands over the object itself, so its position
  // advances in place and not in a copy.
  ScriptedClock clock(std::move(stamps));
  std::string id;
  NewRecordID(dom, id, std::ref(clock));
  return id;
}

// Results are compared as UTF-8, so the expected texts can be ordinary string literals.
std::string Utf8(const std::u16string& text) { return codepage::WideToUtf8(text); }

// A text with zero bytes in it.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // The length is given explicitly because a std::string made from a plain pointer would end at
  // the first zero byte. N counts the terminating zero of the literal, which N - 1 leaves out.
  return std::string(text, N - 1);
}

TEST(RecordIdTest, ValueFromDayCount) {
  // The expected texts follow from ms * 1000000000 / 86400000, rounded. For 86399999 ms that is
  // 999999988.43, so the last millisecond of a day still stays below the number of the next
  // midnight. There is no padding: on day 0 only the digits of the fraction remain.
  struct Case {
    TLocalTimeStamp stamp;
    const char* text;
  } cases[] = {
      {kNoon, "36526500000000"},
      {kNoon1, "36526500000012"},  // 11.574 units per millisecond
      {{45000, 0}, "45000000000000"},
      {{45000, 1}, "45000000000012"},
      {{45000, 86399999}, "45000999999988"},
      // Exact halves go to the even neighbour.
      {{0, 27}, "312"},    // 312.5
      {{0, 135}, "1562"},  // 1562.5
      {{0, 81}, "938"},    // 937.5
      // The double product lies just below the half here.
      {{0, 351}, "4062"},
      {{0, 0}, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, RecordIdText(c.stamp)) << c.stamp.days << " " << c.stamp.ms;
  }
  EXPECT_EQ(36526500000000, RecordIdValue(kNoon));
}

TEST(RecordIdTest, ClockCountsDaysFrom1899) {
  const char* old_tz = std::getenv("TZ");
  // getenv points into the environment, which setenv may overwrite, so the value is copied before
  // the change. Afterwards old_tz is only compared with null, which tells an unset TZ from an
  // empty one.
  std::string saved = old_tz != nullptr ? old_tz : "";
  // In UTC the local time is what time() counts, so the expected day and second of the day come
  // from plain division. tzset makes the new zone take effect.
  setenv("TZ", "UTC", 1);
  tzset();
  TLocalTimeStamp stamp;
  time_t before;
  time_t after;
  do {  // read again when a second boundary fell between the two readings
    before = time(nullptr);
    stamp = LocalTimeStampNow();
    after = time(nullptr);
  } while (before != after);
  // 25569 days lie between 30 December 1899 and 1 January 1970.
  EXPECT_EQ(before / 86400 + 25569, stamp.days);
  // time() knows whole seconds only, so the milliseconds are cut off the stamp first. With before
  // = 90061 the second of the day is 3661, and the stamp must read 3661000 after the cut.
  EXPECT_EQ((before % 86400) * 1000, stamp.ms - stamp.ms % 1000);
  // Tests in one process share the environment, so TZ goes back to its former value, or to being
  // unset.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(RecordIdTest, DrawAvoidsPresentIdentifiers) {
  struct Case {
    const char* name;
    std::string xml;
    const char* id;
  } cases[] = {
      {"no entries", "<xBase/>", kNoonId},
      {"no document element children", "<xBase>text</xBase>", kNoonId},
      {"clock value taken", "<xBase><vCard><FN>a</FN><ID>36526500000000</ID></vCard></xBase>",
       kNoonPlus1Id},
      {"the number above it taken too",
       "<xBase><vCard><ID>36526500000001</ID></vCard><vCard><ID>36526500000000</ID></vCard></xBase>",
       kNoonPlus2Id},
      {"entry without children in between",
       "<xBase><vCard><ID>1</ID></vCard><vCard/><vCard>x</vCard><Other/>"
       "<vCard><ID>36526500000000</ID></vCard></xBase>",
       kNoonPlus1Id},
      {"only the first ID counts",
       "<xBase><vCard><ID>7</ID><ID>36526500000000</ID></vCard></xBase>", kNoonId},
      {"other records do not count",
       "<xUser><User><USER>a</USER><ID>36526500000000</ID></User></xUser>", kNoonId},
      {"nested entries do not count",
       "<xBase><Group><vCard><ID>36526500000000</ID></vCard></Group></xBase>", kNoonId},
      {"the text must be equal",
       "<xBase><vCard><ID>036526500000000</ID></vCard><vCard><ID>36526500000000x</ID></vCard>"
       "</xBase>",
       kNoonId},
      {"any document element name", "<A><vCard><ID>36526500000000</ID></vCard></A>",
       kNoonPlus1Id},
  };
  for (const Case& c : cases) {
    // The script's second stamp lies two milliseconds on, so a draw that read the clock again
    // would return kNoon2Id where kNoonPlus1Id is expected. With 0 and 1 above noon both taken,
    // the draw counts up to 2, although the entries hold them in the reverse order.
    Doc doc(c.xml);
    // The clock is read once: a taken value is not drawn again.
    EXPECT_EQ(c.id, Draw(doc.dom, {kNoon, kNoon2})) << c.name;
  }
}

// The identifiers of one index never wait for the clock: a clock that
// stands still still gives a new identifier at every draw, above the last
// one drawn and above every number that the entries hold from there on.
TEST(RecordIdIndexTest, DrawsAboveTheLastAndThePresentWithoutWaiting) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<TLocalTimeStamp> stamps;  // one reading per draw
    std::vector<const char*> ids;
  } cases[] = {
      {"a clock that stands still", "<xBase/>", {kNoon, kNoon, kNoon},
       {kNoonId, kNoonPlus1Id, kNoonPlus2Id}},
      {"a clock that goes back", "<xBase/>", {kNoon1, kNoon, kNoon2},
       {kNoon1Id, "36526500000013", kNoon2Id}},
      {"a run of taken numbers is stepped over",
       "<xBase><vCard><ID>36526500000001</ID></vCard><vCard><ID>36526500000000</ID></vCard>"
       "<vCard><ID>36526500000003</ID></vCard><vCard><ID>36526500000004</ID></vCard></xBase>",
       {kNoon, kNoon, kNoon, kNoon1},
       {kNoonPlus2Id, "36526500000005", "36526500000006", kNoon1Id}},
      {"texts that are no numbers, or other numbers, do not matter",
       "<xBase><vCard><ID>abc</ID></vCard><vCard><ID>-1</ID></vCard>"
       "<vCard><ID>99999999999999999999999</ID></vCard><vCard><ID>36526500000000.0</ID></vCard>"
       "</xBase>",
       {kNoon, kNoon}, {kNoonId, kNoonPlus1Id}},
  };
  for (const Case& c : cases) {
    Doc doc(c.xml);
    TRecordIdIndex index;
    // The document does not change between the draws below, so the identifiers drawn are never
    // among its entries. That they differ rests on the index remembering the last one drawn.
    index.Load(doc.dom);
    // One clock serves all draws of a case. std::ref lets it move from stamp to stamp, since a
    // fresh copy for each draw would start at the first stamp again.
    ScriptedClock clock(c.stamps);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      // In the run of taken numbers the entries hold 0, 1, 3 and 4 above noon. The first draw
      // starts at 0 and ends at 2, the second passes 3 and 4 and takes 5, and the third takes 6.
      // For the fourth the clock stands at 12, ahead of the last number, so its value is used as
      // it is.
      EXPECT_EQ(c.ids[i], index.Draw(std::ref(clock))) << c.name << " draw " << i;
    }
  }
}

// The last identifier drawn, carried to a later index, keeps identifiers
// increasing from request to request.
TEST(RecordIdIndexTest, LastDrawnCarriesOver) {
  Doc doc("<xBase/>");
  TRecordIdIndex first;
  first.Load(doc.dom);
  // Loading a document does not count as drawing, whatever identifiers it holds.
  EXPECT_EQ(TRecordIdIndex::kNoneDrawn, first.LastDrawn());
  ScriptedClock clock({kNoon1, kNoon});
  EXPECT_EQ(kNoon1Id, first.Draw(std::ref(clock)));
  EXPECT_EQ(36526500000012, first.LastDrawn());
  TRecordIdIndex second;
  second.Load(doc.dom);
  // The shared clock reads noon next, which alone would give a number ending in 00. The value
  // carried over ends in 12 and is higher, so the draw must give 13.
  second.SetLastDrawn(first.LastDrawn());
  EXPECT_EQ("36526500000013", second.Draw(std::ref(clock)));
}

TEST(RecordIdTest, CursorStaysWhereItWas) {
  Doc doc("<xBase><vCard><FN>a</FN><ID>36526500000000</ID></vCard><vCard><FN>b</FN></vCard></xBase>");
  // The cursor goes into the second record while the taken identifier stands in the first, so the
  // search has to look at a record other than the one that holds the cursor.
  ASSERT_TRUE(doc.dom.SelectFirst(u"/xBase/vCard[2]/FN"));
  TXpNode fn = doc.dom.GetCursor();
  EXPECT_EQ(kNoonPlus1Id, Draw(doc.dom, {kNoon, kNoon1}));
  EXPECT_EQ(fn, doc.dom.GetCursor());
  std::string text;
  doc.dom.GetText(text);
  EXPECT_EQ("b", text);

  // A null cursor is a state to be kept as well: it must come back as null and not as some node
  // that the search visited.
  doc.dom.SetCursor(nullptr);
  EXPECT_EQ(kNoonPlus1Id, Draw(doc.dom, {kNoon, kNoon1}));
  EXPECT_EQ(nullptr, doc.dom.GetCursor());
}

TEST(RecordIdTest, EmptyDocument) {
  // Nothing has been loaded, so there is not even a document element, and the draw must fall back
  // on the bare clock value.
  TQuickDom dom;
  EXPECT_EQ(kNoonId, Draw(dom, {kNoon}));
}

TEST(RecordIdTest, RealClockGivesDistinctValuesToQuickInserts) {
  Doc doc("<xBase/>");
  TRecordIdIndex index;
  index.Load(doc.dom);
  std::vector<std::string> drawn;
  for (int i = 0; i < 5; ++i) {
    // AppendXml adds below the cursor, which the round before left inside its record. Without this
    // step the new vCard would end up nested and would not count as an entry.
    ASSERT_TRUE(doc.dom.GoRoot());
    std::string errors;
    ASSERT_EQ(0, doc.dom.AppendXml("<vCard/>", errors));
    TXpNode record = doc.dom.GetCursor();
    // The order matters: the identifier is drawn, then written into the record, and Update comes
    // last because it takes up the text that the record holds at that moment.
    std::string id = index.Draw(LocalTimeStampNow);
    ASSERT_TRUE(doc.dom.AddChild("ID"));
    ASSERT_TRUE(doc.dom.SetText(id));
    index.Update(doc.dom, record);
    for (const std::string& earlier : drawn) EXPECT_NE(earlier, id);
    // A day count of five digits and nine digits for the fraction of the day.
    EXPECT_EQ(14u, id.size()) << id;
    drawn.push_back(id);
    // The plain draw sees the same entries.
    std::string plain;
    // This identifier is never stored in the document, so it may repeat from round to round. It is
    // only held against the identifiers that the entries carry.
    NewRecordID(doc.dom, plain);
    for (const std::string& earlier : drawn) EXPECT_NE(earlier, plain);
  }
}

TEST(RecordIdIndexTest, UpdateFollowsAppendedRecords) {
  Doc doc("<xBase><vCard><ID>1</ID></vCard><vCard><ID>2</ID></vCard></xBase>");
  TRecordIdIndex index;
  index.Load(doc.dom);
  EXPECT_TRUE(index.Contains("1"));
  EXPECT_TRUE(index.Contains("2"));
  EXPECT_FALSE(index.Contains(""));
  EXPECT_FALSE(index.Contains("3"));

  std::string errors;
  // All steps work on one document and one index. The records that must not count come first,
  // because Contains would stay true for the later steps once a vCard with the text 3 is in.
  struct Step {
    const char* xml;
    bool counts;  // whether its ID "3" counts
  } steps[] = {
      {"<Other><ID>3</ID></Other>", false},
      {"<vcard><ID>3</ID></vcard>", false},
      {"<vCard><ID>3</ID></vCard>", true},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(doc.dom.GoRoot());
    ASSERT_EQ(0, doc.dom.AppendXml(s.xml, errors));
    TXpNode record = doc.dom.GetCursor();
    // The cursor is moved off the record and onto its child, so that the check after Update can
    // tell an untouched cursor from one left on the record.
    ASSERT_TRUE(doc.dom.FirstChild());
    TXpNode inside = doc.dom.GetCursor();
    index.Update(doc.dom, record);
    EXPECT_EQ(inside, doc.dom.GetCursor()) << s.xml;
    EXPECT_EQ(s.counts, index.Contains("3")) << s.xml;
  }

  // The last record changes its ID: the old text goes, the new one counts.
  TXpNode record = doc.dom.GetCursor();
  // The loop ended with the cursor on the ID of the last vCard, and Update needs the record
  // itself, so the cursor goes up one level first.
  ASSERT_TRUE(doc.dom.GoUp());
  record = doc.dom.GetCursor();
  ASSERT_TRUE(doc.dom.FirstChild());
  // From here on the second entry of the loaded text and this one both hold 2.
  ASSERT_TRUE(doc.dom.SetText("2"));
  index.Update(doc.dom, record);
  EXPECT_FALSE(index.Contains("3"));
  EXPECT_TRUE(index.Contains("2"));
  // Two entries held "2"; one of them changes, the other still counts.
  ASSERT_TRUE(doc.dom.SetText("4"));
  index.Update(doc.dom, record);
  EXPECT_TRUE(index.Contains("2"));
  EXPECT_TRUE(index.Contains("4"));
}

TEST(RecordIdIndexTest, FirstEntryOfUsersDocument) {
  // No vCard among the records before: the appended one is found all the same.
  Doc doc("<xUser><User><USER>a</USER></User></xUser>");
  TRecordIdIndex index;
  index.Load(doc.dom);
  std::string errors;
  ASSERT_TRUE(doc.dom.GoRoot());
  ASSERT_EQ(0, doc.dom.AppendXml("<vCard><ID>36526500000000</ID></vCard>", errors));
  // AppendXml leaves the cursor on the element it added, and that is the record to hand over.
  index.Update(doc.dom, doc.dom.GetCursor());
  ScriptedClock clock({kNoon, kNoon1});
  // Had Update missed the entry, the draw would give the identifier of noon itself. The 1 at the
  // end shows that the entry counts.
  EXPECT_EQ(kNoonPlus1Id, index.Draw(std::ref(clock)));
}

// ---- vCard feed ----

// The feed's behaviour written the plain way: the whole text without its
// zero bytes as a line list, the converter on it, the list back to text.
void PlainVCardTextToXml(std::string& text, std::u16string& xml) {
  // Cleared first, so that a text without a card yields an empty result and not the XML of the
  // call before.
  xml.clear();
  TStringList lines;
  std::string without_nul = text;
  // The bytes are taken out before the text is split into lines, so FN:T, a zero byte and wo
  // become one line FN:Two, and a line holding just a zero byte becomes an empty line.
  without_nul.erase(std::remove(without_nul.begin(), without_nul.end(), '\0'), without_nul.end());
  lines.SetText(without_nul);
  TvCard2XML converter;
  converter.ConvertFirstCard(lines, xml);
  // The lines still in the list become the input of the next call. Each gets CR LF at its end, so
  // lone CR or LF are gone from the rest after one call.
  text = lines.Text();
}

struct Call {
  std::string xml;   // UTF-8
  std::string rest;  // the text after the call
};

// Calls the feed at least once, so even an empty text yields one entry. text is this function's
// own copy and is replaced by the rest at each call. The limit of 100 ends the loop should a call
// take nothing off the text.
std::vector<Call> FeedAll(std::string text) {
  std::vector<Call> calls;
  std::u16string xml;
  do {
    VCardTextToXml(text, xml);
    calls.push_back({Utf8(xml), text});
  } while (!text.empty() && calls.size() < 100);
  return calls;
}

TEST(VCardFeedTest, CardByCard) {
  // Normally a BEGIN inside a card ends that card, and the BEGIN line stays in the rest. After an
  // empty AGENT line it opens an embedded card instead, whose END does not close the outer one, so
  // the TEL line after it still belongs to Boss.
  struct Case {
    const char* name;
    std::string text;
    std::vector<Call> calls;
  } cases[] = {
      {"two cards and a blank line",
       "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n",
       {{"<vCard><FN>One</FN></vCard>", "\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n"},
        {"<vCard><FN>Two</FN></vCard>", ""}}},
      {"trailing empty lines take one more call",
       "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n\r\n\r\n",
       {{"<vCard><FN>One</FN></vCard>", "\r\n\r\n"}, {"", ""}}},
      {"no card", "hello\r\nworld\r\n", {{"", ""}}},
      {"no end line", "x\nBEGIN:VCARD\nFN:A\n\nTEL:1", {{"<vCard><FN>A</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>", ""}}},
      {"lone LF and lone CR become CR LF",
       "BEGIN:VCARD\nFN:One\nEND:VCARD\nnext\rBEGIN:VCARD\rFN:Two\r\rEND:VCARD",
       {{"<vCard><FN>One</FN></vCard>", "next\r\nBEGIN:VCARD\r\nFN:Two\r\n\r\nEND:VCARD\r\n"},
        {"<vCard><FN>Two</FN></vCard>", ""}}},
      {"zero bytes are dropped",
       Bytes("BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n\0\r\n\0BEGIN:VCARD\r\nFN:T\0wo\r\nEND:VCARD\0"),
       {{"<vCard><FN>One</FN></vCard>", "\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n"},
        {"<vCard><FN>Two</FN></vCard>", ""}}},
      {"zero byte first", Bytes("\0BEGIN:VCARD\r\nFN:x\r\nEND:VCARD"), {{"<vCard><FN>x</FN></vCard>", ""}}},
      {"begin and end in any case and with blanks",
       "  begin:vcard \t\r\nFN:A\r\nEnd:VCard \r\ntail",
       {{"<vCard><FN>A</FN></vCard>", "tail\r\n"}, {"", ""}}},
      {"grouped bounds and a byte-order mark",
       "\xEF\xBB\xBFhome.BEGIN:VCARD\r\nFN:A\r\nhome.END:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\n"
       "x.END:VCARD\r\n",
       {{"<vCard><FN>A</FN></vCard>", "BEGIN:VCARD\r\nFN:B\r\nx.END:VCARD\r\n"},
        {"<vCard><FN>B</FN></vCard>", ""}}},
      {"a second BEGIN inside a card opens the next card",
       "BEGIN:VCARD\r\nFN:Outer\r\nBEGIN:VCARD\r\nFN:Inner\r\nEND:VCARD\r\nEND:VCARD\r\n",
       {{"<vCard><FN>Outer</FN></vCard>", "BEGIN:VCARD\r\nFN:Inner\r\nEND:VCARD\r\nEND:VCARD\r\n"},
        {"<vCard><FN>Inner</FN></vCard>", "END:VCARD\r\n"},
        {"", ""}}},
      {"an embedded AGENT card stays in its card",
       "BEGIN:VCARD\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Aide\r\nEND:VCARD\r\nTEL:1\r\n"
       "END:VCARD\r\nBEGIN:VCARD\r\nFN:Next\r\nEND:VCARD\r\n",
       {{"<vCard><FN>Boss</FN><TEL><NUMBER>1</NUMBER><VOICE/></TEL></vCard>",
         "BEGIN:VCARD\r\nFN:Next\r\nEND:VCARD\r\n"},
        {"<vCard><FN>Next</FN></vCard>", ""}}},
      {"multipart form body",
       "------b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.vcf\"\r\n"
       "Content-Type: text/x-vcard\r\n\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n\r\n"
       "------b\r\nContent-Disposition: form-data; name=\"vcfupload\"\r\n\r\nx\r\n------b--\r\n",
       {{"<vCard><FN>A</FN></vCard>",
         "\r\n------b\r\nContent-Disposition: form-data; name=\"vcfupload\"\r\n\r\nx\r\n"
         "------b--\r\n"},
        {"", ""}}},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls = FeedAll(c.text);
    // ASSERT leaves the test here when the number of calls differs, since the loop below uses one
    // index for both lists.
    ASSERT_EQ(c.calls.size(), calls.size()) << c.name;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(c.calls[i].xml, calls[i].xml) << c.name << " call " << i;
      EXPECT_EQ(c.calls[i].rest, calls[i].rest) << c.name << " call " << i;
    }
  }
}

// The cursor over the text gives, call by call, what the plain line list
// gives.
TEST(VCardFeedTest, SameAsPlainLineList) {
  // These texts need no expected results, because both ways get the same input and only have to
  // agree. They mix line ends, bounds with extra letters or blanks, and cards that are nested or
  // never closed.
  const std::string texts[] = {
      "",
      "\r",
      "\n\n",
      "\r\n\r\nBEGIN:VCARD",
      "BEGIN:VCARD\r\nEND:VCARD",
      "END:VCARD\r\nBEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:b",
      "BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nEND:VCARD\r\nBEGIN:VCARD\n\r\nN:x;y\r\n\r\n\rEND:VCARD\r\r\n",
      "BEGIN:VCARDX\r\nBEGIN:VCARD\r\nFN:a\r\nEND:VCARDS\r\nEND: VCARD\r\n END:VCARD\r\nrest",
      Bytes("a\r\nBEGIN:VCARD\r\nFN:\xE9\x80\r\nEND:VCARD\r\n\0\r\n"),
      "BEGIN:VCARD\r\nFN:a\r\n\r\nBEGIN:VCARD\nAGENT:\n\nBEGIN:VCARD\nEND:VCARD\nFN:b\nEND:VCARD\nx",
      "BEGIN:VCARD\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:a\r\nBEGIN:VCARD\r\nFN:b",
  };
  for (const std::string& text : texts) {
    std::string plain = text;
    // The feed is built once and keeps its place in the text, whereas the plain way splits its
    // remaining text anew at each call.
    TVCardFeed feed(text);
    std::u16string plain_xml;
    std::u16string feed_xml;
    int calls = 0;
    do {
      PlainVCardTextToXml(plain, plain_xml);
      feed.Next(feed_xml);
      EXPECT_EQ(Utf8(plain_xml), Utf8(feed_xml)) << text << " call " << calls;
      EXPECT_EQ(plain, feed.Rest()) << text << " call " << calls;
      // Done() must turn true at the very call that leaves the plain text empty. The loop tests at
      // its end, so an empty text is compared once too.
      EXPECT_EQ(plain.empty(), feed.Done()) << text << " call " << calls;
    } while (!plain.empty() && ++calls < 100);
  }
}

}  // namespace
