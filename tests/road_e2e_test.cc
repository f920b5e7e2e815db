// End-to-end tests of the request road: the real service program in a
// temporary program folder, registered and started through the service
// manager in a temporary SCM_ROOT, asked over loopback with raw HTTP.
//
// Each test gets its own program folder with small seed documents and test
// stylesheets, its own port and its own service-manager root.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "service/password_store.h"
#include "tests/e2e_util.h"

namespace {

using e2e::Base64;
using e2e::FreePort;
using e2e::ReadFile;
using e2e::WriteFile;

// The prolog expected in front of each rendered .htm page. The tests compare whole bodies byte for
// byte, so even a line break between this text and the first element would fail them.
const char kXhtml[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE html PUBLIC "
    "\"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"DTD/xhtml1-transitional.dtd\">";
// The same for .wml pages. The declaration here has a space before its closing question mark and
// the one in kXhtml has none, so the two cannot share a common start.
const char kWml[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><!DOCTYPE wml PUBLIC "
    "\"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">";

// The order of the users matters: the test stylesheet for /user/index.htm prints User[2], and
// PlainPasswordsAreSavedAsHashes expects admin's hash first and bob's second. The empty ADMIN
// element alone sets the administrator apart. That test also compares this text with the file on
// disk, CR LF line ends included.
const char kUsersSeed[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<xUser>\r\n"
    "  <User><USER>admin</USER><PASSWORD>secret</PASSWORD><NAME>Administrator</NAME><ADMIN/></User>\r\n"
    "  <User><USER>bob</USER><PASSWORD>bob pw</PASSWORD><NAME>Bob Builder</NAME></User>\r\n"
    "</xUser>\r\n";

// Two cards with different owners. The pages list Ann before Zed for bob and for admin alike, and
// list.wml shows the first card only, so a change of order or names here breaks the expected
// bodies.
const char kBaseSeed[] =
    "<xBase><vCard><FN>Ann</FN><OWNER>bob</OWNER><ID>1</ID></vCard>"
    "<vCard><FN>Zed</FN><OWNER>admin</OWNER><ID>2</ID></vCard></xBase>";

// The root element stays open; each stylesheet built on this adds its own closing tag.
const char kStylesheetHead[] =
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">";

// name -> content, under the program folder.
const std::vector<std::pair<std::string, std::string>> kSiteFiles = {
    {"/veltrin/index.htm.xsl",
     std::string(kStylesheetHead) +
         "<xsl:param name=\"USER\"/><xsl:param name=\"NAME\"/><xsl:param name=\"ADMIN\"/>"
         "<xsl:param name=\"VERSION\"/><xsl:param name=\"extra\"/>"
         "<xsl:template match=\"/\"><html><body><p>"
         "<xsl:value-of select=\"concat($USER,'|',$NAME,'|',$ADMIN,'|',$VERSION,'|',$extra)\"/>"
         "</p><xsl:for-each select=\"xBase/vCard\"><i><xsl:value-of select=\"FN\"/></i>"
         "</xsl:for-each></body></html></xsl:template></xsl:stylesheet>"},
    {"/veltrin/list.wml.xsl",
     std::string(kStylesheetHead) +
         "<xsl:template match=\"/\"><wml><card><p><xsl:value-of select=\"xBase/vCard[1]/FN\"/>"
         "</p></card></wml></xsl:template></xsl:stylesheet>"},
    {"/veltrin/cards.vcf.xsl",
     std::string(kStylesheetHead) +
         "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
         "&lt;?xml version=\"1.0\" encoding=\"utf-16\"?&gt;&#13;&#10;"
         "<xsl:for-each select=\"xBase/vCard\">BEGIN:VCARD&#13;&#10;FN:<xsl:value-of select=\"FN\"/>"
         "&#13;&#10;END:VCARD&#13;&#10;</xsl:for-each>"
         "&lt;?xml version=\"1.0\" encoding=\"UTF-16\"?&gt;</xsl:template></xsl:stylesheet>"},
    {"/veltrin/chars.vcf.xsl",
     std::string(kStylesheetHead) +
         "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
         "FN:Zo&#235; &#937; &#128512;&#13;&#10;</xsl:template></xsl:stylesheet>"},
    {"/veltrin/broken.htm.xsl",
     std::string(kStylesheetHead) +
         "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">boom</xsl:message>"
         "</xsl:template></xsl:stylesheet>"},
    {"/veltrin/wait.htm.xsl",
     std::string(kStylesheetHead) +
         "<xsl:template match=\"/\"><p><xsl:value-of select=\"document('gate.xml')/x\"/></p>"
         "</xsl:template></xsl:stylesheet>"},
    {"/user/index.htm.xsl",
     std::string(kStylesheetHead) +
         "<xsl:template match=\"/\"><p><xsl:value-of select=\"xUser/User[2]/NAME\"/></p>"
         "</xsl:template></xsl:stylesheet>"},
    {"/config/index.htm.xsl",
     std::string(kStylesheetHead) +
         "<xsl:template match=\"/\"><p><xsl:value-of select=\"xConfig/SiteName\"/></p>"
         "</xsl:template></xsl:stylesheet>"},
    {"/veltrin/page.htm", "<html>a page file</html>"},
    {"/veltrin/page.htm.xsl", "never read"},
    {"/veltrin/style.css", "body { color: red }"},
    {"/veltrin/logo.gif", std::string("GIF89a\x01\x00\x01\x00\x00\xff\x00;", 14)},
    {"/veltrin/empty.css", ""},
    {"/veltrin/photo.JPG", "jpeg bytes"},
    {"/veltrin/data.png", "png bytes"},
    {"/veltrin/busy.css", "busy"},
};

// A parsed answer. The status stays 0 when no complete header block came, which Start() takes as
// "not up yet". The headers keep the order in which they arrived, because some tests check
// positions and not just names.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header line `name`; "(none)" when absent.
  std::string Header(const std::string& name) const {
    // Header names are matched without regard to case, so "content-type" would find
    // "Content-Type"; of repeated lines the first one wins.
    for (const auto& h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "(none)";
  }
};

// A connection with one request on its way.
class Exchange {
 public:
  // Connects and sends in one go but does not wait for the answer, so a test can keep one request
  // pending while it makes others.
  Exchange(int port, const std::string& request) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // A request sent only in part counts as not connected. MSG_NOSIGNAL turns a connection closed
    // by the server into an error here; without it SIGPIPE would end the whole test program.
    if (connected_) connected_ = send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(request.size());
  }
  ~Exchange() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return connected_; }
  // True when something (an answer, or the end) arrives within `ms`.
  bool Readable(int ms) {
    // A closed connection wakes poll as well, so an answer without any bytes also counts as
    // readable. With 0 ms this is a mere look at the present state, and an error of poll itself
    // gives false.
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  // Reads the whole answer, until the server closes the connection.
  Answer Receive() {
    // Content-Length plays no part here: the end of the connection is the end of the answer, so
    // this blocks for as long as the server keeps the connection open. A receive error ends the
    // loop in the same way, with what has arrived so far.
    std::string raw;
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
    }
    Answer answer;
    // Without the blank line that ends the headers the default Answer goes back, with status 0, no
    // headers and no body, even if some bytes were read.
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    answer.body = raw.substr(end + 4);
    // The two extra characters keep the CR LF of the last header line, so each line in the stream
    // ends alike.
    std::istringstream head(raw.substr(0, end + 2));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the code starts at offset 9. The shortest line accepted is 13
    // characters, such as "HTTP/1.1 200" with its CR, which getline leaves in place; anything
    // shorter keeps status 0.
    if (line.size() > 12) answer.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(": ");
      // Splits at the first colon and space, so a value may contain further ones, as a URL with a
      // port does. A line without that pair is dropped.
      if (colon != std::string::npos) answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// SetUp() lays out the program folder but does not start the service; each test calls Start()
// itself, after any change to the configuration or the files that has to be there from the
// beginning.
class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port has to be chosen before ConfigText() is called below, which writes it into the
    // configuration.
    port_ = FreePort();
    std::map<std::string, std::string> files(kSiteFiles.begin(), kSiteFiles.end());
    // The three init files are added per test and not kept in kSiteFiles, since the configuration
    // depends on the port.
    files["/config/configinit.xml"] = ConfigText("<SiteName>Road Test Site</SiteName>");
    files["/veltrin/baseinit.xml"] = kBaseSeed;
    files["/user/userinit.xml"] = kUsersSeed;
    site_ = std::make_unique<e2e::Site>(ROAD_PROGRAM, ROAD_SCM_TOOL, files);
    app_ = site_->App();
    ASSERT_TRUE(e2e::Exists(app_ + "/veltrind"));
  }

  void TearDown() override {
    // A test that has already stopped the service itself left started_ false, so it is not stopped
    // twice.
    if (started_) Stop();
    site_.reset();
    // Destroying the Site must also remove the program folder. app_ is a copy of the path and can
    // still be used after the reset.
    ASSERT_FALSE(e2e::Exists(app_));
  }

  // The text in `more` goes in as raw XML, so callers have to escape values themselves, as
  // SiteNameIsEscaped does.
  std::string ConfigText(const std::string& more) const {
    return "<xConfig><ServiceProviderPort>" + std::to_string(port_) + "</ServiceProviderPort>" + more +
           "</xConfig>";
  }
  // Replaces the whole configuration from SetUp(), site name included, and keeps only the port.
  // The tests call it before Start().
  void WriteConfig(const std::string& more) { WriteFile(app_ + "/config/configinit.xml", ConfigText(more)); }

  // Registers (once) and starts the service and waits until it answers.
  void Start() {
    ASSERT_TRUE(site_->StartOnly());
    // Set before the wait below, so that TearDown() stops the service even when it never answers.
    started_ = true;
    // Up to 300 tries with 20 ms between them, so about six seconds of sleeping plus the time of
    // the probes themselves.
    for (int i = 0; i < 300; ++i) {
      // Any status will do, a refusal too. The probe carries no credentials, and such a refusal
      // writes no log line, so the tests can still compare the complete log afterwards.
      Exchange probe(port_, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
      if (probe.Connected() && probe.Receive().status != 0) return;
      usleep(20 * 1000);
    }
    FAIL() << "the service does not answer on port " << port_;
  }

  void Stop() {
    // Cleared first, so that a failure below does not make TearDown() try a second time.
    started_ = false;
    site_->Program("/STOP /SILENT");
    // Returning only once the service has stopped lets a test read the saved files, or start the
    // service again, right after this call.
    ASSERT_TRUE(site_->WaitState("STOPPED", 30));
  }

  // The port is part of the text: it is sent as the Host header and must match it exactly where a
  // test builds an Origin or Referer of the site itself.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The raw text of a request; `user` nullptr sends no credentials.
  std::string RequestText(const std::string& method, const std::string& target, const char* user,
                          const std::string& password, const std::string& more_headers = "",
                          const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n";
    // An empty user name is not the same as nullptr: it still sends the header, with ":" encoded
    // when the password is empty too.
    if (user != nullptr) text += "Authorization: Basic " + Base64(std::string(user) + ":" + password) + "\r\n";
    text += more_headers;
    // The form headers appear only with a body; "Redirect=x" gives a Content-Length of 10. An
    // empty body sends neither header.
    if (!body.empty()) {
      text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
  }

  // Sends one request and checks what every answer carries first.
  Answer Send(const std::string& request) {
    // EXPECT and not ASSERT throughout, because ASSERT needs a function returning void. After a
    // failed connection the test goes on with an empty Answer.
    Exchange exchange(port_, request);
    EXPECT_TRUE(exchange.Connected());
    Answer answer = exchange.Receive();
    EXPECT_FALSE(answer.headers.empty()) << request;
    // Cache-Control has to be the very first header, on refusals and errors as much as on pages.
    // The guard keeps a missing answer from indexing an empty vector.
    if (!answer.headers.empty()) {
      EXPECT_EQ("Cache-Control", answer.headers[0].first) << request;
      EXPECT_EQ("max-age=0", answer.headers[0].second) << request;
    }
    return answer;
  }
  // The default user bob has no administrator rights; tests of /user and /config pages have to
  // name admin.
  Answer Get(const std::string& target, const char* user = "bob", const std::string& password = "bob pw") {
    return Send(RequestText("GET", target, user, password));
  }

  // The messages of the day's log, without their time stamps.
  std::string LogMessages() {
    std::string messages;
    DIR* folder = opendir(app_.c_str());
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      // Log files are recognised by shape alone: eight characters followed by ".log", twelve in
      // all.
      if (name.size() != 12 || name.compare(8, 4, ".log") != 0) continue;
      // The first 14 characters of each line and its last one are cut off. A line of 40 characters
      // thus leaves 25, those at offsets 14 to 38.
      std::istringstream lines(ReadFile(app_ + "/" + name));
      std::string line;
      while (std::getline(lines, line)) messages += line.substr(14, line.size() - 15) + "\n";
    }
    closedir(folder);
    return messages;
  }

  // Owns the program folder; destroying it in TearDown() ends the folder's life.
  std::unique_ptr<e2e::Site> site_;
  std::string app_;
  int port_ = 0;
  bool started_ = false;
};

// The whole log after one start without incident. Tests compare the full text with it, so any
// additional line, even a harmless one, fails them.
const char kStart[] = "Starting Veltrin Version 1.0.1\n";

TEST_F(RoadTest, AccountRequired) {
  Start();
  // Credentials of blanks only are refused like missing ones and are not logged. "/Logout" and
  // "/logout/" are not the logout address, which is matched exactly, so a wrong password there is
  // an ordinary failed login. With the wrong password for index.htm that makes the three log lines
  // expected below.
  struct Case {
    std::string request;
  } cases[] = {
      {RequestText("GET", "/veltrin/index.htm", nullptr, "")},
      {RequestText("GET", "/veltrin/index.htm", "  ", " \t ")},
      {RequestText("HEAD", "/veltrin/index.htm", nullptr, "")},
      {RequestText("POST", "/veltrin/index.htm", nullptr, "", "", "Redirect=x")},
      {RequestText("GET", "/logout", "", "")},
      {RequestText("GET", "/veltrin/index.htm", "bob", "wrong")},
      {RequestText("GET", "/veltrin/index.htm", "bob", "")},
      {RequestText("GET", "/veltrin/index.htm", "", "bob pw")},
      {RequestText("GET", "/Logout", "bob", "x")},
      {RequestText("GET", "/logout/", "bob", "x")},
  };
  for (const Case& c : cases) {
    Answer a = Send(c.request);
    EXPECT_EQ(401, a.status) << c.request;
    EXPECT_EQ("Basic realm=\"Please select your account.\"", a.Header("WWW-Authenticate")) << c.request;
    EXPECT_EQ("Road Test Site web service. Account required.", a.body) << c.request;
  }
  // Only failures with both texts given are logged, and never a password.
  EXPECT_EQ(std::string(kStart) + "User (bob) check failed.\nUser (bob) check failed.\n"
                                  "User (bob) check failed.\n",
            LogMessages());
}

TEST_F(RoadTest, SiteNameDefault) {
  // Leaves SiteName out, so the text has to fall back to "Veltrin".
  WriteConfig("");
  Start();
  Answer a = Get("/veltrin/index.htm", nullptr);
  EXPECT_EQ(401, a.status);
  EXPECT_EQ("Veltrin web service. Account required.", a.body);
  EXPECT_EQ("text/html", a.Header("Content-Type"));
}

TEST_F(RoadTest, SiteNameIsEscaped) {
  // Parsing the configuration turns the entities into plain characters, and the answer must escape
  // them again. The apostrophe stays as it is, and the byte FC comes back as the same single byte,
  // not as UTF-8.
  WriteConfig("<SiteName>&lt;img src=x onerror=alert(1)&gt; &amp; M\xFCller's</SiteName>");
  Start();
  Answer a = Get("/veltrin/index.htm", nullptr);
  EXPECT_EQ(401, a.status);
  EXPECT_EQ("&lt;img src=x onerror=alert(1)&gt; &amp; M\xFCller's web service. Account required.", a.body);
}

// A refused login is answered a second late; meanwhile the lock is free
// and another user's requests are served.
TEST_F(RoadTest, RefusedLoginWaitsWithoutTheLock) {
  Start();
  Exchange refused(port_, RequestText("GET", "/veltrin/index.htm", "bob", "guess"));
  ASSERT_TRUE(refused.Connected());
  // Get() returns only when admin's page is complete. If the refusal kept the lock while it
  // waited, this page would come after it and the check below would find the refusal already
  // there.
  Answer served = Get("/veltrin/index.htm", "admin", "secret");
  EXPECT_EQ(200, served.status);
  EXPECT_FALSE(refused.Readable(0)) << "the refusal came before the other user's page";
  Answer a = refused.Receive();
  EXPECT_EQ(401, a.status);
  EXPECT_EQ("Road Test Site web service. Account required.", a.body);
  EXPECT_EQ(std::string(kStart) + "User (bob) check failed.\n", LogMessages());
}

// A logout is answered a refused login's second late, with a wrong password
// as with the right one; meanwhile the lock is free and another user's
// requests are served.
TEST_F(RoadTest, LogoutWaitsWithoutTheLock) {
  Start();
  // The wrong password has to come first: the right one marks bob's login, and the 401 after the
  // loop must stem from that mark alone.
  for (const char* password : {"wrong", "bob pw"}) {
    Exchange logout(port_, RequestText("GET", "/logout", "bob", password));
    ASSERT_TRUE(logout.Connected());
    Answer served = Get("/veltrin/index.htm", "admin", "secret");
    EXPECT_EQ(200, served.status) << password;
    EXPECT_FALSE(logout.Readable(0)) << password << ": the logout came before the other user's page";
    Answer a = logout.Receive();
    EXPECT_EQ(302, a.status) << password;
    EXPECT_EQ("../veltrin/index.htm", a.Header("Location")) << password;
  }
  // Only the right password marked the login.
  EXPECT_EQ(401, Get("/veltrin/index.htm", "bob", "bob pw").status);
  // The mark is used up by one refusal. The same credentials are refused once, which makes a
  // browser ask again, and then accepted.
  EXPECT_EQ(200, Get("/veltrin/index.htm", "bob", "bob pw").status);
  EXPECT_EQ(kStart, LogMessages());
}

TEST_F(RoadTest, LogoutCycle) {
  Start();
  // Any credentials get the redirect; wrong ones mark nothing.
  for (const char* password : {"wrong", "bob pw"}) {
    Answer a = Get("/logout", "bob", password);
    EXPECT_EQ(302, a.status) << password;
    EXPECT_EQ("../veltrin/index.htm", a.Header("Location")) << password;
    // Checks the order too: Cache-Control comes first and Location directly after it.
    EXPECT_EQ("Cache-Control", a.headers[0].first);
    EXPECT_EQ("Location", a.headers[1].first);
  }
  EXPECT_EQ(401, Get("/veltrin/index.htm").status);
  EXPECT_EQ(200, Get("/veltrin/index.htm").status);
  // The failure at the mark writes no log line.
  EXPECT_EQ(kStart, LogMessages());
}

TEST_F(RoadTest, AreasAndRedirects) {
  Start();
  // The administrator areas go by the start of the path in any case of letters, so "/users.htm"
  // and "/USER/index.htm" are refused as well, and the refusal comes before any redirect. The
  // redirects do mind the case: "/veltrin/" is redirected, while "/VELTRIN/" gets an empty 200.
  // The user name "BOB" is accepted for bob.
  struct Case {
    const char* user;
    const char* password;
    const char* path;
    int status;
    const char* location;
    const char* body;
  } cases[] = {
      {"bob", "bob pw", "/user", 403, "(none)", "User needs administrator rights."},
      {"bob", "bob pw", "/user/", 403, "(none)", "User needs administrator rights."},
      {"bob", "bob pw", "/users.htm", 403, "(none)", "User needs administrator rights."},
      {"bob", "bob pw", "/USER/index.htm", 403, "(none)", "User needs administrator rights."},
      {"bob", "bob pw", "/Config/config.htm", 403, "(none)", "User needs administrator rights."},
      {"bob", "bob pw", "/config", 403, "(none)", "User needs administrator rights."},
      {"bob", "bob pw", "/veltrin", 302, "../veltrin/index.htm", ""},
      {"bob", "bob pw", "/veltrin/", 302, "../veltrin/index.htm", ""},
      {"BOB", "bob pw", "/", 302, "../veltrin/index.htm", ""},
      {"bob", "bob pw", "/VELTRIN/", 200, "(none)", ""},
      {"admin", "secret", "/user", 302, "../user/index.htm", ""},
      {"admin", "secret", "/user/", 302, "../user/index.htm", ""},
      {"admin", "secret", "/config/", 302, "../config/index.htm", ""},
      {"admin", "secret", "/config", 302, "../config/index.htm", ""},
      {"admin", "secret", "/", 302, "../veltrin/index.htm", ""},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.path, c.user, c.password);
    EXPECT_EQ(c.status, a.status) << c.user << " " << c.path;
    EXPECT_EQ(c.location, a.Header("Location")) << c.user << " " << c.path;
    EXPECT_EQ(c.body, a.body) << c.user << " " << c.path;
  }
}

TEST_F(RoadTest, PathsThatCouldLeaveTheFolder) {
  Start();
  // The path check comes before the check of rights: bob gets 404 for "//user/index.htm" where
  // "/user/index.htm" would give him 403. Even "/veltrin/./style.css", which stays inside the
  // folder, is turned down.
  for (const char* path : {"/veltrin/../user/index.htm", "//user/index.htm", "/./user/index.htm",
                           "/veltrin/./style.css", "/veltrin/..%2fx.htm"}) {
    for (const char* user : {"bob", "admin"}) {
      Answer a = Get(path, user, std::string(user) == "bob" ? "bob pw" : "secret");
      EXPECT_EQ(404, a.status) << user << " " << path;
      EXPECT_EQ("", a.body) << user << " " << path;
      EXPECT_EQ("(none)", a.Header("Content-Length")) << user << " " << path;
    }
  }
}

TEST_F(RoadTest, HeadAndOtherExtensions) {
  Start();
  // A HEAD request gets 200 even for missing.css, which a GET answers with 404, so the status says
  // nothing about whether the file exists.
  for (const char* path : {"/veltrin/index.htm", "/veltrin/style.css", "/veltrin/missing.css"}) {
    Answer a = Send(RequestText("HEAD", path, "bob", "bob pw"));
    EXPECT_EQ(200, a.status) << path;
    EXPECT_EQ("text/html", a.Header("Content-Type")) << path;
    EXPECT_EQ("(none)", a.Header("Content-Length")) << path;
  }
  // Documents, seed files, logs and unknown extensions are never sent.
  for (const char* path : {"/veltrin/baseinit.xml", "/user/userinit.xml", "/veltrin/data.png",
                           "/readme", "/x.b/c"}) {
    // Asked as admin, so that the empty body cannot come from missing rights. data.png does exist
    // in the folder and is still answered with nothing.
    Answer a = Get(path, "admin", "secret");
    EXPECT_EQ(200, a.status) << path;
    EXPECT_EQ("", a.body) << path;
    EXPECT_EQ("text/html", a.Header("Content-Type")) << path;
  }
}

TEST_F(RoadTest, StaticFiles) {
  Start();
  // The body is a std::string because the GIF contains zero bytes; its length of 14 is given by
  // hand for the same reason. page.htm exists both as a file and with a stylesheet, and the file
  // wins. Each type is sent as text/html, images included.
  struct Case {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/veltrin/style.css", 200, "body { color: red }"},
      {"/veltrin/logo.gif", 200, std::string("GIF89a\x01\x00\x01\x00\x00\xff\x00;", 14)},
      {"/veltrin/empty.css", 200, ""},
      {"/veltrin/photo.JPG", 200, "jpeg bytes"},
      {"/veltrin/page.htm", 200, "<html>a page file</html>"},
      {"/veltrin/missing.css", 404, "File '" + app_ + "/veltrin/missing.css' not found"},
      {"/veltrin/missing.gif", 404, "File '" + app_ + "/veltrin/missing.gif' not found"},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.path);
    EXPECT_EQ(c.status, a.status) << c.path;
    EXPECT_EQ(c.body, a.body) << c.path;
    EXPECT_EQ("text/html", a.Header("Content-Type")) << c.path;
  }
  EXPECT_EQ(kStart, LogMessages());
}

TEST_F(RoadTest, FileHeldByAWriter) {
  Start();
  int fd = open((app_ + "/veltrin/busy.css").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // flock is advisory and holds off only those who ask for a lock too, so the 500 below shows that
  // the service does ask, and gives up instead of waiting.
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  Answer a = Get("/veltrin/busy.css");
  // Closing the descriptor releases the lock, so the next request for the same file succeeds.
  close(fd);
  EXPECT_EQ(500, a.status);
  EXPECT_EQ("", a.body);
  EXPECT_EQ("busy", Get("/veltrin/busy.css").body);
  EXPECT_EQ(kStart, LogMessages());
}

TEST_F(RoadTest, RenderedPages) {
  Start();
  // Tries to override the four built-in parameters, in mixed case. None of it may reach the page:
  // bob's ADMIN stays empty, which shows as "||" in the body. Only extra gets through, with its
  // plus sign turned into a space.
  const std::string query = "?extra=hi+there&uSeR=x&ADMIN=true&Name=evil&version=9";
  // In cards.vcf the utf-16 declaration at the front is removed but its line break stays, and the
  // one at the end is kept. For the long parameter, 250 letters and "bcdefg" make 256, so the "h"
  // is lost.
  struct Case {
    const char* user;
    const char* password;
    std::string target;
    const char* type;
    std::string body;
  } cases[] = {
      {"bob", "bob pw", "/veltrin/index.htm" + query, "text/html",
       std::string(kXhtml) + "<html><body><p>bob|Bob Builder||Veltrin V1.0.1|hi there</p>"
                             "<i>Ann</i><i>Zed</i></body></html>"},
      {"ADMIN", "secret", "/veltrin/index.htm" + query, "text/html",
       std::string(kXhtml) + "<html><body><p>admin|Administrator|true|Veltrin V1.0.1|hi there</p>"
                             "<i>Ann</i><i>Zed</i></body></html>"},
      {"bob", "bob pw", "/veltrin/list.wml", "text/vnd.wap.wml",
       std::string(kWml) + "<wml><card><p>Ann</p></card></wml>"},
      {"bob", "bob pw", "/veltrin/cards.vcf", "text/x-vcard; charset=utf-8",
       "\r\nBEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Zed\r\nEND:VCARD\r\n"
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"},
      // vCard pages are UTF-8, characters beyond U+FFFF included.
      {"bob", "bob pw", "/veltrin/chars.vcf", "text/x-vcard; charset=utf-8",
       "FN:Zo\xC3\xAB \xCE\xA9 \xF0\x9F\x98\x80\r\n"},
      // A parameter's value reaches the stylesheet cut after 256 characters.
      {"bob", "bob pw", "/veltrin/index.htm?extra=" + std::string(250, 'a') + "bcdefgh", "text/html",
       std::string(kXhtml) + "<html><body><p>bob|Bob Builder||Veltrin V1.0.1|" + std::string(250, 'a') +
           "bcdefg</p><i>Ann</i><i>Zed</i></body></html>"},
      {"admin", "secret", "/user/index.htm", "text/html",
       std::string(kXhtml) + "<p>Bob Builder</p>"},
      {"admin", "secret", "/config/index.htm", "text/html",
       std::string(kXhtml) + "<p>Road Test Site</p>"},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.target, c.user, c.password);
    EXPECT_EQ(200, a.status) << c.target;
    EXPECT_EQ(c.type, a.Header("Content-Type")) << c.target;
    EXPECT_EQ(c.body, a.body) << c.target;
  }
}

TEST_F(RoadTest, RenderingFailures) {
  Start();
  // A stylesheet that ends itself through xsl:message supplies the body: its text plus CR LF.
  Answer broken = Get("/veltrin/broken.htm");
  EXPECT_EQ(500, broken.status);
  EXPECT_EQ("boom\r\n", broken.body);
  // Without a log line.
  EXPECT_EQ(kStart, LogMessages());

  // There is no stylesheet for this page. Unlike the case above, this failure is logged, and the
  // content type still follows the extension asked for.
  Answer missing = Get("/veltrin/nothing.wml");
  EXPECT_EQ(500, missing.status);
  EXPECT_EQ("text/vnd.wap.wml", missing.Header("Content-Type"));
  EXPECT_EQ("Error transforming file: /veltrin/nothing.wml", missing.body);
  EXPECT_EQ(std::string(kStart) + "Error transforming file: /veltrin/nothing.wml\n", LogMessages());
}

TEST_F(RoadTest, ASecondRequestWaitsForTheFirst) {
  // The first page reads this FIFO, so its rendering holds the document
  // lock until the test writes to it.
  ASSERT_EQ(0, mkfifo((app_ + "/veltrin/gate.xml").c_str(), 0644));
  Start();
  Exchange first(port_, RequestText("GET", "/veltrin/wait.htm", "bob", "bob pw"));
  ASSERT_TRUE(first.Connected());
  // The first request has reached the stylesheet once the FIFO has a reader.
  int gate = -1;
  // Opening a FIFO for writing with O_NONBLOCK fails until someone has it open for reading, so
  // success proves that the rendering has reached document(). The loop allows about five seconds.
  for (int i = 0; i < 500 && gate < 0; ++i) {
    gate = open((app_ + "/veltrin/gate.xml").c_str(), O_WRONLY | O_NONBLOCK);
    if (gate < 0) usleep(10 * 1000);
  }
  ASSERT_GE(gate, 0) << "the first request never opened the FIFO";
  // A plain file, to show that static files wait for the same lock as rendered pages.
  Exchange second(port_, RequestText("GET", "/veltrin/style.css", "bob", "bob pw"));
  ASSERT_TRUE(second.Connected());
  EXPECT_FALSE(second.Readable(500)) << "the second request did not wait";
  const char kGate[] = "<x>released</x>";
  // The size less one leaves out the terminating zero byte, which would not be valid XML.
  ASSERT_EQ(static_cast<ssize_t>(sizeof kGate - 1), write(gate, kGate, sizeof kGate - 1));
  // The reader sees the end of the document only when the writing end is closed; without this the
  // first request would never finish and Receive() would block.
  close(gate);
  Answer a = first.Receive();
  EXPECT_EQ(std::string(kXhtml) + "<p>released</p>", a.body);
  Answer b = second.Receive();
  EXPECT_EQ("body { color: red }", b.body);
}

TEST_F(RoadTest, PlainPasswordsAreSavedAsHashes) {
  Start();
  // Shows that the plain passwords of the seed file work for a login before anything has been
  // saved as a hash.
  EXPECT_EQ(200, Get("/veltrin/index.htm").status);
  Stop();
  // The seed file has to stay untouched; the hashes go to user.xml beside it.
  EXPECT_EQ(kUsersSeed, ReadFile(app_ + "/user/userinit.xml"));
  const std::string saved = ReadFile(app_ + "/user/user.xml");
  EXPECT_EQ(std::string::npos, saved.find("secret")) << saved;
  EXPECT_EQ(std::string::npos, saved.find("bob pw")) << saved;
  std::vector<std::string> hashes;
  // Collects the text of each PASSWORD element in file order. The opening tag is 10 characters
  // long, hence the offset of 10 at the start and in the length.
  for (size_t at = saved.find("<PASSWORD>"); at != std::string::npos;
       at = saved.find("<PASSWORD>", at + 1)) {
    size_t end = saved.find("</PASSWORD>", at);
    hashes.push_back(saved.substr(at + 10, end - at - 10));
  }
  ASSERT_EQ(2u, hashes.size()) << saved;
  EXPECT_TRUE(VerifyPasswordHash(hashes[0], "secret")) << hashes[0];
  EXPECT_TRUE(VerifyPasswordHash(hashes[1], "bob pw")) << hashes[1];

  // The saved hashes are used as they are at the next start.
  Start();
  EXPECT_EQ(200, Get("/veltrin/index.htm").status);
  // The stored hash must not work as a password itself, which it would if the service compared the
  // texts directly.
  EXPECT_EQ(401, Get("/veltrin/index.htm", "bob", hashes[1]).status);
}

TEST_F(RoadTest, CrossSitePostRefused) {
  Start();
  // If it were carried out, this form would delete all cards. That would show in the page, whose
  // body is kept below and compared after the refusals.
  const std::string body = "Redirect=index.htm%0D%0A.x&Command=delete&xPath=/xBase/vCard";
  const std::string before = Get("/veltrin/index.htm").body;
  Answer refused = Send(RequestText("POST", "/veltrin/index.htm", "bob", "bob pw",
                                    "Origin: http://evil.example\r\n", body));
  EXPECT_EQ(403, refused.status);
  EXPECT_EQ("Cross-site request refused.", refused.body);
  EXPECT_EQ(before, Get("/veltrin/index.htm").body);

  // Without an Origin header: the browser's Sec-Fetch-Site, or a Referer of
  // another host.
  for (const std::string& headers : {std::string("Sec-Fetch-Site: cross-site\r\n"),
                                     std::string("Referer: http://evil.example/form.htm\r\n"),
                                     std::string("Referer: http://127.0.0.1:1/\r\n")}) {
    Answer a = Send(RequestText("POST", "/veltrin/index.htm", "bob", "bob pw", headers, body));
    EXPECT_EQ(403, a.status) << headers;
    EXPECT_EQ("Cross-site request refused.", a.body) << headers;
  }
  EXPECT_EQ(before, Get("/veltrin/index.htm").body);

  // The same form from the site itself, or from a client that sends no
  // Origin, goes on to the command and its redirect.
  const std::string same = "Redirect=index.htm%0D%0A.x";
  // The empty string stands for a client that sends none of these headers, which is accepted.
  for (const std::string& origin :
       {"Origin: http://" + Host() + "\r\n", std::string(),
        "Sec-Fetch-Site: same-origin\r\nReferer: http://" + Host() + "/veltrin/edit.htm?x=1\r\n"}) {
    Answer a = Send(RequestText("POST", "/veltrin/index.htm", "bob", "bob pw", origin, same));
    EXPECT_EQ(302, a.status) << origin;
    EXPECT_EQ("index.htm.x", a.Header("Location")) << origin;
  }
  // Through a TLS proxy that passes the Host header on.
  std::string proxied = RequestText("POST", "/veltrin/index.htm", "bob", "bob pw",
                                    "Origin: https://book.example\r\n"
                                    "Referer: https://book.example/veltrin/edit.htm\r\n",
                                    same);
  // The first match is the Host header, as the request line before it holds only the path. Origin
  // and Host then name the same host while the scheme is https, so the scheme must not count in
  // the comparison. The request itself still goes to the loopback port.
  proxied.replace(proxied.find(Host()), Host().size(), "book.example");
  Answer a = Send(proxied);
  EXPECT_EQ(302, a.status) << proxied;
  EXPECT_EQ("index.htm.x", a.Header("Location"));
}

}  // namespace
