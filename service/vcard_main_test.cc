/*
 * Runs the service module inside the test process against a throwaway program folder and checks
 * what it leaves behind: saved documents, log lines, lock state and server state. The fixture
 * writes seed documents and has an application create the module; tests then call ServiceStart,
 * change documents under the lock, move a manual clock and call ServiceStop. The document lock and
 * the module pointer are process-wide, so fixtures follow one another and never overlap. Requests
 * are handed straight to the handler instead of going through a socket.
 */
#include "service/vcard_main.h"

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "gtest/gtest.h"
#include "tests/e2e_util.h"

namespace {

using std::chrono::milliseconds;

using e2e::Exists;
using e2e::FreePort;
using e2e::ReadFile;
using e2e::WriteFile;

// A program folder with small seed documents, an application on a manual
// clock whose program file lies in that folder, and the module.
class ServiceModuleTest : public ::testing::Test {
 protected:
  // Leaves only seed files behind, so a plain start loads the seeds and a document under its real
  // name proves that a save took place. Tests that loop over cases call this again for a fresh
  // folder and module.
  void SetUp() override {
    char pattern[] = "/tmp/vcard_main_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* sub : {"/config", "/veltrin", "/user"}) mkdir((dir_ + sub).c_str(), 0755);
    port_ = FreePort();
    // The port is one that FreePort just found, which keeps the tests off the fixed default 9555.
    WriteFile(dir_ + "/config/configinit.xml",
              "<xConfig><ServiceProviderPort>" + std::to_string(port_) + "</ServiceProviderPort></xConfig>");
    WriteFile(dir_ + "/veltrin/baseinit.xml", "<xBase/>");
    WriteFile(dir_ + "/user/userinit.xml", "<xUser/>");
    // No program file is written at this path. ServiceStart only cuts the path at its last slash,
    // which turns the folder plus "/veltrind" back into the folder.
    app_ = std::make_unique<TServiceApplication>(std::vector<std::string>{}, dir_ + "/veltrind", &loop_);
    app_->CreateForm(&VeltrinService);
    module_ = VeltrinService;
  }
  // Stops the module only while its server is active. After a failed start or an earlier stop the
  // server is inactive, and another stop would save documents and add log lines for nothing.
  void TearDown() override {
    if (module_->HTTPServer->Active()) {
      bool stopped = true;
      module_->ServiceStop(module_, stopped);
    }
    // The application goes before the folder that its program path lies in.
    app_.reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  bool Start() {
    // Preset to the opposite of what the failure tests expect, so a false result must have been
    // set by ServiceStart.
    bool started = true;
    module_->ServiceStart(module_, started);
    return started;
  }
  // The messages of the day's log, each line without its time stamp.
  std::string LogMessages() {
    std::string messages;
    DIR* folder = opendir(dir_.c_str());
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      // A daily log is recognised by its shape: eight characters and then ".log", 12 in all. This
      // passes over the document folders and other files.
      if (name.size() != 12 || name.compare(8, 4, ".log") != 0) continue;
      std::stringstream lines(ReadFile(dir_ + "/" + name));
      std::string line;
      while (std::getline(lines, line)) {
        // getline removes the LF only, so the CR of the CR LF line end must still be there; it is
        // checked and then dropped.
        EXPECT_EQ(line.back(), '\r') << line;
        line.pop_back();
        EXPECT_EQ(line[2], ':') << line;
        // The stamp hh:nn:ss:zzz fills positions 0 to 11, the colon and blank 12 and 13, and the
        // message begins at 14.
        EXPECT_EQ(line.substr(12, 2), ": ") << line;
        messages += line.substr(14) + "\n";
      }
    }
    closedir(folder);
    return messages;
  }
  // `text` with every "DIR" replaced by the program folder.
  std::string WithDir(std::string text) {
    // The search goes on behind the inserted path. The random part of the folder's name could
    // itself contain "DIR", and searching from the start would then replace it forever.
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir_.size())) {
      text.replace(at, 3, dir_);
    }
    return text;
  }
  // Appends an entry the way a record command does, arming the timer.
  void Change(const std::string& name) {
    // Works only between a start and a stop, when the lock is alive. The guard gives the lock back
    // on return, which Advance needs: the timed save takes the same mutex, and that one cannot be
    // taken twice by a thread.
    TDocumentLockGuard guard(DocumentLock);
    ASSERT_TRUE(guard.Held());
    // AddChild works at the current position, so going to the root first makes successive entries
    // siblings instead of nesting them.
    ASSERT_TRUE(module_->XMLDom->GoRoot());
    ASSERT_TRUE(module_->XMLDom->AddChild(name));
    module_->SaveTimer->SetEnabled(true);
  }
  void Advance(int ms) {
    // Moving the clock only makes a timer due; its event runs when the loop processes messages,
    // here on the test's own thread.
    clock_.Advance(milliseconds(ms));
    loop_.ProcessMessages();
  }

  std::string dir_;
  int port_ = 0;
  // The order of these members matters: the loop takes the clock's address and the application the
  // loop's. Destruction runs in reverse, so the clock and the loop outlive what uses them.
  TManualClock clock_;
  TEventLoop loop_{&clock_};
  std::unique_ptr<TServiceApplication> app_;
  // Borrowed, not freed by the fixture; SetUp sets it anew for a new module.
  TVeltrinService* module_ = nullptr;
};

// Checks the state after construction alone. The port is still 9555 although the seed names
// another, because the configuration is not read before ServiceStart.
TEST_F(ServiceModuleTest, FormSettings) {
  EXPECT_EQ(module_->Name, "VeltrinService");
  EXPECT_EQ(module_->DisplayName, "Veltrin  - Web Based Address Books");
  EXPECT_EQ(module_->HTTPServer->DefaultPort, 9555);
  EXPECT_FALSE(module_->SaveTimer->Enabled());
  EXPECT_EQ(module_->SaveTimer->Interval(), 60000u);
  EXPECT_EQ(VeltrinService, module_);
  EXPECT_EQ(module_->GetServiceController(), &ServiceController);
}

TEST_F(ServiceModuleTest, VersionTextAndPaths) {
  EXPECT_EQ(module_->GetVersionText(), "Veltrin V1.0.1");
  // The doubled slash, the closing slash, the missing leading slash and the empty path show that
  // nothing is normalised.
  for (const char* path : {"/veltrin/base.xml", "/a//b/", "noslash", ""}) {
    EXPECT_EQ(module_->UrlToFilePath(path), path);
  }
}

// No request changes anything here, yet the stop writes all three documents under their real
// names, and the seeds stay as they were.
TEST_F(ServiceModuleTest, StartLoadsSeedsListensAndStopWritesDocuments) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(module_->AppDir, dir_);
  EXPECT_EQ(module_->ConfigFile, "/config/config.xml");
  EXPECT_EQ(module_->BaseFile, "/veltrin/base.xml");
  EXPECT_EQ(module_->UserFile, "/user/user.xml");
  EXPECT_TRUE(module_->HTTPServer->Active());
  EXPECT_EQ(module_->HTTPServer->BoundPort(), port_);
  EXPECT_TRUE(DocumentLock.Alive());

  // Starts as false, so true can only come from ServiceStop.
  bool stopped = false;
  module_->ServiceStop(module_, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(module_->HTTPServer->Active());
  EXPECT_FALSE(DocumentLock.Alive());
  EXPECT_EQ(ReadFile(dir_ + "/veltrin/base.xml"), "<xBase/>");
  EXPECT_EQ(ReadFile(dir_ + "/user/user.xml"), "<xUser/>");
  EXPECT_TRUE(Exists(dir_ + "/config/config.xml"));
  EXPECT_EQ(ReadFile(dir_ + "/veltrin/baseinit.xml"), "<xBase/>");  // seeds stay
  EXPECT_EQ(LogMessages(), "Starting Veltrin Version 1.0.1\nStopping Veltrin\n");
}

TEST_F(ServiceModuleTest, UsersDocumentIsSavedForItsOwnerOnly) {
  WriteFile(dir_ + "/user/user.xml", "<xUser/>");
  WriteFile(dir_ + "/veltrin/base.xml", "<xBase/>");
  ASSERT_EQ(chmod((dir_ + "/user/user.xml").c_str(), 0644), 0);  // an older file
  ASSERT_EQ(chmod((dir_ + "/veltrin/base.xml").c_str(), 0644), 0);
  ASSERT_TRUE(Start());
  bool stopped = false;
  module_->ServiceStop(module_, stopped);
  ASSERT_TRUE(stopped);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/user/user.xml").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits. The module sets mode 0600 on
  // the users document only, so 0644 becomes 0600 there while the address book ends with 0644.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir_ + "/veltrin/base.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ServiceModuleTest, LoadDocumentPrefersTheFileOverTheSeed) {
  WriteFile(dir_ + "/veltrin/base.xml", "<xBase><vCard/></xBase>");
  // A malformed seed would make the load fail if it were opened, so success shows that the file
  // was chosen.
  WriteFile(dir_ + "/veltrin/baseinit.xml", "<broken");
  // Set by hand because no start runs here; WriteLog builds the log's place from it, and the empty
  // log checked below would otherwise prove nothing.
  module_->AppDir = dir_;
  ASSERT_TRUE(module_->LoadDocument(dir_ + "/veltrin/base.xml", module_->XMLDom.get()));
  EXPECT_TRUE(module_->XMLDom->SelectFirst(u"xBase/vCard"));
  EXPECT_EQ(LogMessages(), "");
}

// The first three rows break the loading of a document, the last four the port. With "abc", an
// empty text, 0 (below 1) or 70000 (above 65535) the documents load, but the server is never
// activated. ServiceStart loads configuration, address book and users in that order and returns at
// the first failure, so a row logs a single reason.
TEST_F(ServiceModuleTest, StartFailures) {
  struct Case {
    const char* remove;  // a seed file taken away
    const char* file;    // a document file written
    const char* text;
    const char* log;     // after "Starting Veltrin Version 1.0.1\n", with DIR for the folder
  } cases[] = {
      {"/user/userinit.xml", nullptr, nullptr,
       "Could not load file DIR/user/userinit.xml: No such file or directory\n"},
      {"/config/configinit.xml", nullptr, nullptr,
       "Could not load file DIR/config/configinit.xml: No such file or directory\n"},
      {nullptr, "/veltrin/base.xml", "<xBase><vCard></xBase>",
       "Could not load file DIR/veltrin/base.xml: File: DIR/veltrin/base.xml. Line: 1 Col: 23 Error: "
       "Opening and ending tag mismatch: vCard line 1 and xBase\n"},
      {nullptr, "/config/config.xml", "<xConfig><ServiceProviderPort>abc</ServiceProviderPort></xConfig>",
       "Unable to activate HTTP server.\n"},
      {nullptr, "/config/config.xml", "<xConfig><ServiceProviderPort></ServiceProviderPort></xConfig>",
       "Unable to activate HTTP server.\n"},
      {nullptr, "/config/config.xml", "<xConfig><ServiceProviderPort>0</ServiceProviderPort></xConfig>",
       "Unable to activate HTTP server.\n"},
      {nullptr, "/config/config.xml", "<xConfig><ServiceProviderPort>70000</ServiceProviderPort></xConfig>",
       "Unable to activate HTTP server.\n"},
  };
  for (const Case& c : cases) {
    // The framework has already run SetUp once, so a round first clears the previous fixture; the
    // last one is left to the framework's own TearDown.
    TearDown();
    SetUp();
    if (c.remove != nullptr) unlink((dir_ + c.remove).c_str());
    if (c.file != nullptr) WriteFile(dir_ + c.file, c.text);
    EXPECT_FALSE(Start()) << c.log;
    EXPECT_FALSE(module_->HTTPServer->Active()) << c.log;
    EXPECT_EQ(LogMessages(), WithDir(std::string("Starting Veltrin Version 1.0.1\n") + c.log));
    // Rows that write a file are exempt, since such a row may have put base.xml there itself.
    EXPECT_FALSE(Exists(dir_ + "/veltrin/base.xml") && c.file == nullptr) << "nothing is saved";
  }
}

// A book that is there but cannot be read (its link's target away, a link
// loop, a folder that the service may not search) fails the start with the
// system's reason; the seed, which the service would run on and then save
// over the book, is not taken.
TEST_F(ServiceModuleTest, StartFailsOnABookThatCannotBeRead) {
  struct Case {
    const char* target;  // of the link veltrin/base.xml, "DIR" for the folder
    const char* log;     // after the start's line
  } cases[] = {
      {"DIR/disk/base.xml", "Could not load file DIR/veltrin/base.xml: No such file or directory\n"},
      {"base.xml", "Could not load file DIR/veltrin/base.xml: Too many levels of symbolic links\n"},
      {"../private/base.xml", "Could not load file DIR/veltrin/base.xml: Permission denied\n"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // The targets give a link to a folder that is never made, a link to itself, and a link to a
    // book in a closed folder. lstat looks at the link and not at its target, so it succeeds for
    // all three and LoadDocument does not turn to the seed.
    ASSERT_EQ(symlink(WithDir(c.target).c_str(), (dir_ + "/veltrin/base.xml").c_str()), 0);
    mkdir((dir_ + "/private").c_str(), 0755);
    WriteFile(dir_ + "/private/base.xml", "<xBase><vCard/></xBase>");
    // The folder holds the book, but the service may not search it.
    ASSERT_EQ(chmod((dir_ + "/private").c_str(), 0600), 0);
    bool started = true;
    if (geteuid() == 0) {
      // Root may search every folder; a child that runs as another user may
      // not. It may write the log in the program folder.
      ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
      // The child changes only its own identity, and the parent stays root for the checks and the
      // clean-up. The log lies on disk, so the parent can read what the child wrote.
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The user is changed last, because setting groups needs the root rights that setuid gives
        // up.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // _exit ends the child at once, so it runs neither the fixture's teardown nor the
        // remaining tests. Code 0 means the start was refused as expected, 1 that it succeeded,
        // and 2 that the identity could not be changed.
        _exit(Start() ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 2) << "privileges not dropped";
      started = WEXITSTATUS(status) == 1;
    } else {
      started = Start();
    }
    EXPECT_FALSE(started) << c.target;
    EXPECT_EQ(LogMessages(), WithDir(std::string("Starting Veltrin Version 1.0.1\n") + c.log));
    // Gives the search right back, without which a user other than root could neither read the
    // book below nor delete the folder in TearDown.
    chmod((dir_ + "/private").c_str(), 0755);
    EXPECT_EQ(ReadFile(dir_ + "/private/base.xml"), "<xBase><vCard/></xBase>");
  }
}

// The start removes what killed saves left beside the documents.
TEST_F(ServiceModuleTest, StartRemovesLeftoversOfKilledSaves) {
  // The first two names end in a number after the last dash and count as leftovers of a save. The
  // third ends in "x", does not fit that form and has to survive.
  WriteFile(dir_ + "/veltrin/base.xml.tmp-999999-0", "<xBase><vC");
  WriteFile(dir_ + "/user/user.xml.tmp-999999-1", "<xUser><Us");
  WriteFile(dir_ + "/veltrin/base.xml.tmp-999999-x", "not a save's");
  ASSERT_TRUE(Start());
  EXPECT_FALSE(Exists(dir_ + "/veltrin/base.xml.tmp-999999-0"));
  EXPECT_FALSE(Exists(dir_ + "/user/user.xml.tmp-999999-1"));
  EXPECT_TRUE(Exists(dir_ + "/veltrin/base.xml.tmp-999999-x"));
}

// A timed save or a stop whose save fails names the file and the system's
// reason in the daily log.
TEST_F(ServiceModuleTest, FailedSavesAreLoggedWithFileAndReason) {
  ASSERT_TRUE(Start());
  // The element name alone is 10003 characters long, so the address book cannot fit into the 4096
  // bytes allowed below.
  Change("big" + std::string(10000, 'x'));
  // A file size limit stands in for a full disk; the log's lines fit.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
  // special rights.
  limit.rlim_cur = 4096;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with the error "File too large" instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string timed;
  try {
    // Called directly and not through the clock, so that the exception arrives here instead of in
    // the event loop.
    module_->SaveTimerTimer(module_->SaveTimer.get());
  } catch (const std::exception& e) {
    timed = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  // The exception carries only a general text; the system's reason is looked for in the log
  // further down.
  EXPECT_EQ(timed, "Stream write error");
  // The failed save leaves no cut-off book under the real name.
  EXPECT_FALSE(Exists(dir_ + "/veltrin/base.xml"));

  // A folder in the file's place makes the stop's save fail for another reason than the size
  // limit.
  ASSERT_EQ(mkdir((dir_ + "/veltrin/base.xml").c_str(), 0755), 0);
  bool stopped = true;
  std::string stop;
  try {
    module_->ServiceStop(module_, stopped);
  } catch (const std::exception& e) {
    stop = e.what();
  }
  EXPECT_EQ(stop, "Cannot create file " + dir_ + "/veltrin/base.xml");
  EXPECT_EQ(LogMessages(), WithDir("Starting Veltrin Version 1.0.1\n"
                                   "Could not save file DIR/veltrin/base.xml: File too large\n"
                                   "Stopping Veltrin\n"
                                   "Could not save file DIR/veltrin/base.xml: Is a directory\n"));
  // rmdir succeeds only on an empty folder, so this also shows that the failed save left nothing
  // inside.
  ASSERT_EQ(rmdir((dir_ + "/veltrin/base.xml").c_str()), 0);
}

TEST_F(ServiceModuleTest, PortInUseFailsTheStart) {
  // Local to the test body, so the second application is gone before TearDown frees the first. It
  // shares the program folder, hence the seed with its port and the log, which is why "Starting"
  // appears twice.
  TServiceApplication other({}, dir_ + "/veltrind", &loop_);
  ASSERT_TRUE(Start());
  TVeltrinService* second = nullptr;
  other.CreateForm(&second);
  bool started = true;
  second->ServiceStart(second, started);
  EXPECT_FALSE(started);
  EXPECT_EQ(LogMessages(),
            "Starting Veltrin Version 1.0.1\nStarting Veltrin Version 1.0.1\nUnable to activate HTTP server.\n");
}

TEST_F(ServiceModuleTest, ConfigurationWithoutPortUsesTheDefault) {
  // The root is Other and not xConfig, so the path xConfig/ServiceProviderPort finds nothing and
  // 8080 is not used.
  WriteFile(dir_ + "/config/config.xml", "<Other><ServiceProviderPort>8080</ServiceProviderPort></Other>");
  // The result is left unchecked, because port 9555 may be taken on the machine; DefaultPort is
  // set before the server is activated.
  Start();
  EXPECT_EQ(module_->HTTPServer->DefaultPort, 9555);
}

TEST_F(ServiceModuleTest, OneTimedSaveForTwoChangesTenSecondsApart) {
  ASSERT_TRUE(Start());
  Change("first");
  Advance(10000);
  Change("second");
  // The first change armed the timer at 0 and the second came at 10000. 10000 + 49999 = 59999 is
  // one millisecond short of the interval, and the next step reaches 60000. Had the second change
  // restarted the timer, the save would come at 70000.
  Advance(49999);
  EXPECT_FALSE(Exists(dir_ + "/veltrin/base.xml"));
  Advance(1);
  EXPECT_EQ(ReadFile(dir_ + "/veltrin/base.xml"), "<xBase>\r\n  <first/>\r\n  <second/>\r\n</xBase>");
  EXPECT_TRUE(Exists(dir_ + "/user/user.xml"));
  EXPECT_TRUE(Exists(dir_ + "/config/config.xml"));
  EXPECT_FALSE(module_->SaveTimer->Enabled());
  // Nothing more without a new change; the next change starts a new interval.
  unlink((dir_ + "/veltrin/base.xml").c_str());
  // Two whole intervals pass without a save, because SaveTimerTimer disarms the timer before it
  // saves.
  Advance(120000);
  EXPECT_FALSE(Exists(dir_ + "/veltrin/base.xml"));
  Change("third");
  Advance(60000);
  EXPECT_TRUE(Exists(dir_ + "/veltrin/base.xml"));
}

TEST_F(ServiceModuleTest, TimerEventAfterTheStopDoesNothing) {
  ASSERT_TRUE(Start());
  bool stopped = true;
  module_->ServiceStop(module_, stopped);
  // Removes what the stop saved, so that a late save would show as a new file.
  unlink((dir_ + "/veltrin/base.xml").c_str());
  // The stop disposed of the lock, so the guard is not held and the handler returns before it
  // touches a document.
  module_->SaveTimerTimer(module_->SaveTimer.get());
  EXPECT_FALSE(Exists(dir_ + "/veltrin/base.xml"));
  TIdHTTPRequestInfo request;
  TIdHTTPResponseInfo response;
  // By the lock's rule a request after the stop does nothing, so the fresh response is expected to
  // say 200 still.
  module_->HTTPServerCommandGet(request, response);
  EXPECT_EQ(response.ResponseNo, 200);
}

TEST_F(ServiceModuleTest, AStopWhoseSaveFailsKeepsTheLockAndCanRunAgain) {
  ASSERT_TRUE(Start());
  Change("kept");
  mkdir((dir_ + "/user/user.xml").c_str(), 0755);  // the users file cannot be written
  bool stopped = true;
  // The address book is saved, the users file fails, and the exception leaves before the
  // configuration and before Dispose. The guard's destructor still releases the mutex, so the lock
  // stays alive and a second stop can take it.
  EXPECT_ANY_THROW(module_->ServiceStop(module_, stopped));
  EXPECT_TRUE(DocumentLock.Alive());
  EXPECT_FALSE(module_->HTTPServer->Active());
  // The timer was disarmed before the save, so no timed save repeats the attempt; it takes another
  // stop.
  EXPECT_FALSE(module_->SaveTimer->Enabled());
  EXPECT_TRUE(Exists(dir_ + "/veltrin/base.xml"));   // written before the failure
  EXPECT_FALSE(Exists(dir_ + "/config/config.xml"));  // not reached
  rmdir((dir_ + "/user/user.xml").c_str());
  // The documents are still in memory, so this stop writes all three, including the one saved
  // before the failure.
  module_->ServiceStop(module_, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(DocumentLock.Alive());
  EXPECT_EQ(ReadFile(dir_ + "/veltrin/base.xml"), "<xBase>\r\n  <kept/>\r\n</xBase>");
  EXPECT_TRUE(Exists(dir_ + "/config/config.xml"));
}

// A literal's bytes, zero bytes included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing zero, which is left off: a, zero byte, b has N = 4 and gives 3
  // bytes. Building the string from the pointer alone would end it at the first zero byte.
  return std::string(text, N - 1);
}

// Uploads of the faults that real exports meet, through the request
// handler as the site's import page posts them: what each card stores and
// what the page is told.
TEST_F(ServiceModuleTest, UploadsOfRealExports) {
  // The password is given in plain text; ServiceStart hashes it in memory, and the requests below
  // log in with "pw".
  WriteFile(dir_ + "/user/userinit.xml",
            "<xUser><User><USER>ann</USER><PASSWORD>pw</PASSWORD><NAME>Ann</NAME></User></xUser>");
  ASSERT_TRUE(Start());
  const std::string long_word(60000, 'A');  // more than the parser takes for a name
  // Stored text shows characters outside ASCII as decimal references: the UTF-8 bytes D0 98 are
  // U+0418, so 1048. The lone byte E9 is not valid UTF-8 and is expected as 233. In the agent row
  // the embedded card is neither stored nor counted, and a card without its END line ends at the
  // next BEGIN, which leaves Jane, Kim and Lou as the three added.
  struct Case {
    const char* name;
    std::string cards;     // the body after "vcfupload\r\n"
    const char* location;
    std::string stored;    // the address book, line breaks, indentation and IDs left out
  } cases[] = {
      {"an encoded value ends at an empty line after its last equals sign",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
       "=D0=98=D0=B2=D0=B0=D0=BD=\r\n\r\nTEL;CELL:+7 900 123 45 67\r\nEND:VCARD\r\n",
       "importedmsg.htm?added=1&skipped=0",
       "<vCard><VERSION>2.1</VERSION><FN>&#1048;&#1074;&#1072;&#1085;</FN><TEL>"
       "<NUMBER>+7 900 123 45 67</NUMBER><CELL/><VOICE/></TEL><OWNER>ann</OWNER><ID>#</ID></vCard>"},
      {"zero bytes between cards and in a value",
       Bytes("BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n\0BEGIN:VCARD\r\nFN:Two\r\n"
             "NOTE:a\0b\r\nEND:VCARD\r\n\0"),
       "importedmsg.htm?added=2&skipped=0",
       "<vCard><FN>One</FN><OWNER>ann</OWNER><ID>#</ID></vCard>"
       "<vCard><FN>Two</FN><NOTE>ab</NOTE><OWNER>ann</OWNER><ID>#</ID></vCard>"},
      {"each value in its own text encoding, a declared set, an escaped quote",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xC3\xBCrgen\r\nNOTE:Caf\xE9 \\\"Zur Post\\\"\r\n"
       "TITLE;CHARSET=SHIFT_JIS:\x8E\x52\x93\x63\r\nEND:VCARD\r\n",
       "importedmsg.htm?added=1&skipped=0",
       "<vCard><VERSION>3.0</VERSION><FN>J&#252;rgen</FN><NOTE>Caf&#233; \"Zur Post\"</NOTE>"
       "<TITLE>&#23665;&#30000;</TITLE><OWNER>ann</OWNER><ID>#</ID></vCard>"},
      {"an embedded agent card, then a card without its END line",
       "BEGIN:VCARD\r\nFN:Jane\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Fred\r\nTEL:1\r\nEND:VCARD\r\n"
       "TEL:2\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Kim\r\nBEGIN:VCARD\r\nFN:Lou\r\nEND:VCARD\r\n",
       "importedmsg.htm?added=3&skipped=0",
       "<vCard><FN>Jane</FN><TEL><NUMBER>2</NUMBER><VOICE/></TEL><OWNER>ann</OWNER><ID>#</ID>"
       "</vCard><vCard><FN>Kim</FN><OWNER>ann</OWNER><ID>#</ID></vCard>"
       "<vCard><FN>Lou</FN><OWNER>ann</OWNER><ID>#</ID></vCard>"},
      {"a card that cannot be stored after a zero byte is counted",
       Bytes("BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\0\r\nBEGIN:VCARD\r\nTEL;") + long_word +
           ":1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Three\r\n",
       "importedmsg.htm?added=2&skipped=1",
       "<vCard><FN>One</FN><OWNER>ann</OWNER><ID>#</ID></vCard>"
       "<vCard><FN>Three</FN><OWNER>ann</OWNER><ID>#</ID></vCard>"},
  };
  for (const Case& c : cases) {
    {
      // The inner block gives the lock back before the request, whose handler takes the same
      // mutex; holding it longer would block the test for good. Emptying the book keeps one row's
      // cards out of the next row's result.
      TDocumentLockGuard guard(DocumentLock);
      while (module_->XMLDom->SelectFirst(u"/xBase/vCard")) module_->XMLDom->DeleteCurrent();
    }
    TIdHTTPRequestInfo request;
    request.Method = "POST";
    request.DocumentPath = "/veltrin/index.htm";
    request.BasicUser = "ann";
    request.BasicPassword = "pw";
    request.RawParameters = "vcfupload\r\n" + c.cards;
    TIdHTTPResponseInfo response;
    module_->HTTPServerCommandGet(request, response);
    EXPECT_EQ(response.ResponseNo, 302) << c.name;
    // The closing CR LF is part of the search, so a count with further digits, such as 10 for 1,
    // does not match.
    EXPECT_NE(response.ResponseHeaders.Text().find("Location: " + std::string(c.location) + "\r\n"),
              std::string::npos)
        << c.name << ": " << response.ResponseHeaders.Text();
    module_->XMLDom->SaveToFile(dir_ + "/saved.xml");
    std::string saved;
    bool in_id = false;
    for (char ch : ReadFile(dir_ + "/saved.xml")) {
      // Drops line breaks and the blanks that follow a closing angle bracket. A dropped blank is
      // not appended, so the bracket stays last and a whole indentation goes, while the blank
      // inside "Zur Post" is kept.
      if (ch == '\r' || ch == '\n' || (ch == ' ' && !saved.empty() && saved.back() == '>')) continue;
      // Identifiers are drawn at run time, so their digits are skipped and one # stands for them:
      // an ID of 17 comes out as #. The flag falls with the next character kept, so digits
      // elsewhere, as in telephone numbers, remain.
      if (in_id && ch >= '0' && ch <= '9') continue;
      saved += ch;
      in_id = saved.size() >= 4 && saved.compare(saved.size() - 4, 4, "<ID>") == 0;
      if (in_id) saved += '#';
    }
    EXPECT_EQ(saved, "<xBase>" + c.stored + "</xBase>") << c.name;
  }
}

}  // namespace
