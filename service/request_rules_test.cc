/*
 * Pins down how requests are judged and answered: text wrapping and folding, path and access
 * rules, content types, file sending, page parameters and the cross-site check. Pure functions are
 * run through local tables, one row per input and expected result, and the row's input is printed
 * on failure. EXPECT lets the remaining rows run, while ASSERT guards setup steps that later lines
 * depend on. The tests that send files use a fixture, which gives each of them its own temporary
 * folder and removes it afterwards. Nothing else is shared, so the tests can run in any order.
 */
#include "service/request_rules.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace request_rules {
namespace {

TEST(RequestRulesTest, Prologs) {
  const std::string xhtml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE html PUBLIC "
      "\"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"DTD/xhtml1-transitional.dtd\">";
  // The WML declaration has a blank before its closing ?> that the XHTML one lacks. Both texts are
  // compared byte for byte, so making the two alike breaks a test.
  const std::string wml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><!DOCTYPE wml PUBLIC "
      "\"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">";
  EXPECT_EQ(xhtml, kXhtmlProlog);
  EXPECT_EQ(136u, std::strlen(kXhtmlProlog));
  EXPECT_EQ(wml, kWmlProlog);
  EXPECT_EQ(138u, std::strlen(kWmlProlog));
  // The std::string around the constant makes EXPECT_EQ compare characters; with two C strings it
  // would compare pointers.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", std::string(kUtf16Declaration));
}

// Pages get the prolog of their type in front, even when the text is empty. A .vcf text gets none:
// it loses its first UTF-16 declaration, in any letter case and wherever it stands, and a second
// one or a UTF-8 one stays. Folding applies to .vcf only and counts after the removal: NOTE: and
// 70 x make 75 octets, so the other 10 x move to the next line, while the .htm row with 80 x stays
// in one piece.
TEST(RequestRulesTest, WrapOutput) {
  const std::string xhtml(kXhtmlProlog);
  const std::string wml(kWmlProlog);
  struct Case {
    const char* ext;
    std::string text;
    std::string want;
  } cases[] = {
      {".htm", "", xhtml},
      {".htm", "<html>\r\n</html>", xhtml + "<html>\r\n</html>"},
      {".wml", "<wml/>", wml + "<wml/>"},
      {".vcf", "<?XML VERSION=\"1.0\" ENCODING=\"UTF-16\"?>\r\nBEGIN:VCARD\r\n",
       "\r\nBEGIN:VCARD\r\n"},
      {".vcf",
       "A<?xml version=\"1.0\" encoding=\"utf-16\"?>B"
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>C",
       "AB<?xml version=\"1.0\" encoding=\"UTF-16\"?>C"},
      {".vcf", "BEGIN:VCARD\r\n", "BEGIN:VCARD\r\n"},
      {".vcf", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>x",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>x"},
      {".vcf", "", ""},
      {".vcf", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>NOTE:" + std::string(80, 'x') + "\r\n",
       "NOTE:" + std::string(70, 'x') + "\r\n " + std::string(10, 'x') + "\r\n"},
      {".htm", "<p>" + std::string(80, 'x') + "</p>", xhtml + "<p>" + std::string(80, 'x') + "</p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, WrapOutput(c.ext, c.text)) << c.ext << " " << c.text;
  }
}

// The limit counts octets without the line end. When the cut after octet 75 is not allowed, it
// moves back to the nearest allowed place. With 68 a after NOTE:, the blank is octet 74 and the
// tab octet 75, so the cuts after 75, 74 and 73 all touch a blank and the line breaks after 72,
// leaving 67 a. With 14 a and 70 blanks, the last place between two letters is after octet 18,
// below the minimum of 20, so that line is not folded at all.
TEST(RequestRulesTest, FoldContentLines) {
  const std::string a69(69, 'a');
  const std::string x70(70, 'x');
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"BEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\n", "BEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\n"},
      // 75 octets stay whole, a 76th goes to the next line.
      {"NOTE:" + x70 + "\r\n", "NOTE:" + x70 + "\r\n"},
      {"NOTE:" + x70 + "y\r\n", "NOTE:" + x70 + "\r\n y\r\n"},
      // Further pieces hold a blank and at most 74 octets.
      {"NOTE:" + x70 + std::string(74, 'y') + std::string(74, 'z') + "!\r\n",
       "NOTE:" + x70 + "\r\n " + std::string(74, 'y') + "\r\n " + std::string(74, 'z') +
           "\r\n !\r\n"},
      // Never between a blank and anything else.
      {"NOTE:A note that is long enough to be folded: it goes on and on until the line "
       "is longer than seventy-five characters.\r\n",
       "NOTE:A note that is long enough to be folded: it goes on and on until the l\r\n"
       " ine is longer than seventy-five characters.\r\n"},
      {"NOTE:" + std::string(68, 'a') + " \tbcdef\r\n",
       "NOTE:" + std::string(67, 'a') + "\r\n a \tbcdef\r\n"},
      // Never right after a backslash.
      {"NOTE:" + a69 + "\\,b\r\n", "NOTE:" + a69 + "\r\n \\,b\r\n"},
      {"NOTE:" + std::string(68, 'a') + "\\\\b\r\n",
       "NOTE:" + std::string(68, 'a') + "\r\n \\\\b\r\n"},
      // Never inside a UTF-8 sequence: u with diaeresis is C3 BC, the
      // grinning face F0 9F 98 80.
      {"FN:" + std::string(71, 'a') + "\xC3\xBC" "b\r\n",
       "FN:" + std::string(71, 'a') + "\r\n \xC3\xBC" "b\r\n"},
      {"FN:" + std::string(72, 'a') + "\xC3\xBC" "b\r\n",
       "FN:" + std::string(72, 'a') + "\r\n \xC3\xBC" "b\r\n"},
      {"FN:" + std::string(70, 'a') + "\xF0\x9F\x98\x80" "b\r\n",
       "FN:" + std::string(70, 'a') + "\r\n \xF0\x9F\x98\x80" "b\r\n"},
      // Pieces hold at least 20 octets; without a place the rest stays whole.
      {"NOTE:" + std::string(14, 'a') + std::string(70, ' ') + "b\r\n",
       "NOTE:" + std::string(14, 'a') + std::string(70, ' ') + "b\r\n"},
      {"NOTE:" + x70 + "y" + std::string(80, ' ') + "\r\n",
       "NOTE:" + x70 + "\r\n y" + std::string(80, ' ') + "\r\n"},
      // LF line ends and a last line without one.
      {"FN:a\nNOTE:" + x70 + "y\nNOTE:" + x70 + "z",
       "FN:a\nNOTE:" + x70 + "\r\n y\nNOTE:" + x70 + "\r\n z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, FoldContentLines(c.text)) << c.text;
  }
}

TEST(RequestRulesTest, Texts) {
  // Only the ampersand and the angle brackets are replaced; quotes and bytes above 7F pass
  // through. Text that is already escaped is escaped again, so &amp; becomes &amp;amp; and a
  // caller must escape just once.
  EXPECT_EQ("&lt;img src=x onerror=alert(1)&gt; &amp;amp; \"M\xFCller's\"",
            EscapeHtmlText("<img src=x onerror=alert(1)> &amp; \"M\xFCller's\""));
  // The length 9 is given because the text starts with a zero byte, at which a plain literal would
  // end. Blanks inside the text stay; only the two ends are trimmed.
  EXPECT_EQ("a b", TrimControls(std::string("\0\t a b\r\n ", 9)));
  EXPECT_EQ("", TrimControls(" \t\x01\x1f "));
  // Trimming stops at the blank, 20 hex: 7F and A0 at the ends are kept.
  EXPECT_EQ("\x7f" "x\xa0", TrimControls("\x7f" "x\xa0"));
  // The literal is split because a hex escape takes in every hex digit that follows, so the 1
  // would become part of it. Bytes outside ASCII keep their value.
  EXPECT_EQ("alice\xC9" "1", LowerAscii("ALiCE\xC9" "1"));

  // Logins are equal when they differ only in the case of A to Z. C9 and E9, the capital and small
  // e with acute in Latin-1, therefore name two different logins, and a trailing blank counts as
  // well.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Alice", "alice", true},   {"ALICE", "alice", true},
      {"alice", "alice ", false}, {"\xC9mile", "\xE9mile", false},
      {"\xC9mile", "\xC9MILE", true}, {"", "", true},
      {"a", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.same, SameLogin(c.a, c.b)) << c.a << " / " << c.b;
  }
}

// The last dot, backslash or colon in the path decides: if it is a dot, the extension runs from
// there to the end, otherwise it is empty. A slash does not count, which is why /a.b/c yields
// .b/c; that string matches no known extension and ends up in kOther.
TEST(RequestRulesTest, ExtensionOfAndClass) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/veltrin/index.htm", ".htm"}, {"/veltrin/LOGO.JPG", ".JPG"},
      {"/a.b/c", ".b/c"},             {"/veltrin/", ""},
      {"/readme", ""},                {"/a.b\\c", ""},
      {"/a.b:c", ""},                 {"/x:y.htm", ".htm"},
      {"/a.tar.gz", ".gz"},           {"/.htm", ".htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ext, ExtensionOf(c.path)) << c.path;
  }

  // The class lookup is case-sensitive and ExtensionOf keeps the case it finds, so LOGO.JPG gives
  // .JPG and the class kOther, unless the caller folds the case in between.
  struct ClassCase {
    const char* ext;
    TExtensionClass cls;
  } classes[] = {
      {".css", TExtensionClass::kStatic},  {".jpg", TExtensionClass::kStatic},
      {".jpeg", TExtensionClass::kStatic}, {".gif", TExtensionClass::kStatic},
      {".htm", TExtensionClass::kPage},    {".wml", TExtensionClass::kPage},
      {".vcf", TExtensionClass::kPage},    {".html", TExtensionClass::kOther},
      {".png", TExtensionClass::kOther},   {".xml", TExtensionClass::kOther},
      {".log", TExtensionClass::kOther},   {"", TExtensionClass::kOther},
      {".JPG", TExtensionClass::kOther},   {".b/c", TExtensionClass::kOther},
  };
  for (const ClassCase& c : classes) {
    EXPECT_EQ(c.cls, ClassOfExtension(c.ext)) << c.ext;
  }
}

// Area and access use different prefixes on purpose of the table: an area needs the exact
// lower-case folder with its slash, whereas access without the right is refused for whatever
// begins with /user or /config in any case. So /users.htm belongs to the address book area and is
// still refused. Only the start of the path counts, as /x/user/a.htm shows. With true as the first
// argument, each path here is allowed.
TEST(RequestRulesTest, Areas) {
  struct Case {
    const char* path;
    TDocumentArea area;
    bool user_allowed;
  } cases[] = {
      {"/user/index.htm", TDocumentArea::kUsers, false},
      {"/config/index.htm", TDocumentArea::kConfig, false},
      {"/user", TDocumentArea::kAddressBook, false},
      {"/USER/index.htm", TDocumentArea::kAddressBook, false},
      {"/users.htm", TDocumentArea::kAddressBook, false},
      {"/userlist/a.htm", TDocumentArea::kAddressBook, false},
      {"/Config/config.htm", TDocumentArea::kAddressBook, false},
      {"/configuration.htm", TDocumentArea::kAddressBook, false},
      {"/veltrin/index.htm", TDocumentArea::kAddressBook, true},
      {"/", TDocumentArea::kAddressBook, true},
      {"/x/user/a.htm", TDocumentArea::kAddressBook, true},
      {"/use", TDocumentArea::kAddressBook, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.area, AreaOfPath(c.path)) << c.path;
    EXPECT_EQ(c.user_allowed, HasAccess(false, c.path)) << c.path;
    EXPECT_TRUE(HasAccess(true, c.path)) << c.path;
  }
}

// An empty target means no redirect. The names must match in exact case, with or without the final
// slash. The relative target suits both forms, since a browser resolves ../user/index.htm to
// /user/index.htm from /user/ and from /user alike.
TEST(RequestRulesTest, BareAreaRedirects) {
  struct Case {
    const char* path;
    const char* target;
  } cases[] = {
      {"/veltrin/", "../veltrin/index.htm"}, {"/veltrin", "../veltrin/index.htm"},
      {"/", "../veltrin/index.htm"},         {"/user/", "../user/index.htm"},
      {"/user", "../user/index.htm"},        {"/config/", "../config/index.htm"},
      {"/config", "../config/index.htm"},    {"/VELTRIN/", ""},
      {"/veltrin/index.htm", ""},            {"/logout", ""},
      {"/User", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.target, BareAreaRedirect(c.path)) << c.path;
  }
}

// Two dots in a row count anywhere, even inside a name such as a..b.htm, and so do an empty
// segment, a segment that is a single dot, and a zero byte. A single dot at the start or end of a
// longer name is fine. Percent escapes are not decoded here, so the result holds for the text
// exactly as passed.
TEST(RequestRulesTest, UnsafePaths) {
  struct Case {
    // A std::string, unlike a C string, can carry the row with the zero byte; its 7 counts that
    // byte too.
    std::string path;
    bool unsafe;
  } cases[] = {
      {"/veltrin/../user/index.htm", true}, {"//user/index.htm", true},
      {"/./user/index.htm", true},          {"/veltrin/.", true},
      {"/a..b.htm", true},                  {"/veltrin//index.htm", true},
      {std::string("/a\0.htm", 7), true},   {"/veltrin/index.htm", false},
      {"/.hidden.htm", false},              {"/a./b.htm", false},
      {"/a/.b", false},                     {"/", false},
      {"/%2e%2e/user.xml", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.unsafe, IsUnsafePath(c.path)) << c.path;
  }
}

TEST(RequestRulesTest, SetContentType) {
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {".wml", "text/vnd.wap.wml"}, {".vcf", "text/x-vcard; charset=utf-8"},
      {".htm", "text/html"},        {".css", "text/html"},
      {".gif", "text/html"},        {".WML", "text/html"},
      {"", "text/html"},
  };
  for (const Case& c : cases) {
    // A fresh response for each row keeps the type set by an earlier row from hiding a call that
    // sets nothing.
    TIdHTTPResponseInfo response;
    SetContentType(c.ext, response);
    EXPECT_EQ(c.type, response.ContentType) << c.ext;
  }
}

class SendLocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/request_rules_testXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    dir_ = name;
    ASSERT_EQ(0, mkdir((dir_ + "/veltrin").c_str(), 0755));
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  // The name is appended to dir_ as it is, so it must start with a slash, and its folder must
  // exist. The stream is closed on return, which puts the bytes in the file before the code under
  // test opens it.
  void Write(const std::string& rel, const std::string& bytes) {
    std::ofstream out(dir_ + rel, std::ios::binary);
    out << bytes;
  }
  std::string dir_;
};

TEST_F(SendLocalFileTest, MissingFileAndFolder) {
  TIdHTTPResponseInfo response;
  SendLocalFile(dir_ + "/veltrin/style.css", response);
  EXPECT_EQ(404, response.ResponseNo);
  EXPECT_EQ("File '" + dir_ + "/veltrin/style.css' not found", response.ContentText);
  EXPECT_FALSE(FileExists(dir_ + "/veltrin/style.css"));

  // A folder is answered like a missing file, with 404 and the same message, and FileExists
  // agrees.
  TIdHTTPResponseInfo folder;
  SendLocalFile(dir_ + "/veltrin", folder);
  EXPECT_EQ(404, folder.ResponseNo);
  EXPECT_EQ("File '" + dir_ + "/veltrin' not found", folder.ContentText);
  EXPECT_FALSE(FileExists(dir_ + "/veltrin"));
}

TEST_F(SendLocalFileTest, WholeFileByteForByte) {
  // The explicit length keeps the zero bytes, which would otherwise end the text after seven
  // bytes. The line end and the 1A byte would show up a transfer in text mode.
  const std::string gif("GIF89a\x01\x00\x01\x00\x00\xff\r\n\x1a", 15);
  Write("/veltrin/logo.gif", gif);
  Write("/veltrin/empty.css", "");
  EXPECT_TRUE(FileExists(dir_ + "/veltrin/logo.gif"));

  TIdHTTPResponseInfo response;
  SendLocalFile(dir_ + "/veltrin/logo.gif", response);
  EXPECT_EQ(200, response.ResponseNo);
  EXPECT_EQ(gif, response.ContentText);

  TIdHTTPResponseInfo empty;
  empty.ContentText = "";
  SendLocalFile(dir_ + "/veltrin/empty.css", empty);
  EXPECT_EQ(200, empty.ResponseNo);
  EXPECT_EQ("", empty.ContentText);
}

TEST_F(SendLocalFileTest, UnreadableFileGives500AndKeepsTheBody) {
  Write("/veltrin/busy.css", "body {}");
  int fd = open((dir_ + "/veltrin/busy.css").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, so it also blocks a second open of the
  // file within this process. It is held until close below, so the call must report 500 at once;
  // waiting for the lock would hang the test.
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  TIdHTTPResponseInfo response;
  SendLocalFile(dir_ + "/veltrin/busy.css", response);
  EXPECT_EQ(500, response.ResponseNo);
  EXPECT_EQ("", response.ContentText);
  close(fd);

  // A FIFO exists but is no regular file, and a blocking open for reading would wait for a writer
  // that never comes. The call has to return, and with 500, not with the 404 a folder gets.
  ASSERT_EQ(0, mkfifo((dir_ + "/veltrin/pipe.css").c_str(), 0644));
  TIdHTTPResponseInfo pipe;
  // A body set beforehand tells "left alone" apart from "cleared", which the empty body of the
  // case above cannot.
  pipe.ContentText = "before";
  SendLocalFile(dir_ + "/veltrin/pipe.css", pipe);
  EXPECT_EQ(500, pipe.ResponseNo);
  EXPECT_EQ("before", pipe.ContentText);
}

TEST(RequestRulesTest, PageParameters) {
  // Values of up to 256 characters stay whole; longer ones are cut there.
  // The service's own values are not cut.
  const std::string q256 = std::string(255, 'q') + "\xE9";
  // At 306 characters this is over the limit for request values, yet it must come out whole.
  const std::string long_name = "Alice " + std::string(300, 'A');
  struct Case {
    bool admin;
    std::vector<std::string> want;
  } cases[] = {
      {false,
       {"a=1", "uSeR", "b=x=y", "USERS=u", "q=" + q256, "id=" + q256, "USER=alice\xC9",
        "NAME=" + long_name, "VERSION=Veltrin V1.0.1"}},
      {true,
       {"a=1", "uSeR", "b=x=y", "USERS=u", "q=" + q256, "id=" + q256, "USER=alice\xC9",
        "NAME=" + long_name, "ADMIN=true", "VERSION=Veltrin V1.0.1"}},
  };
  for (const Case& c : cases) {
    TStringList params;
    // The element type is deduced from the braces, so each entry has to be a std::string; a bare
    // literal among them would not compile.
    for (const std::string& line :
         {std::string("a=1"), std::string("user=x"), std::string("Admin=true"), std::string("NAME=n"),
          std::string("uSeR"), std::string("b=x=y"), std::string("version=9"), std::string("USERS=u"),
          std::string("ADMIN="), "q=" + q256, "id=" + q256 + "&#1234;"}) {
      params.Add(line);
    }
    // Client lines named USER, NAME, ADMIN or VERSION are dropped in any letter case, and the
    // service's own are appended, so a client cannot pass itself off as an administrator. The
    // whole name must match and an equals sign must follow: USERS=u and the bare uSeR survive. The
    // id value has 256 + 7 characters and loses the last 7. The login comes out with A to Z
    // folded.
    SetPageParameters(params, "AliCE\xC9", long_name, c.admin, "Veltrin V1.0.1");
    EXPECT_EQ(c.want, params.Lines()) << c.admin;
  }
}

TEST(RequestRulesTest, CrossSite) {
  struct Case {
    const char* origin;
    const char* host;
    bool cross;
  } cases[] = {
      {"", "127.0.0.1:9555", false},
      {"", "", false},
      {"http://127.0.0.1:9555", "127.0.0.1:9555", false},
      {"http://Book.Example:9555", "book.example:9555", false},
      {"http://book.example", "book.example:80", false},
      {"http://book.example:80", "book.example", false},
      {"https://book.example", "book.example:443", false},
      {"http://[::1]:9555", "[::1]:9555", false},
      {"http://evil.example", "127.0.0.1:9555", true},
      {"http://127.0.0.1:9556", "127.0.0.1:9555", true},
      {"http://127.0.0.1", "127.0.0.1:9555", true},
      {"https://book.example", "book.example:80", true},
      {"null", "127.0.0.1:9555", true},
      {"http://127.0.0.1:9555", "", true},
      {"http://", "127.0.0.1:9555", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cross, IsCrossSiteRequest(c.origin, c.host)) << c.origin << " / " << c.host;
  }
}

// Without an origin, a fetch site of cross-site settles it, even when the referer matches.
// Otherwise a referer that is present must name the same host and port; its scheme is not
// compared, and one with no host at all counts as cross-site. The host ends at the first slash or
// question mark, so the right name later in the URL does not help. With all three empty the
// request passes.
TEST(RequestRulesTest, CrossSiteWithoutOrigin) {
  struct Case {
    const char* origin;
    const char* fetch_site;
    const char* referer;
    bool cross;
  } cases[] = {
      {"", "", "", false},
      {"", "same-origin", "", false},
      {"", "none", "", false},
      {"", "cross-site", "", true},
      {"", "Cross-Site", "http://book.example:9555/veltrin/index.htm", true},
      {"", "", "http://book.example:9555/veltrin/edit.htm?id=1", false},
      {"", "", "http://BOOK.example:9555", false},
      {"", "", "http://evil.example/book.example:9555", true},
      {"", "", "http://evil.example?book.example:9555", true},
      {"", "", "http://book.example:9556/veltrin/index.htm", true},
      {"", "", "https://book.example:9555/", false},
      {"", "", "/veltrin/index.htm", true},
      {"", "", "about:blank", true},
      // The Origin header, when there is one, decides.
      {"http://book.example:9555", "cross-site", "http://evil.example/", false},
      {"http://evil.example", "same-origin", "http://book.example:9555/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cross, IsCrossSiteRequest(c.origin, "book.example:9555", c.fetch_site, c.referer))
        << c.origin << " / " << c.fetch_site << " / " << c.referer;
  }
  // Behind a TLS proxy that passes the Host header on.
  EXPECT_FALSE(IsCrossSiteRequest("", "book.example", "same-origin", "https://book.example/veltrin/"));
  // A Host header without a port takes the default of the origin's scheme, here 443 on both sides.
  EXPECT_FALSE(IsCrossSiteRequest("https://book.example", "book.example", "same-origin", ""));
}

}  // namespace
}  // namespace request_rules
