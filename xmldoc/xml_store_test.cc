// The document store's reading and writing rules, seen through files.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "xmldoc/quickdom.h"
#include "xmldoc/quickdom_internal.h"

namespace {

class XmlStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xmldoc_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream f(Path(name), std::ios::binary);
    f << bytes;
  }

  std::string Read(const std::string& name) {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }

  // Loads `in`, saves it and returns the saved bytes.
  std::string RoundTrip(const std::string& in) {
    Write("in.xml", in);
    TQuickDom dom;
    EXPECT_EQ(dom.LoadFromFile(Path("in.xml")), 0) << in;
    EXPECT_EQ(dom.SaveToFile(Path("out.xml")), 0);
    return Read("out.xml");
  }

  std::string dir_;
};

TEST_F(XmlStoreTest, SavesByTheWritingRules) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"four lines", "<r><a>abc</a><b/></r>", "<r>\r\n  <a>abc</a>\r\n  <b/>\r\n</r>"},
      {"utf-8 mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "\xEF\xBB\xBF<a>&#233;</a>"},
      {"utf-8 declared, no mark",
       "<?xml version='1.0' encoding='UTF-8'?>\n<a>\xC3\xA9</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>&#195;&#169;</a>"},
      {"iso-8859-1 declared after utf-8 mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9</a>",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<a>&#233;</a>"},
      {"declaration rebuilt",
       "<?xml  version = '1.0'   encoding=\"ISO-8859-1\"\n standalone='yes' ?><a/>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\r\n<a/>"},
      {"white space",
       "<r>\r\n <a>  two   words </a>\n<b xml:space='preserve'>  two   words <c xml:space='default'> x  y "
       "</c></b>\r<d> \t\n </d></r>",
       "<r>\r\n  <a>two words</a>\r\n  <b xml:space=\"preserve\">  two   words <c "
       "xml:space=\"default\">x y</c></b>\r\n  <d/>\r\n</r>"},
      {"preserved content keeps its blanks", "<r xml:space='preserve'><a>1</a>\n<!--c--><b/>x<!--d-->y</r>",
       "<r xml:space=\"preserve\"><a>1</a>\r\n<!--c--><b/>x<!--d-->y</r>"},
      {"attribute escaping", "<a t='x&quot;&lt;&amp;&#10;&#9;&#13;\xE9&gt;&apos;'/>",
       "<a t=\"x&#34;&lt;&amp;&#xA;&#9;&#13;&#233;>'\"/>"},
      {"text escaping", "<a xml:space='preserve'>1 &lt; 2 &amp;&#13;&#10;\"&gt;&#127;\x80</a>",
       "<a xml:space=\"preserve\">1 &lt; 2 &amp;&#13;\r\n\">&#127;&#128;</a>"},
      {"comments, cdata, processing instructions",
       "<!--top--><r><!--in-->t<![CDATA[<x>\ny]]><?go now?><?empty?></r>",
       "\r\n<!--top-->\r\n<r>\r\n  <!--in-->\r\nt<![CDATA[<x>\r\ny]]>\r\n  <?go now?>\r\n  <?empty ?>\r\n</r>"},
      {"character beyond U+FFFF", "\xEF\xBB\xBF<a b='\xF0\x9F\x98\x80'>\xF0\x9F\x98\x80</a>",
       "\xEF\xBB\xBF<a b=\"&#128512;\">&#128512;</a>"},
      {"reference beyond U+FFFF", "<a b='&#x1F600;'>&#128512;x&#1114111;</a>",
       "<a b=\"&#128512;\">&#128512;x&#1114111;</a>"},
      {"surrogate pair references joined", "<a b='&#55357;&#56832;'>&#55357;&#56832;&#xD83D;&#xDE00;</a>",
       "<a b=\"&#128512;\">&#128512;&#128512;</a>"},
      {"namespaces", "<p:r xmlns:p='urn:x' p:a='1'><p:c/></p:r>",
       "<p:r xmlns:p=\"urn:x\" p:a=\"1\">\r\n  <p:c/>\r\n</p:r>"},
      {"mixed content", "<r>a<b>c</b>b</r>", "<r>a\r\n  <b>c</b>b</r>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.in), c.out) << c.name;
    // What was saved reads back to the same document.
    EXPECT_EQ(RoundTrip(c.out), c.out) << c.name;
  }
}

// A character that the file's encoding cannot hold ends the CDATA section
// that holds it: it follows as a reference, and a new section begins after
// it. The text reads back whole, and the next save writes the same bytes.
TEST_F(XmlStoreTest, CdataKeepsCharactersTheEncodingCannotHold) {
  struct Case {
    std::string book;
    std::string note;  // UTF-8
    std::u16string text;
    std::string saved;
  } cases[] = {
      {"<r/>", "price 5 \xE2\x82\xAC", u"price 5 \u20AC",
       "<r>\r\n  <n><![CDATA[price 5 ]]>&#8364;<![CDATA[]]>\r\n  </n>\r\n</r>"},
      {"<r/>", "\xE2\x82\xAC\xE2\x82\xAC" "a\nb\xF0\x9F\x98\x80\xC3\xA9", u"\u20AC\u20AC" u"a\nb\U0001F600\u00E9",
       "<r>\r\n  <n><![CDATA[]]>&#8364;&#8364;<![CDATA[a\r\nb]]>&#128512;<![CDATA[\xE9]]>\r\n  </n>\r\n</r>"},
      {"\xEF\xBB\xBF<r/>", "price 5 \xE2\x82\xAC", u"price 5 \u20AC",
       "\xEF\xBB\xBF<r>\r\n  <n><![CDATA[price 5 \xE2\x82\xAC]]>\r\n  </n>\r\n</r>"},
  };
  for (const Case& c : cases) {
    Write("book.xml", c.book);
    TQuickDom dom;
    ASSERT_EQ(dom.LoadFromFile(Path("book.xml")), 0);
    ASSERT_TRUE(dom.GoRoot());
    std::string errors;
    ASSERT_EQ(dom.AppendXml("\xEF\xBB\xBF<n><![CDATA[" + c.note + "]]></n>", errors), 0) << errors;
    ASSERT_EQ(dom.SaveToFile(Path("book.xml")), 0);
    EXPECT_EQ(Read("book.xml"), c.saved) << c.note;
    ASSERT_EQ(dom.LoadFromFile(Path("book.xml")), 0);
    EXPECT_TRUE(dom.SelectFirst(u"/r/n[. = '" + c.text + u"']")) << c.note;
    ASSERT_EQ(dom.SaveToFile(Path("book.xml")), 0);
    EXPECT_EQ(Read("book.xml"), c.saved) << c.note;
  }
}

TEST_F(XmlStoreTest, Utf16RoundTrips) {
  // "<a>é😀</a>" in UTF-16 with each mark.
  const std::string le("\xFF\xFE<\0a\0>\0\xE9\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 22);
  const std::string be("\xFE\xFF\0<\0a\0>\0\xE9\xD8\x3D\xDE\x00\0<\0/\0a\0>", 22);
  const std::string le_out(
      "\xFF\xFE<\0a\0>\0&\0#\0"
      "2\0003\0003\0;\0&\0#\0"
      "1\0002\0008\0005\0001\0002\0;\0<\0/\0a\0>\0",
      46);
  std::string be_out = "\xFE\xFF";
  for (size_t i = 2; i < le_out.size(); i += 2) {
    be_out += le_out[i + 1];
    be_out += le_out[i];
  }
  EXPECT_EQ(RoundTrip(le), le_out);
  EXPECT_EQ(RoundTrip(be), be_out);
  // What was saved reads back to the same characters.
  EXPECT_EQ(RoundTrip(le_out), le_out);
  EXPECT_EQ(RoundTrip(be_out), be_out);
}

TEST_F(XmlStoreTest, LoadFailuresLeaveAnEmptyDocument) {
  const char* bad[] = {
      "<a/><b/>",           // second document element
      "<a><b></a>",         // mismatched end tag
      "",                   // nothing
      "<a\xDF/>",           // a name with a letter beyond ASCII
      "<?xml version='1.1'?><a/>",
      "<?xml version='1.0' standalone='maybe'?><a/>",
      "\xFF\xFE<\0a\0/\0>\0\x00\xDC",  // broken UTF-16
  };
  for (const char* in : bad) {
    Write("bad.xml", in);
    TQuickDom dom;
    ASSERT_EQ(dom.LoadFromFile(Path("bad.xml")), -1) << in;
    EXPECT_FALSE(dom.GoRoot()) << in;
    EXPECT_EQ(dom.GetCursor(), nullptr);
  }
  TQuickDom dom;
  Write("good.xml", "<a><b/></a>");
  ASSERT_EQ(dom.LoadFromFile(Path("good.xml")), 0);
  ASSERT_TRUE(dom.GoRoot());
  ASSERT_TRUE(dom.FirstChild());
  EXPECT_EQ(dom.LoadFromFile(Path("missing.xml")), -1);
  EXPECT_EQ(dom.GetCursor(), nullptr);
  EXPECT_FALSE(dom.GoRoot());
  ASSERT_EQ(dom.LoadFromFile(Path("good.xml")), 0);
  EXPECT_EQ(dom.GetCursor(), nullptr);
}

TEST_F(XmlStoreTest, ErrorLines) {
  struct Case {
    std::string in;
    std::string source;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"<a>\n<b></a>", "/data/base.xml",
       {"File: /data/base.xml. Line: 2 Col: 8 Error: Opening and ending tag mismatch: b line 2 and a"}},
      {"<a>x</a>", "", {}},
      {"<a>\x01</a>", "/data/base.xml",
       {"File: <unknown>. Line: 1 Col: 4 Error: PCDATA invalid Char value 1"}},
      {"\xEF\xBB\xBF<a>\xC3</a>", "",
       {"File: <unknown>. Line: 1 Col: 4 Error: Input is not proper UTF-8, indicate encoding ! "
        "Bytes: 0xC3 0x3C 0x2F 0x61"}},
      {std::string("\xFF\xFE<\0a\0>\0\x00\xD8", 10), "", {"File: <unknown>. Line: 1 Col: 4 Error: Invalid UTF-16 sequence"}},
      {"", "", {"File: . Line: 1 Col: 1 Error: Document is empty"}},
      {"<?xml version='2.0'?><a/>", "", {"File: . Line: 1 Col: 20 Error: Unsupported version '2.0'"}},
      {"<a\xDF/>", "", {}},
      {"<a><![CDATA[x\x01]]></a>", "/data/base.xml",
       {"File: <unknown>. Line: 1 Col: 14 Error: Unregistered error message"}},
      {"<a>\r\n<?p \x02?></a>", "/data/base.xml",
       {"File: <unknown>. Line: 2 Col: 5 Error: ParsePI: PI p never end ..."}},
      {"<a>\n<b></a>\x01", "/data/base.xml",
       {"File: /data/base.xml. Line: 2 Col: 8 Error: Opening and ending tag mismatch: b line 2 and a"}},
      {"<a><b/><c/></a><d/>", "", {"File: . Line: 1 Col: 16 Error: Extra content at the end of the document"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    xmlDocPtr doc = ReadXmlDocument(c.in, c.source, true, nullptr, &errors);
    EXPECT_EQ(errors, c.errors) << c.in;
    EXPECT_EQ(doc != nullptr, c.in == "<a>x</a>") << c.in;
    xmlFreeDoc(doc);
  }
}

TEST_F(XmlStoreTest, ReportsTheEncodingRead) {
  struct Case {
    std::string in;
    const char* charset;
  };
  const Case cases[] = {
      {"<a/>", "ISO-8859-1"},
      {"\xEF\xBB\xBF<a/>", "UTF-8"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "ISO-8859-1"},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "UTF-16LE"},
      {std::string("\xFE\xFF\0<\0a\0/\0>", 10), "UTF-16BE"},
      {std::string("\xFF\xFE<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0'\0001\0.\0000\0'\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0I\0S\0O\0-\0008\0008\0005\0009\0-\0001\0'\0?\0>\0<\0a\0/\0>\0", 96), "UTF-16LE"},
  };
  for (const Case& c : cases) {
    std::string charset;
    xmlDocPtr doc = ReadXmlDocument(c.in, "", true, &charset, nullptr);
    ASSERT_NE(doc, nullptr) << c.in;
    EXPECT_EQ(charset, c.charset) << c.in;
    xmlFreeDoc(doc);
  }
}

TEST_F(XmlStoreTest, NeverLoadsExternalEntitiesOrDtds) {
  Write("secret.txt", "SECRET");
  Write("ext.dtd", "<!ENTITY e 'FROMDTD'>");
  const std::string docs[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + Path("secret.txt") + "'>]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM '" + Path("secret.txt") + "'>]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM '" + Path("ext.dtd") + "'><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM '" + Path("ext.dtd") + "'> %p;]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM 'http://127.0.0.1:1/x'>]><a>&x;</a>",
  };
  for (const std::string& in : docs) {
    Write("in.xml", in);
    TQuickDom dom;
    if (dom.LoadFromFile(Path("in.xml")) == 0) {
      dom.SaveToFile(Path("out.xml"));
      std::string out = Read("out.xml");
      EXPECT_EQ(out.find("SECRET"), std::string::npos) << in;
      EXPECT_EQ(out.find("FROMDTD"), std::string::npos) << in;
    }
  }
  // Internal entities still expand; the DTD itself is not written back.
  EXPECT_EQ(RoundTrip("<!DOCTYPE a [<!ENTITY x 'in'>]><a>&x;</a>"), "<a>in</a>");
}

TEST_F(XmlStoreTest, ReferenceToAnUndeclaredEntityIsDropped) {
  // Its declaration could only be in the external DTD, which is never read;
  // a saved "&e;" without the DTD would not read back.
  const std::string first = RoundTrip("<!DOCTYPE a SYSTEM 'x.dtd'><a>x&e;y<b>&e;</b></a>");
  EXPECT_EQ(first, "<a>xy\r\n  <b/>\r\n</a>");
  EXPECT_EQ(RoundTrip(first), first);
}

TEST_F(XmlStoreTest, SaveOfANewComponentCreatesAnEmptyFile) {
  TQuickDom dom;
  EXPECT_EQ(dom.SaveToFile(Path("new.xml")), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("new.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(XmlStoreTest, SaveIntoAMissingFolderRaises) {
  TQuickDom dom;
  const std::string target = Path("no/such/folder/doc.xml");
  try {
    dom.SaveToFile(target);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir_ + "/no/such/folder/doc.xml");
    EXPECT_EQ(e.Reason(), "No such file or directory");
  }
  // A folder in the way of the file.
  ASSERT_EQ(mkdir(Path("folder.xml").c_str(), 0755), 0);
  EXPECT_THROW(dom.SaveToFile(Path("folder.xml")), EFCreateError);
  EXPECT_EQ(Entries(), std::vector<std::string>{"folder.xml"});
}

TEST_F(XmlStoreTest, FailedWriteKeepsThePreviousFileWhole) {
  Write("doc.xml", "<old/>");
  TQuickDom dom;
  ASSERT_EQ(dom.LoadFromFile(Path("doc.xml")), 0);
  ASSERT_TRUE(dom.GoRoot());
  ASSERT_TRUE(dom.SetText(std::string(100000, 'x')));

  // A file size limit stands in for a full disk.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message, reason;
  try {
    dom.SaveToFile(Path("doc.xml"));
  } catch (const EWriteError& e) {
    message = e.what();
    reason = e.Reason();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(message, "Stream write error");
  EXPECT_EQ(reason, "File too large");
  EXPECT_EQ(Read("doc.xml"), "<old/>");
  EXPECT_EQ(Entries(), std::vector<std::string>{"doc.xml"});
  // The document is unchanged and saves once there is room.
  ASSERT_EQ(dom.SaveToFile(Path("doc.xml")), 0);
  EXPECT_EQ(Read("doc.xml"), "<old>" + std::string(100000, 'x') + "</old>");
}

TEST_F(XmlStoreTest, SaveRemovesTempFilesOfKilledSaves) {
  const std::string own = std::to_string(getpid());
  Write("doc.xml", "<a/>");
  Write("doc.xml.tmp-999999-3", "<a><b");  // a killed save's
  Write("doc.xml.tmp-1-0", "<a><b");  // a killed save's, its id in use again
  Write("doc.xml.tmp-1-1", "a save under way");
  Write("doc.xml.tmp-999999-x", "not a save's name");
  Write("doc.xml.tmp-" + own + "-999", "<a");  // a failed save's of this process
  Write("other.xml.tmp-999999-0", "another document's");
  // A save under way holds a lock on its file.
  int busy = open(Path("doc.xml.tmp-1-1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  TQuickDom dom;
  ASSERT_EQ(dom.LoadFromFile(Path("doc.xml")), 0);
  ASSERT_EQ(dom.SaveToFile(Path("doc.xml")), 0);
  close(busy);
  std::vector<std::string> names = Entries();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"doc.xml", "doc.xml.tmp-1-1", "doc.xml.tmp-999999-x",
                                       "other.xml.tmp-999999-0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Read("doc.xml"), "<a/>");
}

// Two processes that save the same file at once: each save's clean-up
// leaves the other's save under way alone, from the creation of its
// temporary file to the rename, so every save succeeds.
TEST_F(XmlStoreTest, ConcurrentSavesOfOneFileLeaveEachOtherAlone) {
  Write("doc.xml", "<a/>");
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TQuickDom dom;
      if (dom.LoadFromFile(Path("doc.xml")) != 0) _exit(2);
      for (int i = 0; i < 1000; ++i) {
        try {
          dom.SaveToFile(Path("doc.xml"));
        } catch (const EQuickDomError&) {
          _exit(1);
        }
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"doc.xml"});
  EXPECT_EQ(Read("doc.xml"), "<a/>");
}

// Runs `body` in a child process with a file system of `kib` KiB mounted
// over `dir`, in a mount namespace of the child's own (and a user namespace
// for a process without root rights). Returns the child's exit status, or
// -1 when no such file system can be set up on this machine.
int OnSmallFileSystem(const std::string& dir, int kib, const std::function<int()>& body) {
  constexpr int kNoFileSystem = 77;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) _exit(kNoFileSystem);
    if (uid != 0) {
      auto put = [](const char* file, const std::string& text) {
        std::ofstream f(file);
        f << text;
        f.close();
        return !f.fail();
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        _exit(kNoFileSystem);
      }
    }
    const std::string size = "size=" + std::to_string(kib) + "k";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      _exit(kNoFileSystem);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status) == kNoFileSystem ? -1 : WEXITSTATUS(status);
}

// On a disk with room for the book and one more copy, the temporary file of
// a killed save takes that room; the next save removes it before it writes,
// and succeeds. A save under way (its file locked) keeps its file, and a
// save that then finds no room says why.
TEST_F(XmlStoreTest, SaveRemovesLeftoversBeforeItWrites) {
  // 13,000 bytes: four pages of 4 KiB, on a file system of nine.
  const std::string book = "<r>\r\n  <a>" + std::string(13000, 'x') + "</a>\r\n</r>";
  const int result = OnSmallFileSystem(dir_, 36, [&]() -> int {
    Write("doc.xml", book);
    Write("doc.xml.tmp-999999-0", book);  // a killed save's
    TQuickDom dom;
    if (dom.LoadFromFile(Path("doc.xml")) != 0) return 1;
    try {
      dom.SaveToFile(Path("doc.xml"));
    } catch (const EQuickDomError&) {
      return 2;
    }
    if (Entries() != std::vector<std::string>{"doc.xml"} || Read("doc.xml") != book) return 3;

    Write("doc.xml.tmp-1-1", book);
    int busy = open(Path("doc.xml.tmp-1-1").c_str(), O_RDONLY | O_CLOEXEC);
    if (busy < 0 || flock(busy, LOCK_EX) != 0) return 4;
    std::string reason;
    try {
      dom.SaveToFile(Path("doc.xml"));
    } catch (const EWriteError& e) {
      reason = e.Reason();
    }
    std::vector<std::string> names = Entries();
    std::sort(names.begin(), names.end());
    if (reason != "No space left on device") return 5;
    if (names != std::vector<std::string>{"doc.xml", "doc.xml.tmp-1-1"} || Read("doc.xml") != book) return 6;
    return 0;
  });
  if (result < 0) GTEST_SKIP() << "no small file system can be mounted here";
  EXPECT_EQ(result, 0);
}

TEST_F(XmlStoreTest, SaveKeepsTheFilePermissionsAndOwner) {
  // Owner and group can be given away only with the rights to do so.
  const bool privileged = geteuid() == 0;
  const uid_t owner = privileged ? 65534 : geteuid();
  const gid_t group = privileged ? 65534 : getegid();
  Write("doc.xml", "<a/>");
  ASSERT_EQ(chmod(Path("doc.xml").c_str(), 0640), 0);
  ASSERT_EQ(chown(Path("doc.xml").c_str(), owner, group), 0);
  TQuickDom dom;
  ASSERT_EQ(dom.LoadFromFile(Path("doc.xml")), 0);
  ASSERT_EQ(dom.SaveToFile(Path("doc.xml")), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("doc.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);

  // A mode of the component's own wins over the file's, also for new files.
  dom.SetFileMode(0600);
  Write("wide.xml", "<a/>");
  ASSERT_EQ(chmod(Path("wide.xml").c_str(), 0644), 0);
  for (const char* name : {"doc.xml", "wide.xml", "new.xml"}) {
    ASSERT_EQ(dom.SaveToFile(Path(name)), 0) << name;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(Read(name), "<a/>") << name;
  }
}

// A save through a symbolic link writes the file that the link names, with
// its temporary file beside that file, and the link stays a link.
TEST_F(XmlStoreTest, SaveThroughALinkWritesTheFileItNames) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  Write("real/doc.xml", "<old/>");
  ASSERT_EQ(chmod(Path("real/doc.xml").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/doc.xml", Path("link.xml").c_str()), 0);   // relative
  ASSERT_EQ(symlink(Path("link.xml").c_str(), Path("chain.xml").c_str()), 0);  // to a link
  ASSERT_EQ(symlink("real/new.xml", Path("dangling.xml").c_str()), 0);  // names no file yet
  Write("in.xml", "<new/>");
  TQuickDom dom;
  ASSERT_EQ(dom.LoadFromFile(Path("in.xml")), 0);
  ASSERT_EQ(unlink(Path("in.xml").c_str()), 0);

  struct Case {
    const char* link;
    const char* names;  // what the link holds
    const char* file;   // the file written
    unsigned mode;
  } cases[] = {
      {"link.xml", "real/doc.xml", "real/doc.xml", 0640},
      {"chain.xml", "", "real/doc.xml", 0640},
      {"dangling.xml", "real/new.xml", "real/new.xml", 0644},
  };
  const mode_t old_umask = umask(022);
  for (const Case& c : cases) {
    Write("real/doc.xml", "<old/>");
    ASSERT_EQ(dom.SaveToFile(Path(c.link)), 0) << c.link;
    struct stat st;
    ASSERT_EQ(lstat(Path(c.link).c_str(), &st), 0) << c.link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
    char target[256] = {};
    ASSERT_GT(readlink(Path(c.link).c_str(), target, sizeof target - 1), 0) << c.link;
    EXPECT_EQ(std::string(target), *c.names ? c.names : Path("link.xml")) << c.link;
    EXPECT_EQ(Read(c.file), "<new/>") << c.link;
    ASSERT_EQ(stat(Path(c.file).c_str(), &st), 0) << c.link;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.link;
  }
  umask(old_umask);
  std::vector<std::string> names = Entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chain.xml", "dangling.xml", "link.xml", "real"}));
}

// A file that the process may not write (here: read-only and, for a
// privileged process, of another owner while the process runs as that
// other user) is refused, although its folder would let a rename replace
// it; nothing is created or changed.
TEST_F(XmlStoreTest, SaveOverAFileThatMayNotBeWrittenRaises) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Write("doc.xml", "<old/>");
  ASSERT_EQ(chmod(Path("doc.xml").c_str(), 0444), 0);
  const std::string target = Path("doc.xml");
  // 0: refused as it should be; 1: no exception; 2: another message;
  // 3: a file of its own could not be written; 4: privileges not dropped.
  auto attempt = [&]() -> int {
    TQuickDom dom;
    try {
      dom.SaveToFile(target);
      return 1;
    } catch (const EFCreateError& e) {
      if (std::string(e.what()) != "Cannot create file " + target) return 2;
    }
    try {
      dom.SaveToFile(Path("own.xml"));
    } catch (const EQuickDomError&) {
      return 3;
    }
    return 0;
  };
  int result;
  if (geteuid() == 0) {
    // Root may write every file; a child that runs as another user may not.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
      _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    result = WEXITSTATUS(status);
  } else {
    result = attempt();
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Read("doc.xml"), "<old/>");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  std::vector<std::string> names = Entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"doc.xml", "own.xml"}));
}

TEST_F(XmlStoreTest, LoadSaveLoadKeepsNodesAndTexts) {
  const std::string in =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<book>\r\n  <vCard>\r\n    <N>M\xC3\xBCller &amp; "
      "Co</N>\r\n    <NOTE>line&#13;\r\nnext</NOTE>\r\n  </vCard>\r\n  <vCard/>\r\n</book>";
  const std::string first = RoundTrip(in);
  EXPECT_EQ(first,
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<book>\r\n  <vCard>\r\n    <N>M&#252;ller &amp; "
            "Co</N>\r\n    <NOTE>line next</NOTE>\r\n  </vCard>\r\n  <vCard/>\r\n</book>");
  EXPECT_EQ(RoundTrip(first), first);
}

}  // namespace
