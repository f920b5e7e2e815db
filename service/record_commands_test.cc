#include "service/record_commands.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "service/password_store.h"
#include "xmldoc/quickdom.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A document read from `xml`, and its saved form.
class Doc {
 public:
  explicit Doc(const std::string& xml) {
    char path[] = "/tmp/record_commands_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    path_ = path;
    EXPECT_EQ(static_cast<ssize_t>(xml.size()), write(fd, xml.data(), xml.size()));
    close(fd);
    EXPECT_EQ(0, dom.LoadFromFile(path_)) << xml;
  }
  ~Doc() { unlink(path_.c_str()); }
  std::string Saved() {
    dom.SaveToFile(path_);
    return ReadFile(path_);
  }
  TQuickDom dom;

 private:
  std::string path_;
};

// The clock of these tests: noon of 1 January 2000, one millisecond more at
// each reading.
class StepClock {
 public:
  TLocalTimeStamp operator()() { return TLocalTimeStamp{36526, 43200000 + ms_++}; }

 private:
  int64_t ms_ = 0;
};

// What one POST did.
struct Outcome {
  int status = 0;
  std::string location;  // the Location line's value, or "-" without one
  std::string body;
  std::string log;       // the log lines, each ended by "|"
  int armed = 0;
};

enum class Area { kBook, kUsers, kConfig };

Outcome Post(Doc& doc, std::vector<std::pair<std::string, std::string>> params,
             const std::string& raw = "", Area area = Area::kBook,
             std::chrono::milliseconds command_time = kRecordCommandTime,
             uint64_t xpath_steps = kRecordXPathBudget) {
  TIdHTTPRequestInfo request;
  request.Method = "POST";
  request.DocumentPath = area == Area::kUsers    ? "/user/edit.htm"
                         : area == Area::kConfig ? "/config/index.htm"
                                                 : "/veltrin/edit.htm";
  for (const auto& p : params) {
    request.Parameters.Add(p.first + "=" + p.second);
    if (!request.RawParameters.empty()) request.RawParameters += "&";
    request.RawParameters += p.first + "=" + p.second;
  }
  if (!raw.empty()) request.RawParameters = raw;
  Outcome out;
  StepClock clock;
  TRecordTarget target;
  target.document = &doc.dom;
  target.address_book = area == Area::kBook;
  target.users = area == Area::kUsers;
  target.arm_save = [&out] { ++out.armed; };
  target.write_log = [&out](const std::string& line) { out.log += line + "|"; };
  target.clock = std::ref(clock);
  target.command_time = command_time;
  target.xpath_steps = xpath_steps;
  TIdHTTPResponseInfo response;
  RunRecordCommands(request, "Alice", target, response);
  out.status = response.ResponseNo;
  out.location = "-";
  for (int i = 0; i < response.ResponseHeaders.Count(); ++i) {
    const std::string& line = response.ResponseHeaders[i];
    if (line.compare(0, 10, "Location: ") == 0) out.location = line.substr(10);
  }
  out.body = response.ContentText;
  return out;
}

// An address book as the document writer writes it, in two pieces.
const char kBookEntries[] =
    "<xBase>\r\n"
    "  <vCard>\r\n    <FN>Own</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>1</ID>\r\n  </vCard>\r\n"
    "  <vCard>\r\n    <FN>Other</FN>\r\n    <OWNER>bob</OWNER>\r\n    <ID>2</ID>\r\n  </vCard>\r\n";
const char kBookEnd[] = "</xBase>";
const std::string kBook = std::string(kBookEntries) + kBookEnd;

// Noon of 1 January 2000 and the milliseconds after it, as identifiers.
const char kId0[] = "36526500000000";
const char kId2[] = "36526500000023";

TEST(RecordCommandsTest, InsertAddsOwnerAndNewIdentifier) {
  struct Case {
    const char* xml;
    const char* entry;  // the saved form of the new entry
  } cases[] = {
      {"<vCard><FN>New</FN></vCard>",
       "  <vCard>\r\n    <FN>New</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000000</ID>\r\n"
       "  </vCard>\r\n"},
      // A posted ID goes; of two, the second stays. A posted OWNER stays.
      {"<vCard><ID>9</ID><OWNER>bob</OWNER><FN>New</FN></vCard>",
       "  <vCard>\r\n    <OWNER>bob</OWNER>\r\n    <FN>New</FN>\r\n    <OWNER>alice</OWNER>\r\n"
       "    <ID>36526500000000</ID>\r\n  </vCard>\r\n"},
      {"<vCard><ID>8</ID><ID>9</ID></vCard>",
       "  <vCard>\r\n    <ID>9</ID>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000000</ID>\r\n"
       "  </vCard>\r\n"},
      // The posted ID counts while the new one is drawn.
      {"<vCard><ID>36526500000000</ID></vCard>",
       "  <vCard>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000001</ID>\r\n  </vCard>\r\n"},
  };
  for (const Case& c : cases) {
    Doc doc(kBook);
    Outcome out = Post(doc, {{"Command", "insert"}, {"XML", c.xml}, {"Redirect", "index.htm"}});
    EXPECT_EQ(302, out.status) << c.xml;
    EXPECT_EQ("index.htm", out.location) << c.xml;
    EXPECT_EQ(1, out.armed) << c.xml;
    EXPECT_EQ(kBookEntries + std::string(c.entry) + kBookEnd, doc.Saved()) << c.xml;
  }
}

TEST(RecordCommandsTest, UploadGivesEachCardItsOwnIdentifier) {
  Doc doc("<xBase><vCard><ID>36526500000012</ID></vCard></xBase>");
  const std::string raw =
      "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:C\r\nEND:VCARD\r\nvcfupload";
  Outcome out = Post(doc, {{"Redirect", "x.htm"}}, raw);
  EXPECT_EQ(302, out.status);
  EXPECT_EQ("importedmsg.htm?added=3&skipped=0", out.location);
  EXPECT_EQ("", out.log);
  // Each draw reads the clock once more; the second card takes the number
  // above the value that the entry present before holds.
  EXPECT_EQ(std::string("<xBase>\r\n  <vCard>\r\n    <ID>36526500000012</ID>\r\n  </vCard>\r\n") +
                "  <vCard>\r\n    <FN>A</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>" + kId0 +
                "</ID>\r\n  </vCard>\r\n"
                "  <vCard>\r\n    <FN>B</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000013"
                "</ID>\r\n  </vCard>\r\n"
                "  <vCard>\r\n    <FN>C</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>" + kId2 +
                "</ID>\r\n  </vCard>\r\n</xBase>",
            doc.Saved());
}

TEST(RecordCommandsTest, UploadWithInsertStoresTheLastCardAgainWhenNothingFollowsIt) {
  const std::string card = "vcfupload\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n";
  const std::string entry0 =
      "  <vCard>\r\n    <FN>A</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000000</ID>\r\n"
      "  </vCard>\r\n";
  const std::string entry1 =
      "  <vCard>\r\n    <FN>A</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000012</ID>\r\n"
      "  </vCard>\r\n";
  struct Case {
    std::string raw;
    std::string saved;
  } cases[] = {
      {card, "<xBase>\r\n" + entry0 + entry1 + "</xBase>"},
      {card + "--end\r\n", "<xBase>\r\n" + entry0 + "</xBase>"},
  };
  for (const Case& c : cases) {
    Doc doc("<xBase/>");
    Outcome out = Post(doc, {{"Command", "insert"}, {"Redirect", "r.htm"}}, c.raw);
    EXPECT_EQ(302, out.status) << c.raw;
    EXPECT_EQ("importedmsg.htm?added=1&skipped=0", out.location) << c.raw;
    EXPECT_EQ(c.saved, doc.Saved()) << c.raw;
  }
}

TEST(RecordCommandsTest, CodePageCharactersArriveAsThemselves) {
  // 0x80 is the euro sign, 0x92 a right single quote, 0xEB e with diaeresis.
  Doc doc("<xBase/>");
  Outcome out = Post(doc, {{"Command", "insert"}, {"XML", "<vCard><FN>O\x92Neil \x80\xEB</FN></vCard>"}});
  EXPECT_EQ(302, out.status);
  out = Post(doc, {}, "vcfupload\r\nBEGIN:VCARD\r\nFN:Zo\xEB \x80\x92\r\nEND:VCARD\r\n");
  EXPECT_EQ(302, out.status);
  EXPECT_EQ(
      "<xBase>\r\n"
      "  <vCard>\r\n    <FN>O&#8217;Neil &#8364;&#235;</FN>\r\n    <OWNER>alice</OWNER>\r\n"
      "    <ID>36526500000000</ID>\r\n  </vCard>\r\n"
      "  <vCard>\r\n    <FN>Zo&#235; &#8364;&#8217;</FN>\r\n    <OWNER>alice</OWNER>\r\n"
      "    <ID>36526500000001</ID>\r\n  </vCard>\r\n</xBase>",
      doc.Saved());
  // A text with a byte-order mark of its own is read by it.
  out = Post(doc, {{"Command", "insert"}, {"XML", "\xEF\xBB\xBF<vCard><FN>\xE2\x82\xAC</FN></vCard>"}});
  ASSERT_TRUE(doc.dom.SelectFirst(u"/xBase/vCard[3]/FN"));
  std::string text;
  doc.dom.GetText(text);
  EXPECT_EQ("\x80", text);
}

TEST(RecordCommandsTest, UploadSkipsCardsThatCannotBeStoredAndCountsThem) {
  // A type word longer than the parser takes for a name leaves an entry that
  // does not parse; markup characters in a value never cost a card.
  const std::string long_word = std::string(60000, 'A');
  struct Case {
    const char* name;
    std::string raw;
    const char* location;
    std::vector<std::string> names;  // FN of the stored entries
  } cases[] = {
      {"a card in the middle",
       "vcfupload\r\nBEGIN:VCARD\r\nFN:Gus\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Hal\r\nTEL;" +
           long_word + ":1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Ida\r\nREV:a&b\r\nEND:VCARD\r\n",
       "importedmsg.htm?added=2&skipped=1", {"Gus", "Ida"}},
      {"every card", "vcfupload\r\nBEGIN:VCARD\r\nFN:<\r\nTEL;" + long_word + ":x\r\nEND:VCARD\r\n",
       "importedmsg.htm?added=0&skipped=1", {}},
      {"markup in a value", "vcfupload\r\nBEGIN:VCARD\r\nFN:<\r\nREV:<\r\nEND:VCARD\r\n",
       "importedmsg.htm?added=1&skipped=0", {"<"}},
      {"no card at all", "vcfupload\r\nFN:x\r\n", "importedmsg.htm?added=0&skipped=0", {}},
  };
  for (const Case& c : cases) {
    Doc doc("<xBase/>");
    Outcome out = Post(doc, {{"Redirect", "index.htm"}}, c.raw);
    EXPECT_EQ(302, out.status) << c.name;
    EXPECT_EQ(c.location, out.location) << c.name;
    EXPECT_EQ(1, out.armed) << c.name;
    EXPECT_EQ("", out.log) << c.name;
    std::vector<std::string> names;
    for (bool found = doc.dom.SelectFirst(u"/xBase/vCard/FN"); found;
         found = doc.dom.SelectNext(u"/xBase/vCard/FN")) {
      std::string text;
      doc.dom.GetText(text);
      names.push_back(text);
    }
    EXPECT_EQ(c.names, names) << c.name;
  }
}

// An upload under way when the service begins to stop stores no further
// card: it fails as an upload fails, and the cards stored before it stay.
TEST(RecordCommandsTest, UploadEndsWhenTheServiceBeginsToStop) {
  const std::string raw =
      "vcfupload\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:C\r\nEND:VCARD\r\n";
  struct Case {
    const char* name;
    int stop_at_draw;  // the stop begins while this card draws its identifier; 0: before
    const char* saved;
  } cases[] = {
      {"stop before the upload", 0, "<xBase/>"},
      {"stop during the second card", 2,
       "<xBase>\r\n"
       "  <vCard>\r\n    <FN>A</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000000</ID>\r\n"
       "  </vCard>\r\n"
       "  <vCard>\r\n    <FN>B</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000012</ID>\r\n"
       "  </vCard>\r\n</xBase>"},
  };
  for (const Case& c : cases) {
    Doc doc("<xBase/>");
    TIdHTTPRequestInfo request;
    request.Method = "POST";
    request.DocumentPath = "/veltrin/index.htm";
    request.RawParameters = raw;
    bool stopping = c.stop_at_draw == 0;
    int draws = 0;
    StepClock step;
    std::string log;
    int armed = 0;
    TRecordTarget target;
    target.document = &doc.dom;
    target.address_book = true;
    target.arm_save = [&armed] { ++armed; };
    target.write_log = [&log](const std::string& line) { log += line + "|"; };
    target.clock = [&] {
      if (++draws == c.stop_at_draw) stopping = true;
      return step();
    };
    target.stopping = [&stopping] { return stopping; };
    TIdHTTPResponseInfo response;
    RunRecordCommands(request, "alice", target, response);
    EXPECT_EQ(500, response.ResponseNo) << c.name;
    EXPECT_EQ("Error while uploading vcf file", response.ContentText) << c.name;
    EXPECT_EQ("Error while uploading vcf file|", log) << c.name;
    EXPECT_EQ(0, armed) << c.name;
    EXPECT_EQ(c.saved, doc.Saved()) << c.name;
  }
}

TEST(RecordCommandsTest, UploadedCardsKeepEveryCharacter) {
  // A raw UTF-8 file as a phone exports it: Greek beyond the code page, and
  // a note whose line break the store keeps.
  Doc doc("<xBase/>");
  Outcome out = Post(doc, {},
                     "vcfupload\r\n\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                     "FN:\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB7\xCF\x82\r\n"
                     "NOTE:one\\ntwo\r\nEND:VCARD\r\n");
  EXPECT_EQ("importedmsg.htm?added=1&skipped=0", out.location);
  EXPECT_EQ(
      "<xBase>\r\n"
      "  <vCard>\r\n    <VERSION>3.0</VERSION>\r\n"
      "    <FN>&#913;&#955;&#941;&#958;&#951;&#962;</FN>\r\n"
      "    <NOTE xml:space=\"preserve\">one\r\ntwo</NOTE>\r\n"
      "    <OWNER>alice</OWNER>\r\n    <ID>36526500000000</ID>\r\n  </vCard>\r\n</xBase>",
      doc.Saved());
}

TEST(RecordCommandsTest, UploadedCardsLoseOnlyCharactersXmlCannotHold) {
  struct Case {
    const char* card;    // the lines between BEGIN and END
    const char* stored;  // the entry's elements as saved
  } cases[] = {
      {"VERSION:3.0\r\nNOTE:a\x0B" "b", "<VERSION>3.0</VERSION>\r\n    <NOTE>ab</NOTE>"},
      {"NOTE;ENCODING=QUOTED-PRINTABLE:a=0Cb=00c", "<NOTE>abc</NOTE>"},
      {"FN:x\x1B", "<FN>x</FN>"},
      {"FN:a\xEF\xBF\xBE" "b", "<FN>ab</FN>"},
      {"REV:2020&1", "<REV>2020&amp;1</REV>"},
  };
  for (const Case& c : cases) {
    Doc doc("<xBase/>");
    Outcome out = Post(doc, {},
                       std::string("vcfupload\r\nBEGIN:VCARD\r\n") + c.card + "\r\nEND:VCARD\r\n");
    EXPECT_EQ("importedmsg.htm?added=1&skipped=0", out.location) << c.card;
    EXPECT_EQ(std::string("<xBase>\r\n  <vCard>\r\n    ") + c.stored +
                  "\r\n    <OWNER>alice</OWNER>\r\n    <ID>36526500000000</ID>\r\n  </vCard>\r\n"
                  "</xBase>",
              doc.Saved())
        << c.card;
  }
}

TEST(RecordCommandsTest, DeclaredLatin1FragmentsKeepTheirCharacters) {
  // A posted record that declares the encoding ISO-8859-1 (in any letter
  // case) holds code-page text like any other.
  struct Case {
    const char* command;
    const char* xml;
  } cases[] = {
      {"insert", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><vCard><FN>Jos\xE9 \x80</FN></vCard>"},
      {"edit", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><vCard><FN>Jos\xE9 \x80</FN></vCard>"},
  };
  for (const Case& c : cases) {
    Doc doc("<xBase><vCard><FN>old</FN><OWNER>alice</OWNER></vCard></xBase>");
    Outcome out = Post(doc, {{"xPath", "/xBase/vCard"}, {"Command", c.command}, {"XML", c.xml}});
    EXPECT_EQ(302, out.status) << c.command;
    ASSERT_TRUE(doc.dom.SelectFirst(u"/xBase/vCard[last()]/FN")) << c.command;
    std::string text;
    doc.dom.GetText(text);
    EXPECT_EQ("Jos\xE9 \x80", text) << c.command;
  }
}

TEST(RecordCommandsTest, PasswordsOfUserRecordsAreStoredAsHashes) {
  for (const char* command : {"insert", "edit"}) {
    Doc doc("<xUser><User><USER>carol</USER><PASSWORD>old</PASSWORD></User></xUser>");
    Outcome out = Post(doc,
                       {{"xPath", "/xUser/User[USER='carol']"},
                        {"Command", command},
                        {"XML", "<User><USER>dave</USER><PASSWORD>pw 1</PASSWORD></User>"},
                        {"Redirect", "index.htm"}},
                       "", Area::kUsers);
    EXPECT_EQ(302, out.status) << command;
    ASSERT_TRUE(doc.dom.SelectFirst(u"/xUser/User[USER='dave']/PASSWORD")) << command;
    std::string stored;
    doc.dom.GetText(stored);
    EXPECT_TRUE(VerifyPasswordHash(stored, "pw 1")) << command << " " << stored;
  }
}

TEST(RecordCommandsTest, FailureEndsTheRequest) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    const char* body;
  } cases[] = {
      {"edit that does not parse",
       {{"xPath", "/xBase/vCard[1]"}, {"Command", "edit insert"}, {"XML", "<vCard>"}},
       "Error editing record: /xBase/vCard[1]"},
      {"insert that does not parse",
       {{"Command", "insert"}, {"XML", "<vCard><FN>a</vCard>"}},
       "Error inserting record.File: . Line: 1 Col: 21 Error: Opening and ending tag mismatch: "
       "FN line 1 and vCard"},
      {"insert of a text without element", {{"Command", "insert"}, {"XML", "just text"}},
       "Error inserting record.File: . Line: 1 Col: 1 Error: Start tag expected, '<' not found"},
  };
  for (const Case& c : cases) {
    Doc doc(kBook);
    Outcome out = Post(doc, c.params);
    EXPECT_EQ(500, out.status) << c.name;
    EXPECT_EQ(c.body, out.body) << c.name;
    EXPECT_EQ(std::string(c.body) + "|", out.log) << c.name;
    EXPECT_EQ("-", out.location) << c.name;
    EXPECT_EQ(0, out.armed) << c.name;
    EXPECT_EQ(kBook, doc.Saved()) << c.name;
  }
}

// The FN texts of the address book's entries, in order, joined by " ".
std::string Names(TQuickDom& dom) {
  std::string names;
  for (bool found = dom.SelectFirst(u"/xBase/vCard/FN"); found;
       found = dom.SelectNext(u"/xBase/vCard/FN")) {
    std::string text;
    dom.GetText(text);
    names += (names.empty() ? "" : " ") + text;
  }
  return names;
}

// Six entries: alice owns all but Dan (bob's); Eve's last OWNER is alice,
// Fay's is bob.
const char kSixEntries[] =
    "<xBase>"
    "<vCard><FN>Ann</FN><N><FAMILY>Roe</FAMILY></N><NOTE>x-ray</NOTE><OWNER>alice</OWNER><ID>1</ID></vCard>"
    "<vCard><FN>Ben</FN><N><FAMILY>Roe</FAMILY></N><NOTE>xx</NOTE><TEL>1</TEL><OWNER>alice</OWNER>"
    "<ID>2</ID></vCard>"
    "<vCard><FN>Cid</FN><N><FAMILY>Doe</FAMILY></N><OWNER>alice</OWNER><ID>3</ID></vCard>"
    "<vCard><FN>Dan</FN><N><FAMILY>Roe</FAMILY></N><OWNER>bob</OWNER><ID>4</ID></vCard>"
    "<vCard><FN>Eve</FN><NOTE>y</NOTE><OWNER>bob</OWNER><OWNER>alice</OWNER><ID>5</ID></vCard>"
    "<vCard><FN>Fay</FN><OWNER>alice</OWNER><OWNER>bob</OWNER><ID>6</ID></vCard>"
    "</xBase>";

// A delete removes the owned entries that the loop of one removal and one
// fresh selection after another removes: in one pass where the matches do
// not depend on each other, in that loop where conditions look at
// positions.
TEST(RecordCommandsTest, DeleteRemovesWhatOneRemovalAfterAnotherRemoves) {
  struct Case {
    const char* xpath;
    const char* left;  // the entries left
  } cases[] = {
      {"", "Ann Ben Cid Dan Eve Fay"},
      {"/*/vCard[ID='3']", "Ann Ben Dan Eve Fay"},
      {"/*/vCard", "Dan"},
      {"/xBase/vCard[N/FAMILY='Roe']", "Cid Dan Eve Fay"},
      {"/*/vCard[OWNER[last()]='alice']", "Dan Fay"},
      {"/*/vCard[contains(NOTE,'x') and not(TEL)]", "Ben Cid Dan Eve Fay"},
      {" / * / vCard [ FN = 'Eve' ] ", "Ann Ben Cid Dan Fay"},
      {"/*/vCard[FN='Zed']", "Ann Ben Cid Dan Eve Fay"},
      // One selection would remove Ann alone: the loop goes on with Ben
      // and Cid, each the first in turn, and stops at Dan.
      {"/*/vCard[1]", "Dan Eve Fay"},
      {"/*/vCard[last()]", "Ann Ben Cid Dan"},
      {"/*/vCard[position() > 4]", "Ann Ben Cid Dan"},
  };
  for (const Case& c : cases) {
    Doc doc(kSixEntries);
    Outcome out = Post(doc, {{"xPath", c.xpath}, {"Command", "delete"}, {"Redirect", "index.htm"}});
    EXPECT_EQ(302, out.status) << c.xpath << " " << out.body;
    EXPECT_EQ("index.htm", out.location) << c.xpath;
    EXPECT_EQ(1, out.armed) << c.xpath;
    EXPECT_EQ(c.left, Names(doc.dom)) << c.xpath;
  }
}

TEST(RecordCommandsTest, AcceptedExpressionsEditTheFirstOwnedMatch) {
  Doc doc(kSixEntries);
  Outcome out = Post(doc, {{"xPath", "/*/vCard[contains(NOTE,'x') and not(TEL)]"},
                           {"Command", "edit"},
                           {"XML", "<vCard><FN>Zoe</FN></vCard>"},
                           {"Redirect", "index.htm"}});
  EXPECT_EQ(302, out.status) << out.body;
  EXPECT_EQ("Ben Cid Dan Eve Fay Zoe", Names(doc.dom));

  Doc users("<xUser><User><USER>carol</USER></User><User><USER>dave</USER></User></xUser>");
  out = Post(users, {{"xPath", "/xUser/User[USER='dave']"}, {"Command", "delete"}}, "", Area::kUsers);
  EXPECT_EQ(302, out.status) << out.body;
  EXPECT_EQ("<xUser>\r\n  <User>\r\n    <USER>carol</USER>\r\n  </User>\r\n</xUser>", users.Saved());

  Doc config("<xConfig><SiteName>a</SiteName><ServiceProviderPort>9555</ServiceProviderPort></xConfig>");
  out = Post(config, {{"xPath", "/xConfig/SiteName"}, {"Command", "edit"}, {"XML", "<SiteName>b</SiteName>"}},
             "", Area::kConfig);
  EXPECT_EQ(302, out.status) << out.body;
  EXPECT_EQ("<xConfig>\r\n  <ServiceProviderPort>9555</ServiceProviderPort>\r\n  <SiteName>b\r\n"
            "    <OWNER>alice</OWNER>\r\n  </SiteName>\r\n</xConfig>",
            config.Saved());
}

// Expressions outside the accepted subset fail the command before anything
// evaluates them, in every area.
TEST(RecordCommandsTest, ExpressionsOutsideTheSubsetAreRefused) {
  const char kWhole[] = " The XPath expression is not accepted: '//' (a search of the whole document).";
  struct Case {
    const char* command;
    std::string xpath;
    Area area;
    std::string log;   // the log line
    std::string body;  // what follows it in the answer
  } cases[] = {
      {"delete", "//namespace::*|//namespace::*", Area::kBook,
       "Error deleting record: //namespace::*|//namespace::*", kWhole},
      {"delete", "//*/following::*", Area::kBook, "Error deleting record: //*/following::*", kWhole},
      {"delete", "//* = //namespace::*", Area::kBook, "Error deleting record: //* = //namespace::*", kWhole},
      {"delete", "//*|//*|//*", Area::kBook, "Error deleting record: //*|//*|//*", kWhole},
      {"delete", "/*/vCard[FN='Ann'][//vCard[OWNER='bob']/N[FAMILY='Roe']]", Area::kBook,
       "Error deleting record: /*/vCard[FN='Ann'][//vCard[OWNER='bob']/N[FAMILY='Roe']]", kWhole},
      {"edit insert", "//*|//*|//*", Area::kBook, "Error editing record: //*|//*|//*", kWhole},
      {"edit", "/*/vCard[concat(FN, FN) = 'AnnAnn']", Area::kBook,
       "Error editing record: /*/vCard[concat(FN, FN) = 'AnnAnn']",
       " The XPath expression is not accepted: the function concat()."},
      {"delete", "/xUser/User | /xUser", Area::kUsers, "Error deleting record: /xUser/User | /xUser",
       " The XPath expression is not accepted: a union ('|')."},
      {"edit", "/*[SiteName]", Area::kConfig, "Error editing record: /*[SiteName]",
       " The XPath expression is not accepted: a condition on the document element."},
  };
  for (const Case& c : cases) {
    Doc doc(kSixEntries);
    const std::string before = doc.Saved();
    Outcome out = Post(doc, {{"xPath", c.xpath}, {"Command", c.command}, {"XML", "<vCard><FN>N</FN></vCard>"},
                             {"Redirect", "index.htm"}},
                       "", c.area);
    EXPECT_EQ(500, out.status) << c.xpath;
    EXPECT_EQ(c.log + c.body, out.body) << c.xpath;
    EXPECT_EQ(c.log + "|", out.log) << c.xpath;
    EXPECT_EQ("-", out.location) << c.xpath;
    EXPECT_EQ(0, out.armed) << c.xpath;
    EXPECT_EQ(before, doc.Saved()) << c.xpath;
  }
  // The leak: with full XPath this would remove Ann exactly when bob has
  // an entry of the family Roe.
  Doc doc(kSixEntries);
  Post(doc, {{"xPath", "/*/vCard[FN='Ann'][//vCard[OWNER='bob']/N[FAMILY='Roe']]"}, {"Command", "delete"}});
  EXPECT_EQ("Ann Ben Cid Dan Eve Fay", Names(doc.dom));
}

// A delete loop (conditions on position) ends once its time is spent;
// what it removed before stays removed.
TEST(RecordCommandsTest, DeleteLoopEndsAfterItsTime) {
  Doc doc(kSixEntries);
  const std::string before = doc.Saved();
  Outcome late = Post(doc, {{"xPath", "/*/vCard[1]"}, {"Command", "delete"}}, "", Area::kBook,
                      std::chrono::milliseconds(0));
  EXPECT_EQ(500, late.status);
  EXPECT_EQ("Error deleting record: /*/vCard[1] The XPath expression was too costly.", late.body);
  EXPECT_EQ("Error deleting record: /*/vCard[1]|", late.log);
  EXPECT_EQ(before, doc.Saved());
  // A delete in one pass does not run the loop, nor spend its time.
  Outcome all = Post(doc, {{"xPath", "/*/vCard"}, {"Command", "delete"}}, "", Area::kBook,
                     std::chrono::milliseconds(0));
  EXPECT_EQ(302, all.status) << all.body;
  EXPECT_EQ("Dan", Names(doc.dom));
}

// An accepted expression still walks the whole book, maybe many times over:
// each selection of a delete or an edit is bounded, and one that runs out
// fails the command with nothing changed.
TEST(RecordCommandsTest, SelectionsOfAcceptedExpressionsAreBounded) {
  const char kXPath[] = "/*/vCard[contains(NOTE,'x') and not(TEL)]";
  const char kTooCostly[] = " The XPath expression was too costly.";
  struct Case {
    const char* command;
    const char* log;
  } cases[] = {
      {"delete", "Error deleting record: /*/vCard[contains(NOTE,'x') and not(TEL)]"},
      {"edit", "Error editing record: /*/vCard[contains(NOTE,'x') and not(TEL)]"},
  };
  for (const Case& c : cases) {
    Doc doc(kSixEntries);
    const std::string before = doc.Saved();
    Outcome out = Post(doc, {{"xPath", kXPath}, {"Command", c.command}, {"XML", "<vCard><FN>Zoe</FN></vCard>"}},
                       "", Area::kBook, kRecordCommandTime, 20);
    EXPECT_EQ(500, out.status) << c.command;
    EXPECT_EQ(std::string(c.log) + kTooCostly, out.body) << c.command;
    EXPECT_EQ(std::string(c.log) + "|", out.log) << c.command;
    EXPECT_EQ(before, doc.Saved()) << c.command;
    // The bound ends with the command: the same expression then works.
    out = Post(doc, {{"xPath", kXPath}, {"Command", c.command}, {"XML", "<vCard><FN>Zoe</FN></vCard>"}});
    EXPECT_EQ(302, out.status) << c.command << " " << out.body;
    EXPECT_EQ(0u, doc.dom.XPathBudgetLeft()) << c.command;
  }
}

// All of one user's entries go in one request, also from a large book.
TEST(RecordCommandsTest, DeleteOfAllOwnedEntriesOfALargeBook) {
  std::string book = "<xBase>";
  std::string left = "<xBase>\r\n";
  for (int i = 0; i < 40000; ++i) {
    const std::string n = std::to_string(i);
    const std::string entry = "<vCard><FN>e" + n + "</FN><OWNER>" + (i % 2 == 0 ? "alice" : "bob") +
                              "</OWNER><ID>" + n + "</ID></vCard>";
    book += entry;
    if (i % 2 != 0) {
      left += "  <vCard>\r\n    <FN>e" + n + "</FN>\r\n    <OWNER>bob</OWNER>\r\n    <ID>" + n +
              "</ID>\r\n  </vCard>\r\n";
    }
  }
  Doc doc(book + "</xBase>");
  Outcome out = Post(doc, {{"xPath", "/*/vCard"}, {"Command", "delete"}, {"Redirect", "index.htm"}});
  EXPECT_EQ(302, out.status) << out.body;
  EXPECT_EQ(left + "</xBase>", doc.Saved());
}

}  // namespace
