// Fault tests of the service program: SIGKILL in the middle of saves, saves
// that cannot write, and starts with a document file that is not
// well-formed. Each test runs the real program in a temporary program folder
// with a service-manager root of its own and asks it over loopback.
//
// Every test prints one line "[robust] <test> key=value ..." with its
// figures; tests/robustness_report.sh collects them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_util.h"

namespace {

using e2e::Answer;
using e2e::Crlf;
using e2e::ReadEntries;
using e2e::ReadFile;
using e2e::Send;
using e2e::Site;

const char kXhtml[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE html PUBLIC "
    "\"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"DTD/xhtml1-transitional.dtd\">";

const char kAlice[] = "alice:alice pw";

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The configuration, in the bytes in which the service writes it back.
std::string Config(int port, int save_interval_ms) {
  return Crlf("<xConfig>\n  <ServiceProviderPort>" + std::to_string(port) +
              "</ServiceProviderPort>\n  <SaveInterval>" + std::to_string(save_interval_ms) +
              "</SaveInterval>\n</xConfig>");
}

// An address book of `count` entries "seed-<i>" owned by bob, as the service
// writes it.
std::string Book(int count) {
  std::string book = "<xBase>\r\n";
  for (int i = 0; i < count; ++i) {
    book += "  <vCard>\r\n    <FN>seed-" + std::to_string(i) +
            "</FN>\r\n    <OWNER>bob</OWNER>\r\n    <ID>" + std::to_string(i + 1) +
            "</ID>\r\n  </vCard>\r\n";
  }
  return book + "</xBase>";
}

const std::string kUsers = Crlf(R"(<xUser>
  <User>
    <USER>alice</USER>
    <PASSWORD>alice pw</PASSWORD>
    <NAME>Alice</NAME>
  </User>
</xUser>)");

// Lists the family names of all entries: the document in memory, seen
// through a page.
const char kNamesStylesheet[] =
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:template match=\"/\"><p><xsl:for-each select=\"xBase/vCard/N/FAMILY\">"
    "<xsl:value-of select=\".\"/>|</xsl:for-each></p></xsl:template></xsl:stylesheet>";

std::map<std::string, std::string> SiteFiles(int port, int save_interval_ms, int seed_entries) {
  return {{"/config/configinit.xml", Config(port, save_interval_ms)},
          {"/veltrin/baseinit.xml", Book(seed_entries)},
          {"/user/userinit.xml", kUsers},
          {"/veltrin/names.htm.xsl", kNamesStylesheet}};
}

Answer Insert(int port, const std::string& family) {
  return Send(port, e2e::PostRequest(port, "/veltrin/index.htm", kAlice,
                                        e2e::InsertForm(family, "index.htm")),
              10000);
}

bool Inserted(const Answer& a) { return a.ok && a.status == 302 && a.Header("Location") == "index.htm"; }

// Polls `done` every 20 ms, at most `limit` times.
template <typename F>
bool PollUntil(F done, int limit = 1500) {
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The state of a process from /proc/<pid>/stat: 'Z' for one that has ended
// and waits for its parent, '?' for one that is gone.
char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

std::vector<std::string> WithSuffix(std::vector<std::string> list,
                                    const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += s + "|";
  return out;
}

// --- SIGKILL in the middle of saves ---

// Runs the service again and again; each run inserts entries one after
// another while the timed save (every 10 ms) or the stop's save writes the
// documents, and ends with SIGKILL at a random moment. After each kill every
// document file must be well-formed and hold the state of one complete save:
// the address book holds the entries that it held at the run's start
// followed by the first k entries inserted in the run, in order, each once,
// where k is at most the number of inserts sent; the users document and the
// configuration hold the bytes of their first save.
TEST(RobustFaultTest, KillDuringSaves) {
  const int runs = EnvInt("ROBUST_KILL_RUNS", 50);
  const int seed_entries = EnvInt("ROBUST_KILL_ENTRIES", ROBUST_KILL_ENTRIES_DEFAULT);
  const unsigned seed = static_cast<unsigned>(EnvInt("ROBUST_SEED", 20261217));
  std::mt19937 random(seed);
  const int port = e2e::FreePort();
  Site site(ROBUST_PROGRAM, ROBUST_SCM_TOOL, SiteFiles(port, 10, seed_entries));
  const std::string base = site.Path("/veltrin/base.xml");
  const std::string users = site.Path("/user/user.xml");
  const std::string config = site.Path("/config/config.xml");

  std::vector<std::string> before;
  ASSERT_TRUE(ReadEntries(ReadFile(site.Path("/veltrin/baseinit.xml")), "xBase", &before));
  ASSERT_EQ(static_cast<std::size_t>(seed_entries), before.size());
  std::string users_saved;  // the users document's bytes at its first save

  int corrupt = 0, mid_write = 0, stop_runs = 0, stop_done = 0, answered_total = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    ASSERT_TRUE(site.Start());
    const pid_t pid = site.Pid();
    ASSERT_GT(pid, 0);
    const bool by_stop = run % 2 == 1;
    const int max_inserts = by_stop ? 1 + static_cast<int>(random() % 20) : 2000;
    std::atomic<int> sent{0}, answered{0};
    std::atomic<bool> halt{false};
    std::thread inserter([&] {
      for (int i = 0; i < max_inserts && !halt; ++i) {
        sent = i + 1;
        if (!Inserted(Insert(port, "r" + std::to_string(run) + "-" + std::to_string(i)))) break;
        answered = i + 1;
      }
    });
    bool stopped_before_kill = false;
    if (by_stop) {
      ++stop_runs;
      inserter.join();
      ASSERT_EQ(max_inserts, answered.load());
      pid_t stopper = site.StopAsync();
      ASSERT_GT(stopper, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
      char state = ProcessState(pid);
      stopped_before_kill = state == 'Z' || state == '?';
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(stopper, &status, 0);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
      kill(pid, SIGKILL);
      halt = true;
      inserter.join();
    }
    if (stopped_before_kill) ++stop_done;
    answered_total += answered;
    ASSERT_TRUE(site.WaitState("STOPPED", 30));

    // A temporary file of the killed process beside a document: the kill
    // came while a save wrote.
    const std::string killed_temp = ".tmp-" + std::to_string(pid) + "-";
    for (const std::string& name : site.TempFiles()) {
      if (name.find(killed_temp) != std::string::npos) {
        ++mid_write;
        break;
      }
    }

    std::vector<std::string> now = before;
    if (e2e::Exists(base) && !ReadEntries(ReadFile(base), "xBase", &now)) {
      ++corrupt;
      ADD_FAILURE() << "base.xml is not well-formed";
      continue;
    }
    std::size_t k = now.size() >= before.size() ? now.size() - before.size() : 0;
    std::vector<std::string> inserted;
    for (std::size_t i = 0; i < k; ++i) {
      inserted.push_back("r" + std::to_string(run) + "-" + std::to_string(i));
    }
    bool whole_save = now.size() >= before.size() && now == WithSuffix(before, inserted) &&
                      k <= static_cast<std::size_t>(sent.load()) &&
                      (!stopped_before_kill || k == static_cast<std::size_t>(answered.load()));
    if (!whole_save) {
      ++corrupt;
      ADD_FAILURE() << "base.xml holds no saved state: " << now.size() << " entries, "
                    << before.size() << " before, " << sent << " sent, " << answered
                    << " answered; last: " << (now.empty() ? "" : now.back());
    }
    if (e2e::Exists(users)) {
      std::string bytes = ReadFile(users);
      std::vector<std::string> records;
      if (users_saved.empty() && ReadEntries(bytes, "xUser", &records) &&
          bytes.find("<PASSWORD>$argon2id$") != std::string::npos) {
        users_saved = bytes;
      }
      if (bytes != users_saved) {
        ++corrupt;
        ADD_FAILURE() << "user.xml changed or is not well-formed:\n" << bytes;
      }
    }
    if (e2e::Exists(config) && ReadFile(config) != Config(port, 10)) {
      ++corrupt;
      ADD_FAILURE() << "config.xml:\n" << ReadFile(config);
    }
    before = now;
  }

  // A clean run after the last kill: it starts from the last saved state,
  // and a stop writes it with one more entry; no temporary file of a killed
  // save is left beside the documents once the service has saved again.
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(Inserted(Insert(port, "last")));
  ASSERT_TRUE(site.Stop());
  std::vector<std::string> last;
  ASSERT_TRUE(ReadEntries(ReadFile(base), "xBase", &last));
  EXPECT_EQ(Joined(WithSuffix(before, {"last"})), Joined(last));
  std::vector<std::string> left = site.TempFiles();
  EXPECT_EQ("", Joined(left));
  EXPECT_EQ(0, corrupt);
  std::printf(
      "[robust] kill_during_saves runs=%d corrupt=%d killed_mid_write=%d stop_runs=%d "
      "stop_finished_before_kill=%d inserts_answered=%d temp_files_left=%zu seed=%u\n",
      runs, corrupt, mid_write, stop_runs, stop_done, answered_total, left.size(), seed);
}

// --- saves that cannot write ---

enum class Fault { kFileSizeLimit, kReadOnlyFolder };
enum class Clear { kNextChange, kStop };

struct SaveFaultCase {
  const char* name;
  Fault fault;
  Clear clear;
};

// The expected event-log line of a failed timed save.
std::string FaultEvent(const Site& site, Fault fault) {
  return fault == Fault::kFileSizeLimit
             ? "Error\tveltrind\tStream write error"
             : "Error\tveltrind\tCannot create file " + site.Path("/veltrin/base.xml");
}

// Sets or lifts the fault on the running service.
bool SetFault(const Site& site, Fault fault, bool on) {
  if (fault == Fault::kFileSizeLimit) {
    // The soft limit only: lifting it again needs no privilege. 16 KiB keeps
    // the logs writable and the address book (over 40 KiB) not.
    return e2e::Run("prlimit --pid " + std::to_string(site.Pid()) + " --fsize=" +
                       (on ? "16384:" : "unlimited:")) == 0;
  }
  // The whole program folder: the daily log's lines are lost meanwhile,
  // without notice.
  return e2e::Run(std::string("chmod -R ") + (on ? "a-w '" : "u+w '") + site.App() + "'") == 0;
}

// The timed save fails while the fault lasts: its message reaches the event
// log once per failed save, the service keeps answering, the document file
// keeps its last saved bytes and the changes stay in memory. Once the fault
// is cleared, the next save (a new change's timed save, or the stop) writes
// every change.
TEST(RobustFaultTest, SaveThatCannotWrite) {
  const SaveFaultCase cases[] = {
      {"file-size limit, then a change", Fault::kFileSizeLimit, Clear::kNextChange},
      {"file-size limit, then the stop", Fault::kFileSizeLimit, Clear::kStop},
      {"read-only program folder, then a change", Fault::kReadOnlyFolder, Clear::kNextChange},
      {"read-only program folder, then the stop", Fault::kReadOnlyFolder, Clear::kStop},
  };
  int runs = 0, failed_saves_logged = 0, corrupt = 0, lost = 0;
  for (const SaveFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Root passes over file permissions: the service runs as nobody then.
    bool as_nobody = c.fault == Fault::kReadOnlyFolder && geteuid() == 0;
    const int port = e2e::FreePort();
    Site site(ROBUST_PROGRAM, ROBUST_SCM_TOOL, SiteFiles(port, 50, 500), "", as_nobody);
    const std::string base = site.Path("/veltrin/base.xml");
    ASSERT_TRUE(site.Start());
    ++runs;

    ASSERT_TRUE(Inserted(Insert(port, "before")));
    std::vector<std::string> entries;
    // The configuration is the save's last file.
    ASSERT_TRUE(PollUntil([&] {
      return ReadEntries(ReadFile(base), "xBase", &entries) && entries.size() == 501 &&
             e2e::Exists(site.Path("/config/config.xml"));
    }));
    const std::string saved = ReadFile(base);
    ASSERT_GT(saved.size(), 40000u);

    ASSERT_TRUE(SetFault(site, c.fault, true));
    ASSERT_TRUE(Inserted(Insert(port, "during-1")));
    ASSERT_TRUE(PollUntil([&] { return site.EventLog().size() == 1; }));
    ASSERT_TRUE(Inserted(Insert(port, "during-2")));
    ASSERT_TRUE(PollUntil([&] { return site.EventLog().size() == 2; }));
    std::vector<std::string> events = site.EventLog();
    EXPECT_EQ(FaultEvent(site, c.fault), events[0]);
    EXPECT_EQ(FaultEvent(site, c.fault), events[1]);
    failed_saves_logged += static_cast<int>(events.size());

    // Still answering, with both changes in memory; the file as it was.
    Answer page = Send(port, e2e::GetRequest(port, "/veltrin/names.htm", kAlice));
    EXPECT_TRUE(page.ok) << page.error;
    EXPECT_EQ(200, page.status);
    EXPECT_EQ(std::string(kXhtml) + "<p>before|during-1|during-2|</p>", page.body);
    EXPECT_EQ(saved, ReadFile(base));
    EXPECT_EQ("", Joined(site.TempFiles()));

    if (c.clear == Clear::kStop) {
      // The stop cannot save either: it fails, and the service goes on.
      site.Program("/STOP /SILENT");
      ASSERT_TRUE(PollUntil([&] { return site.EventLog().size() == 3; }));
      std::string reason = FaultEvent(site, c.fault).substr(std::string("Error\tveltrind\t").size());
      EXPECT_EQ("Error\tVeltrinService\tService failed on stop: " + reason, site.EventLog()[2]);
      EXPECT_TRUE(site.WaitState("RUNNING", 30));
      EXPECT_EQ(saved, ReadFile(base));
    }

    ASSERT_TRUE(SetFault(site, c.fault, false));
    std::vector<std::string> expected = {"before", "during-1", "during-2"};
    if (c.clear == Clear::kNextChange) {
      ASSERT_TRUE(Inserted(Insert(port, "after")));
      expected.push_back("after");
      EXPECT_TRUE(PollUntil([&] { return ReadEntries(ReadFile(base), "xBase", &entries) && entries.size() == 504; }));
    } else {
      EXPECT_TRUE(site.Stop());
    }
    if (!ReadEntries(ReadFile(base), "xBase", &entries)) ++corrupt;
    auto saved_entries = [&] {
      std::vector<std::string> all;
      if (!ReadEntries(ReadFile(base), "xBase", &all)) return std::string("(not well-formed)");
      return Joined(std::vector<std::string>(all.begin() + std::min<std::size_t>(500, all.size()), all.end()));
    };
    std::vector<std::string> mine(entries.begin() + std::min<std::size_t>(500, entries.size()), entries.end());
    EXPECT_EQ(Joined(expected), Joined(mine));
    for (const std::string& name : expected) {
      if (std::count(mine.begin(), mine.end(), name) != 1) ++lost;
    }
    if (c.clear == Clear::kNextChange) {
      // The stop waits for a save under way and saves once more.
      EXPECT_TRUE(site.Stop());
      EXPECT_EQ(Joined(expected), saved_entries());
    }
    EXPECT_EQ(Crlf("<xConfig>\n  <ServiceProviderPort>" + std::to_string(port) +
                   "</ServiceProviderPort>\n  <SaveInterval>50</SaveInterval>\n</xConfig>"),
              ReadFile(site.Path("/config/config.xml")));
    EXPECT_EQ("", Joined(site.TempFiles()));
  }
  EXPECT_EQ(0, corrupt);
  EXPECT_EQ(0, lost);
  std::printf("[robust] save_that_cannot_write runs=%d failed_saves_logged=%d corrupt=%d lost_changes=%d\n",
              runs, failed_saves_logged, corrupt, lost);
}

// --- the sanitizers' options reach the service ---

// A service started through the manager writes its standard streams to
// /dev/null; a sanitizer's report reaches a file only through the options
// that the test run sets (log_path). The manager passes them on.
TEST(RobustFaultTest, SanitizerOptionsReachTheService) {
  const char* names[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
  // An instrumented run keeps the options that it was given.
  std::map<std::string, std::string> values;
  for (const char* name : names) {
    const char* given = std::getenv(name);
    values[name] = given != nullptr ? given : "verbosity=0";
    setenv(name, values[name].c_str(), 1);
  }
  const int port = e2e::FreePort();
  Site site(ROBUST_PROGRAM, ROBUST_SCM_TOOL, SiteFiles(port, 50, 1));
  ASSERT_TRUE(site.Start());
  // NUL before and after every variable.
  const std::string nul(1, '\0');
  const std::string environment = nul + ReadFile("/proc/" + std::to_string(site.Pid()) + "/environ");
  for (const char* name : names) {
    std::string line = std::string(name) + "=" + values[name];
    EXPECT_NE(std::string::npos, environment.find(nul + line + nul)) << line;
  }
}

// --- starts with a document file that is not well-formed ---

struct MalformedCase {
  const char* document;  // relative path of the document file
  std::string bytes;
  const char* error;     // the error line after "File: <path>. "
};

// The start fails with the log line that names the file and the error; the file keeps its
// bytes and its modification time; nothing is saved, nothing answers, and
// the event log stays empty.
TEST(RobustFaultTest, StartWithMalformedDocument) {
  const MalformedCase cases[] = {
      {"/veltrin/base.xml", "<xBase><vCard></xBase>",
       "Line: 1 Col: 23 Error: Opening and ending tag mismatch: vCard line 1 and xBase"},
      {"/veltrin/base.xml", "<xBase>\r\n  <vCard>\r\n    <FN>Ann</F",  // cut short
       "Line: 3 Col: 15 Error: expected '>'"},
      {"/veltrin/base.xml", "", "Line: 1 Col: 1 Error: Document is empty"},
      {"/veltrin/base.xml", "<xBase/>\r\n<xBase/>", "Line: 2 Col: 1 Error: Extra content at the end of the document"},
      {"/veltrin/base.xml", std::string("<xBase>\0</xBase>", 16),
       "Line: 1 Col: 8 Error: Premature end of data in tag xBase line 1"},
      {"/veltrin/base.xml", "\xEF\xBB\xBF", "Line: 1 Col: 1 Error: Document is empty"},
      {"/user/user.xml", "<xUser><User><USER>alice</USER></User>",
       "Line: 1 Col: 39 Error: Premature end of data in tag xUser line 1"},
      {"/config/config.xml", "<xConfig><ServiceProviderPort>1</ServiceProviderPort",
       "Line: 1 Col: 53 Error: expected '>'"},
  };
  const char* documents[] = {"/config/config.xml", "/veltrin/base.xml", "/user/user.xml"};
  int runs = 0, touched = 0;
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(std::string(c.document) + ": " + c.bytes);
    const int port = e2e::FreePort();
    std::map<std::string, std::string> files = SiteFiles(port, 50, 3);
    files[c.document] = c.bytes;
    Site site(ROBUST_PROGRAM, ROBUST_SCM_TOOL, files);
    const std::string path = site.Path(c.document);
    struct stat st_before;
    ASSERT_EQ(0, stat(path.c_str(), &st_before));
    site.StartOnly();
    ASSERT_TRUE(site.WaitState("STOPPED", 30));
    ++runs;

    EXPECT_EQ("Starting Veltrin Version 1.0.1|Could not load file " + path + ": File: " + path + ". " +
                  c.error + "|",
              site.LogMessages());
    struct stat st_after;
    ASSERT_EQ(0, stat(path.c_str(), &st_after));
    bool same = ReadFile(path) == c.bytes && st_after.st_mtim.tv_sec == st_before.st_mtim.tv_sec &&
                st_after.st_mtim.tv_nsec == st_before.st_mtim.tv_nsec &&
                st_after.st_ino == st_before.st_ino;
    if (!same) ++touched;
    EXPECT_TRUE(same);
    for (const char* other : documents) {
      if (std::string(other) != c.document) {
        EXPECT_FALSE(e2e::Exists(site.Path(other))) << other;
      }
    }
    EXPECT_EQ("", Joined(site.TempFiles()));
    EXPECT_EQ("", Joined(site.EventLog()));
    Answer a = Send(port, e2e::GetRequest(port, "/veltrin/index.htm", kAlice), 5000);
    EXPECT_FALSE(a.ok);
  }
  EXPECT_EQ(0, touched);
  std::printf("[robust] start_with_malformed_document runs=%d files_touched=%d\n", runs, touched);
}

}  // namespace
