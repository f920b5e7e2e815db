// End-to-end tests of the record commands: the real service, installed and
// started in a temporary program folder with a service-manager root of its
// own, answers POSTs over loopback; the documents that it saves are then
// compared byte for byte.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_util.h"

namespace {

using e2e::Crlf;
using e2e::Form;
using e2e::ReadFile;

// What the record tests look at in an answer.
struct Answer {
  int status = 0;
  std::string location = "-";  // "-" when the answer has no Location line
  std::string body;
};

// The identifier that the clock gives now, computed the long way: local
// calendar date and time of day in milliseconds.
int64_t IdNow() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  // Days from 30 December 1899 to the local date.
  struct tm day{};
  day.tm_year = local.tm_year;
  day.tm_mon = local.tm_mon;
  day.tm_mday = local.tm_mday;
  int64_t days = static_cast<int64_t>(timegm(&day) / 86400) + 25569;
  int64_t ms = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * int64_t{1000} +
               now.tv_usec / 1000;
  return static_cast<int64_t>((static_cast<double>(days) + ms / 86400000.0) * 1e9 + 0.5);
}

const char kAlice[] = "alice:alice pw";
const char kBob[] = "bob:bob pw";

// The address book that every test starts from, as the document writer
// writes it: saved unchanged, the file holds exactly these bytes.
const std::string kBook = Crlf(R"(<xBase>
  <vCard>
    <FN>Ann</FN>
    <OWNER>alice</OWNER>
    <ID>1</ID>
  </vCard>
  <vCard>
    <FN>Ben</FN>
    <OWNER>bob</OWNER>
    <ID>2</ID>
  </vCard>
  <vCard>
    <FN>Cid</FN>
    <OWNER>alice</OWNER>
    <ID>3</ID>
  </vCard>
</xBase>)");

const std::string kUsers = Crlf(R"(<xUser>
  <User>
    <USER>alice</USER>
    <PASSWORD>alice pw</PASSWORD>
    <NAME>Alice</NAME>
    <ADMIN/>
  </User>
  <User>
    <USER>bob</USER>
    <PASSWORD>bob pw</PASSWORD>
    <NAME>Bob</NAME>
  </User>
</xUser>)");

// The service installed and started in a program folder of its own, with a
// service-manager root of its own; stopped here, then uninstalled and
// removed by the shared site.
class Site {
 public:
  // `config` goes into the configuration after the port; `book` is the
  // address book's seed file.
  explicit Site(const std::string& config = "", const std::string& book = kBook)
      : port_(e2e::FreePort()),
        site_(VELTRIN_PROGRAM, SCM_TOOL,
              {{"/config/configinit.xml",
                Crlf("<xConfig>\n  <ServiceProviderPort>" + std::to_string(port_) +
                     "</ServiceProviderPort>\n" + config + "</xConfig>")},
               {"/veltrin/baseinit.xml", book},
               {"/user/userinit.xml", kUsers}}) {
    EXPECT_TRUE(e2e::Exists(site_.Path("/veltrind")));
  }

  ~Site() {
    if (running_) Stop();
  }

  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // True when the service answers.
  bool Start() {
    running_ = site_.StartOnly();
    return running_ && site_.WaitState("RUNNING", 30);
  }

  // Stops the service, which saves its documents, and waits until it has.
  void Stop() {
    running_ = false;
    EXPECT_EQ(0, site_.Program("/STOP /SILENT"));
    EXPECT_TRUE(site_.WaitState("STOPPED", 30));
  }

  // `answered` false: a stop may cut the request off without an answer.
  Answer Post(const std::string& path, const std::string& credentials, const std::string& body,
              const std::string& content_type, bool answered = true) {
    e2e::Answer raw =
        e2e::Send(port_, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nAuthorization: Basic " + e2e::Base64(credentials) +
                             "\r\nContent-Type: " + content_type +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    if (answered) {
      EXPECT_TRUE(raw.ok) << raw.error;
    }
    Answer answer;
    answer.status = raw.status;
    if (raw.Header("Location") != "(none)") answer.location = raw.Header("Location");
    answer.body = raw.body;
    return answer;
  }

  // A document file of the program folder; empty when there is none.
  std::string Saved(const std::string& document) const { return ReadFile(site_.Path(document)); }
  bool Has(const std::string& document) const { return e2e::Exists(site_.Path(document)); }

  // The daily log's messages without their time stamps, each ended by "|".
  std::string LogMessages() const { return site_.LogMessages(); }

  int Port() const { return port_; }

 private:
  int port_;
  e2e::Site site_;
  bool running_ = false;
};


// Identifiers drawn within one millisecond count up from the clock's value,
// so they may lie this far above the clock's last value.
constexpr int64_t kDrawnAhead = 1000;

// Replaces every identifier drawn between the clock values `low` and `high`
// by "#1", "#2", ... in the order of first appearance (an identifier that
// appears twice gets the same number), so that documents with fresh
// identifiers compare with literals.
std::string MaskIds(const std::string& text, int64_t low, int64_t high) {
  high += kDrawnAhead;
  std::map<std::string, int> numbers;
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t open = text.find("<ID>", at);
    if (open == std::string::npos) break;
    std::size_t close = text.find("</ID>", open);
    if (close == std::string::npos) break;
    std::string id = text.substr(open + 4, close - open - 4);
    out.append(text, at, open + 4 - at);
    bool drawn = id.size() == 14 && id.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoll(id) >= low && std::stoll(id) <= high;
    if (drawn) {
      auto it = numbers.emplace(id, static_cast<int>(numbers.size()) + 1).first;
      out += "#" + std::to_string(it->second);
    } else {
      out += id;
    }
    at = close;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Replaces every password hash by "#hash".
std::string MaskHashes(std::string text) {
  for (std::size_t at = text.find("<PASSWORD>$argon2id$"); at != std::string::npos;
       at = text.find("<PASSWORD>$argon2id$", at + 1)) {
    std::size_t end = text.find("</PASSWORD>", at);
    text.replace(at + 10, end - at - 10, "#hash");
  }
  return text;
}

struct Step {
  std::string path;
  const char* credentials;
  std::string body;
  int status;
  std::string location;
  std::string text;
  std::string content_type = "";  // a form when empty
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string base;  // the saved address book, identifiers masked
  std::string log;   // the log lines besides start and stop
};

const char kBookPath[] = "/veltrin/index.htm";

const std::string kAnn = "  <vCard>\r\n    <FN>Ann</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>1</ID>\r\n  </vCard>\r\n";
const std::string kBen = "  <vCard>\r\n    <FN>Ben</FN>\r\n    <OWNER>bob</OWNER>\r\n    <ID>2</ID>\r\n  </vCard>\r\n";
const std::string kCid = "  <vCard>\r\n    <FN>Cid</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>3</ID>\r\n  </vCard>\r\n";

// A new entry of alice: FN, any further children, OWNER and the identifier.
std::string Entry(const std::string& fn, const std::string& id, const std::string& more = "") {
  return "  <vCard>\r\n    <FN>" + fn + "</FN>\r\n" + more + "    <OWNER>alice</OWNER>\r\n    <ID>" + id +
         "</ID>\r\n  </vCard>\r\n";
}

std::string Book(const std::string& entries) { return "<xBase>\r\n" + entries + "</xBase>"; }

const std::string kThreeCards =
    "BEGIN:VCARD\r\nFN:Dee\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nFN:Eve\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nFN:Fay\r\nEND:VCARD\r\n";

const std::string kMultipart =
    "------b7\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cards.vcf\"\r\n"
    "Content-Type: text/x-vcard\r\n\r\n"
    "BEGIN:VCARD\r\nN:Doe;Jon\r\nFN:Jon Doe\r\nTEL;CELL:123\r\nEND:VCARD\r\n\r\n"
    "------b7\r\nContent-Disposition: form-data; name=\"vcfupload\"\r\n\r\nUpload\r\n"
    "------b7--\r\n";

// A phone's export as the import page posts it: a quoted-printable value
// that ends with "=" and an empty line, zero bytes between two cards and in
// a value, an embedded AGENT card, and a card without its END line.
const char kExportFaultsBytes[] =
    "------b8\r\nContent-Disposition: form-data; name=\"file\"; filename=\"phone.vcf\"\r\n"
    "Content-Type: text/x-vcard\r\n\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD=\r\n"
    "\r\nTEL;CELL:+7 900 123 45 67\r\nEND:VCARD\r\n\0"
    "BEGIN:VCARD\r\nFN:Jane\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Fred\r\nEND:VCARD\r\nNOTE:a\0b\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nFN:Kim\r\n"
    "BEGIN:VCARD\r\nFN:Lou\r\nEND:VCARD\r\n\r\n"
    "------b8\r\nContent-Disposition: form-data; name=\"vcfupload\"\r\n\r\nUpload\r\n------b8--\r\n";
const std::string kExportFaults(kExportFaultsBytes, sizeof kExportFaultsBytes - 1);

TEST(RecordsE2ETest, Commands) {
  const std::string xp_all = "/xBase/vCard";
  const Case cases[] = {
      {"delete of nothing",
       {{kBookPath, kAlice, Form({{"xPath", "/xBase/vCard[FN='Zed']"}, {"Command", "delete"}, {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       kBook, ""},
      {"delete of another user's entries",
       {{kBookPath, kAlice, Form({{"xPath", "/xBase/vCard[OWNER='bob']"}, {"Command", "delete"}, {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       kBook, ""},
      {"delete of several owned entries, also from another area's path",
       {{"/veltrin/entry.htm", kAlice, Form({{"xPath", xp_all}, {"Command", "delete"}, {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       Book(kBen), ""},
      {"delete with insert does only the delete",
       {{kBookPath, kBob, Form({{"xPath", xp_all}, {"Command", "delete insert"}, {"XML", "<vCard><FN>New</FN></vCard>"},
                                {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       Book(kAnn + kCid), ""},
      {"delete in capitals is no command",
       {{kBookPath, kAlice, Form({{"xPath", xp_all}, {"Command", "Delete"}, {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       kBook, ""},
      {"edit of an entry not owned goes on with the insert",
       {{kBookPath, kAlice, Form({{"xPath", "/xBase/vCard[2]"}, {"Command", "edit insert"},
                                  {"XML", "<vCard><FN>New</FN><ID>77</ID></vCard>"}, {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       Book(kAnn + kBen + kCid + Entry("New", "#1")), ""},
      {"edit moves the entry to the end and keeps the fragment's ID",
       {{kBookPath, kAlice, Form({{"xPath", "/xBase/vCard[1]"}, {"Command", "edit"},
                                  {"XML", "<vCard><FN>Ann B</FN><ID>1</ID></vCard>"}, {"Redirect", "index.htm"}}),
         302, "index.htm", ""}},
       Book(kBen + kCid + "  <vCard>\r\n    <FN>Ann B</FN>\r\n    <ID>1</ID>\r\n    <OWNER>alice</OWNER>\r\n  </vCard>\r\n"),
       ""},
      {"edit with a fragment that does not parse",
       {{kBookPath, kAlice, Form({{"xPath", "/xBase/vCard[1]"}, {"Command", "edit"}, {"XML", "<vCard><FN>x</vCard>"},
                                  {"Redirect", "index.htm"}}),
         500, "-", "Error editing record: /xBase/vCard[1]"}},
       kBook, "Error editing record: /xBase/vCard[1]|"},
      {"upload of three cards",
       {{kBookPath, kAlice, "vcfupload\r\n" + kThreeCards + "\r\n", 302, "importedmsg.htm?added=3&skipped=0", "", "text/x-vcard"}},
       Book(kAnn + kBen + kCid + Entry("Dee", "#1") + Entry("Eve", "#2") + Entry("Fay", "#3")), ""},
      {"upload of a file without cards",
       {{kBookPath, kAlice, Form({{"vcfupload", "1"}, {"Redirect", "index.htm"}}), 302, "importedmsg.htm?added=0&skipped=0", ""}},
       kBook, ""},
      {"upload of a multipart form body",
       {{kBookPath, kAlice, kMultipart, 302, "importedmsg.htm?added=1&skipped=0", "", "multipart/form-data; boundary=----b7"}},
       Book(kAnn + kBen + kCid +
            "  <vCard>\r\n    <N>\r\n      <FAMILY>Doe</FAMILY>\r\n      <GIVEN>Jon</GIVEN>\r\n    </N>\r\n"
            "    <FN>Jon Doe</FN>\r\n    <TEL>\r\n      <NUMBER>123</NUMBER>\r\n      <CELL/>\r\n      <VOICE/>\r\n    </TEL>\r\n"
            "    <OWNER>alice</OWNER>\r\n    <ID>#1</ID>\r\n  </vCard>\r\n"),
       ""},
      {"upload of a phone's export with its faults",
       {{kBookPath, kAlice, kExportFaults, 302, "importedmsg.htm?added=4&skipped=0", "",
         "multipart/form-data; boundary=----b8"}},
       Book(kAnn + kBen + kCid +
            "  <vCard>\r\n    <VERSION>2.1</VERSION>\r\n    <FN>&#1048;&#1074;&#1072;&#1085;</FN>\r\n"
            "    <TEL>\r\n      <NUMBER>+7 900 123 45 67</NUMBER>\r\n      <CELL/>\r\n      <VOICE/>\r\n"
            "    </TEL>\r\n    <OWNER>alice</OWNER>\r\n    <ID>#1</ID>\r\n  </vCard>\r\n" +
            Entry("Jane", "#2", "    <NOTE>ab</NOTE>\r\n") + Entry("Kim", "#3") + Entry("Lou", "#4")),
       ""},
      {"upload with the insert word stores the last card again when nothing follows it",
       {{kBookPath, kAlice, "Command=insert&vcfupload\r\n" + kThreeCards, 302, "importedmsg.htm?added=3&skipped=0", "", "text/plain"}},
       Book(kAnn + kBen + kCid + Entry("Dee", "#1") + Entry("Eve", "#2") + Entry("Fay", "#3") + Entry("Fay", "#4")), ""},
      {"a card that cannot be stored is skipped and the upload goes on",
       {{kBookPath, kAlice,
         // A type word longer than the parser takes for a name.
         "vcfupload\r\nBEGIN:VCARD\r\nFN:Gus\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Hal\r\nTEL;" +
             std::string(60000, 'A') + ":1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Ida\r\nEND:VCARD\r\n",
         302, "importedmsg.htm?added=2&skipped=1", "", "text/plain"}},
       Book(kAnn + kBen + kCid + Entry("Gus", "#1") + Entry("Ida", "#2")), ""},
      {"insert with one and with two ID elements",
       {{kBookPath, kAlice, Form({{"Command", "insert"}, {"XML", "<vCard><FN>One</FN><ID>3</ID></vCard>"}, {"Redirect", "a.htm"}}),
         302, "a.htm", ""},
        {kBookPath, kAlice, Form({{"Command", "insert"}, {"XML", "<vCard><ID>8</ID><FN>Two</FN><ID>9</ID></vCard>"},
                                  {"Redirect", "a.htm"}}),
         302, "a.htm", ""}},
       Book(kAnn + kBen + kCid + Entry("One", "#1") +
            "  <vCard>\r\n    <FN>Two</FN>\r\n    <ID>9</ID>\r\n    <OWNER>alice</OWNER>\r\n    <ID>#2</ID>\r\n  </vCard>\r\n"),
       ""},
      {"insert with an empty XML",
       {{kBookPath, kAlice, Form({{"Command", "insert"}, {"XML", ""}, {"Redirect", "a.htm"}}), 302, "a.htm", ""}},
       kBook, ""},
      {"insert of a fragment that does not parse",
       {{kBookPath, kAlice, Form({{"Command", "insert"}, {"XML", "<vCard><FN>x</FN>"}, {"Redirect", "a.htm"}}),
         500, "-", "Error inserting record.File: . Line: 1 Col: 18 Error: Premature end of data in tag vCard line 1"}},
       kBook, "Error inserting record.File: . Line: 1 Col: 18 Error: Premature end of data in tag vCard line 1|"},
      {"POST without Redirect",
       {{kBookPath, kAlice, Form({{"Command", "insert"}}), 302, "-", ""}},
       kBook, ""},
      {"CR and LF removed from the target",
       {{kBookPath, kAlice, Form({{"Redirect", "index.htm\r\nSet-Cookie: a=b\n"}}), 302, "index.htmSet-Cookie: a=b", ""}},
       kBook, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    ASSERT_TRUE(site.Start());
    const int64_t low = IdNow() - 1;
    for (const Step& s : c.steps) {
      Answer a = site.Post(s.path, s.credentials, s.body,
                           s.content_type.empty() ? "application/x-www-form-urlencoded" : s.content_type);
      EXPECT_EQ(s.status, a.status);
      EXPECT_EQ(s.location, a.location);
      EXPECT_EQ(s.text, a.body);
    }
    const int64_t high = IdNow() + 1;
    site.Stop();
    EXPECT_EQ(c.base, MaskIds(site.Saved("/veltrin/base.xml"), low, high));
    EXPECT_EQ("Starting Veltrin Version 1.0.1|" + c.log + "Stopping Veltrin|", site.LogMessages());
  }
}

TEST(RecordsE2ETest, UsersAndConfiguration) {
  Site site;
  ASSERT_TRUE(site.Start());
  const int64_t low = IdNow() - 1;
  const char* form = "application/x-www-form-urlencoded";
  struct {
    std::string path;
    const char* credentials;
    std::string body;
    int status;
  } steps[] = {
      // The document elements cannot go; the loops end at once.
      {"/user/index.htm", kAlice, Form({{"xPath", "/xUser"}, {"Command", "delete"}, {"Redirect", "u.htm"}}), 302},
      {"/config/index.htm", kAlice, Form({{"xPath", "/*"}, {"Command", "delete"}, {"Redirect", "c.htm"}}), 302},
      // No owner rule outside the address book; a plain password is hashed.
      {"/user/index.htm", kAlice,
       Form({{"xPath", "/xUser/User[USER='bob']"}, {"Command", "edit"},
             {"XML", "<User><USER>bob</USER><PASSWORD>new pw</PASSWORD><NAME>Bob</NAME></User>"},
             {"Redirect", "u.htm"}}),
       302},
      {"/user/index.htm", kAlice,
       Form({{"Command", "insert"},
             {"XML", "<User><USER>carol</USER><PASSWORD>carol pw</PASSWORD><NAME>Carol</NAME></User>"},
             {"Redirect", "u.htm"}}),
       302},
      // The new passwords count at once, the old one no more.
      {kBookPath, "carol:carol pw", Form({{"Redirect", "i.htm"}}), 302},
      {kBookPath, "bob:new pw", Form({{"Redirect", "i.htm"}}), 302},
      {kBookPath, kBob, Form({{"Redirect", "i.htm"}}), 401},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.status, site.Post(s.path, s.credentials, s.body, form).status) << s.body;
  }
  const int64_t high = IdNow() + 1;
  site.Stop();
  EXPECT_EQ(Crlf(R"(<xUser>
  <User>
    <USER>alice</USER>
    <PASSWORD>#hash</PASSWORD>
    <NAME>Alice</NAME>
    <ADMIN/>
  </User>
  <User>
    <USER>bob</USER>
    <PASSWORD>#hash</PASSWORD>
    <NAME>Bob</NAME>
    <OWNER>alice</OWNER>
  </User>
  <User>
    <USER>carol</USER>
    <PASSWORD>#hash</PASSWORD>
    <NAME>Carol</NAME>
    <OWNER>alice</OWNER>
    <ID>#1</ID>
  </User>
</xUser>)"),
            MaskIds(MaskHashes(site.Saved("/user/user.xml")), low, high));
  EXPECT_EQ(std::string::npos, site.Saved("/user/user.xml").find(" pw<"));
  EXPECT_EQ(kBook, site.Saved("/veltrin/base.xml"));
}

// Several POSTs, then the timed save while the service runs: the address book
// file holds exactly the expected entries.
TEST(RecordsE2ETest, TimedSave) {
  Site site("  <SaveInterval>300</SaveInterval>\n");
  ASSERT_TRUE(site.Start());
  const int64_t low = IdNow() - 1;
  const char* form = "application/x-www-form-urlencoded";
  EXPECT_EQ(302, site.Post(kBookPath, kAlice,
                           Form({{"xPath", "/xBase/vCard[FN='Cid']"}, {"Command", "delete"}, {"Redirect", "i.htm"}}),
                           form)
                     .status);
  EXPECT_EQ(302, site.Post(kBookPath, kAlice,
                           Form({{"xPath", "/xBase/vCard[FN='Ann']"}, {"Command", "edit"},
                                 {"XML", "<vCard><FN>Ann Lee</FN><ID>1</ID></vCard>"}, {"Redirect", "i.htm"}}),
                           form)
                     .status);
  // Windows-1252 text: e with diaeresis, the euro sign and a right single
  // quote.
  EXPECT_EQ(302, site.Post(kBookPath, kBob,
                           "vcfupload\r\nBEGIN:VCARD\r\nN:Lee;Zo\xEB\r\nFN:Zo\xEB Lee\r\n"
                           "NOTE:5 \x80\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Pat O\x92Hara\r\n"
                           "EMAIL;INTERNET:pat@example.org\r\nEND:VCARD\r\n\r\n",
                           "text/x-vcard")
                     .status);
  EXPECT_EQ(302, site.Post(kBookPath, kAlice,
                           Form({{"Command", "insert"},
                                 {"XML", "<vCard><FN>Max</FN><ID>2</ID><TEL><NUMBER>+1 555</NUMBER></TEL></vCard>"},
                                 {"Redirect", "i.htm"}}),
                           form)
                     .status);
  const int64_t high = IdNow() + 1;
  const std::string expected = ReadFile(std::string(RECORDS_TESTDATA) + "/records_saved_base.xml");
  ASSERT_FALSE(expected.empty());
  // Each POST arms the timer again after a save; wait for the save that
  // holds them all.
  std::string saved;
  for (int i = 0; i < 300 && saved != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    saved = MaskIds(site.Saved("/veltrin/base.xml"), low, high);
  }
  EXPECT_EQ(expected, saved);
}

// An upload of `count` small cards, FN c0, c1, ...
std::string SmallCards(int count) {
  std::string text = "vcfupload\r\n";
  for (int i = 0; i < count; ++i) text += "BEGIN:VCARD\r\nFN:c" + std::to_string(i) + "\r\nEND:VCARD\r\n";
  return text;
}

// Checks that the saved address book `saved` holds the first `count` cards
// of SmallCards, in order, each owned by alice, with identifiers of 14 digits
// that increase from entry to entry, so no two are equal.
void ExpectSmallCards(const std::string& saved, int count) {
  std::vector<std::string> names;
  ASSERT_TRUE(e2e::ReadEntries(saved, "xBase", &names));
  ASSERT_EQ(static_cast<std::size_t>(count), names.size());
  std::size_t at = 0;
  std::string last;
  for (int i = 0; i < count; ++i) {
    const std::string head = "  <vCard>\r\n    <FN>c" + std::to_string(i) +
                             "</FN>\r\n    <OWNER>alice</OWNER>\r\n    <ID>";
    at = saved.find(head, at);
    ASSERT_NE(std::string::npos, at) << "entry " << i;
    at += head.size();
    const std::string id = saved.substr(at, saved.find("</ID>", at) - at);
    ASSERT_EQ(14u, id.size()) << "entry " << i;
    ASSERT_EQ(std::string::npos, id.find_first_not_of("0123456789")) << id;
    // Same length, so the text order is the order of the numbers.
    ASSERT_LT(last, id) << "entry " << i;
    last = id;
  }
}

// Every card of a large upload gets an identifier of its own, and the upload
// does not wait for the clock between cards.
TEST(RecordsE2ETest, ThirtyThousandSmallCardsGetDistinctIdentifiers) {
  Site site("", "<xBase/>");
  ASSERT_TRUE(site.Start());
  Answer a = site.Post(kBookPath, kAlice, SmallCards(30000), "text/x-vcard");
  EXPECT_EQ(302, a.status);
  EXPECT_EQ("importedmsg.htm?added=30000&skipped=0", a.location);
  site.Stop();
  ExpectSmallCards(site.Saved("/veltrin/base.xml"), 30000);
  EXPECT_EQ("Starting Veltrin Version 1.0.1|Stopping Veltrin|", site.LogMessages());
}

// A stop while an upload of the largest size is being stored ends the upload
// after the card at hand: the stop saves the cards stored so far, and the
// upload fails as an upload fails (its answer is lost with its connection).
TEST(RecordsE2ETest, StopDuringALargeUploadEndsIt) {
  const int kCards = 900000;
  const std::string body = SmallCards(kCards);
  ASSERT_LT(body.size(), 32u * 1024 * 1024);  // the largest body the server takes
  const std::string started_and_stopped = "Starting Veltrin Version 1.0.1|Stopping Veltrin|";
  // A slow build (a sanitizer's, on a loaded machine) may still be reading
  // or parsing the request when the stop comes; the stop then ends it before
  // any card is stored, and the next round waits longer.
  for (int wait_ms : {1000, 4000, 16000}) {
    SCOPED_TRACE("stop after " + std::to_string(wait_ms) + " ms");
    Site site("", "<xBase/>");
    ASSERT_TRUE(site.Start());
    // The whole request is written before the stop, so that the service has
    // it all and stores cards when the stop comes.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(site.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    const std::string request = "POST " + std::string(kBookPath) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                e2e::Base64(kAlice) + "\r\nContent-Type: text/x-vcard\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    site.Stop();
    close(fd);
    const std::string saved = site.Saved("/veltrin/base.xml");
    std::vector<std::string> names;
    ASSERT_TRUE(e2e::ReadEntries(saved, "xBase", &names));
    if (names.empty() && site.LogMessages() == started_and_stopped) continue;  // too early
    EXPECT_LT(names.size(), static_cast<std::size_t>(kCards)) << "the upload was not cut short";
    ExpectSmallCards(saved, static_cast<int>(names.size()));
    EXPECT_EQ(started_and_stopped + "Error while uploading vcf file|", site.LogMessages());
    return;
  }
  ADD_FAILURE() << "every stop came before the upload stored its first card";
}

// Expressions whose cost grows faster than the book, or that look at other
// users' entries, are refused before anything evaluates them: the book stays
// as it was while another user is served, and a plain expression still
// works. Over 10,000 entries, evaluating any of them would take minutes.
TEST(RecordsE2ETest, UnboundedExpressionsAreRefused) {
  const std::string mine =
      "  <vCard>\r\n    <FN>mine</FN>\r\n    <OWNER>bob</OWNER>\r\n    <ID>b</ID>\r\n  </vCard>\r\n";
  std::string entries =
      "  <vCard>\r\n    <N>\r\n      <FAMILY>Klein</FAMILY>\r\n    </N>\r\n    <OWNER>alice</OWNER>\r\n"
      "    <ID>k</ID>\r\n  </vCard>\r\n";
  for (int i = 0; i < 10000; ++i) {
    entries += "  <vCard>\r\n    <FN>N" + std::to_string(i) + "</FN>\r\n    <OWNER>" +
               (i % 2 == 0 ? "alice" : "bob") + "</OWNER>\r\n    <ID>" + std::to_string(i) +
               "</ID>\r\n  </vCard>\r\n";
  }
  const char kForm[] = "application/x-www-form-urlencoded";
  const std::string not_accepted =
      " The XPath expression is not accepted: '//' (a search of the whole document).";
  struct Refusal {
    const char* command;
    std::string xpath;
    std::string text;  // logged, and answered before `not_accepted`
  } refusals[] = {
      {"delete", "//namespace::*|//namespace::*", "Error deleting record: //namespace::*|//namespace::*"},
      {"delete", "//*/following::*", "Error deleting record: //*/following::*"},
      {"delete", "//* = //namespace::*", "Error deleting record: //* = //namespace::*"},
      {"delete", "//*|//*|//*", "Error deleting record: //*|//*|//*"},
      // With full XPath this removes bob's entry exactly when alice has an
      // entry of the family Klein.
      {"delete", "/*/vCard[FN='mine'][//vCard[OWNER='alice']/N[FAMILY='Klein']]",
       "Error deleting record: /*/vCard[FN='mine'][//vCard[OWNER='alice']/N[FAMILY='Klein']]"},
      {"edit", "//*|//*|//*", "Error editing record: //*|//*|//*"},
  };
  Site site("", Book(mine + entries));
  ASSERT_TRUE(site.Start());
  std::vector<Answer> others;
  std::thread other([&] {
    for (int i = 0; i < 6; ++i) others.push_back(site.Post(kBookPath, kAlice, Form({{"Redirect", "other.htm"}}), kForm));
  });
  std::string log;
  for (const Refusal& r : refusals) {
    Answer answer = site.Post(kBookPath, kBob,
                              Form({{"xPath", r.xpath}, {"Command", r.command}, {"XML", "<vCard/>"},
                                    {"Redirect", "index.htm"}}),
                              kForm);
    EXPECT_EQ(500, answer.status) << r.xpath;
    EXPECT_EQ(r.text + not_accepted, answer.body) << r.xpath;
    log += r.text + "|";
  }
  other.join();
  for (const Answer& answer : others) {
    EXPECT_EQ(302, answer.status);
    EXPECT_EQ("other.htm", answer.location);
  }
  Answer plain = site.Post(kBookPath, kBob,
                           Form({{"xPath", "/*/vCard[FN='mine']"}, {"Command", "delete"}, {"Redirect", "i.htm"}}),
                           kForm);
  EXPECT_EQ(302, plain.status);
  site.Stop();
  EXPECT_EQ(Book(entries), site.Saved("/veltrin/base.xml"));
  EXPECT_EQ("Starting Veltrin Version 1.0.1|" + log + "Stopping Veltrin|", site.LogMessages());
}

}  // namespace
