/*
 * Runs the program entry with many command lines and checks what it asks of the service manager,
 * what it shows, its exit code and the road it takes. The fixture swaps the servicectl routines
 * for recorders that append to one string, while a message sink collects the shown text in
 * another. Run builds a new application for each command line and judges the road from the module
 * pointer and the event log. Tests that run several command lines share those strings, so they
 * clear them wherever a case must be judged alone. Two tests at the end call the servicectl
 * helpers directly, without the fixture.
 */
#include "service/veltrin_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gtest/gtest.h"
#include "service/vcard_main.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
    // pointer to the literal.
    char pattern[] = "/tmp/veltrin_entry_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("SCM_ROOT", (dir_ + "/scm").c_str(), 1);
    SetMessageSink([this](TMsgDlgType type, const std::string& text) {
      shown_ += (type == TMsgDlgType::mtError ? "error: " : "") + text + "\n";
    });
    // Recorders in place of the service manager.
    recorder_.OpenServiceCtl = [this](const std::string& machine, const std::string& database,
                                      const std::string& name, DWORD access) {
      calls_ += "open[" + machine + "][" + database + "][" + name + "][" + std::to_string(access) + "];";
      // The entry reads the last error when the opened record has an empty service handle, and
      // prefers that error to the one from the start. With success set here, a refused start
      // reports its own 1056; a leftover error would appear in its place.
      SetLastError(ERROR_SUCCESS);  // opened; the record's handles stay empty
      return &ctl_;
    };
    // Compares addresses, so "close?;" in the record means that the entry closed something other
    // than what the open returned.
    recorder_.CloseServiceCtl = [this](TServiceCtl* ctl) { calls_ += ctl == &ctl_ ? "close;" : "close?;"; };
    recorder_.StartServiceCtl = [this](TServiceCtl*, const std::vector<const char*>& args) {
      calls_ += "start(" + std::to_string(args.size()) + ");";
      if (!start_works_) SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return start_works_;
    };
    recorder_.StopServiceCtl = [this](TServiceCtl*) { return Call("stop;"); };
    recorder_.PauseServiceCtl = [this](TServiceCtl*) { return Call("pause;"); };
    recorder_.ContinueServiceCtl = [this](TServiceCtl*) { return Call("continue;"); };
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    SetMessageSink(nullptr);
    unsetenv("SCM_ROOT");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Shared by stop, pause and continue. It records before it throws, so the attempt stays visible,
  // and otherwise returns false: the confirmations that the tests expect therefore follow refused
  // requests.
  bool Call(const std::string& what) {
    calls_ += what;
    if (throw_on_request_) throw std::runtime_error("out of resources");
    return false;
  }

  // Runs the entry; tells which road it took: "controller", "installer" or
  // "service" (the module was created and the application ran). The exit
  // code goes to exit_code_.
  std::string Run(const std::vector<std::string>& args, const TServiceCtlRoutines& routines) {
    // The log outlives a run within the same test. A "could not connect" left by an earlier
    // service run would make a later install look like "service".
    std::remove((dir_ + "/scm/eventlog/Application.log").c_str());
    TServiceApplication application(args, dir_ + "/veltrind");
    exit_code_ = VeltrinMain(application, routines);
    // Only the branch that creates the module sets this pointer. Switches runs a service case
    // before its controller cases, so the pointer has to be null again when each new run begins.
    if (VeltrinService == nullptr) return "controller";
    if (ReadFile(dir_ + "/scm/eventlog/Application.log").find("could not connect") != std::string::npos) {
      return "service";
    }
    return "installer";
  }

  std::string dir_;
  std::string calls_;
  std::string shown_;
  // Affects stop, pause and continue; the start recorder ignores it.
  bool throw_on_request_ = false;
  bool start_works_ = false;  // the recorder's start: refused as a running service's
  // The entry returns 0 or 1, so -1 shows that no run has stored a result yet.
  int exit_code_ = -1;
  TServiceCtl ctl_;
  TServiceCtlRoutines recorder_;
};

const char kStartRefused[] =
    "error: Service \"VeltrinService\" failed to start with error: \"System error 1056: The service "
    "is already running.\"\n";

// Arguments count by position: "/STOP" "/START" only stops, since the second is looked at as a
// request only after "/SILENT". Three arguments skip the switch code, so nothing is opened, while
// one or two open and close the service even when no switch matches, as with "/INSTALL".
TEST_F(EntryTest, Switches) {
  const std::string open = "open[][][VeltrinService][983551];";
  struct Case {
    std::vector<std::string> args;
    std::string calls;
    const char* shown;
    const char* road;
    int exit_code = 0;
  } cases[] = {
      {{}, "", "", "service"},
      {{"/START"}, open + "start(0);close;", kStartRefused, "controller", 1},
      {{"/stop"}, open + "stop;close;", "Stopping service.\n", "controller"},
      {{"/Pause"}, open + "pause;close;", "Service paused.\n", "controller"},
      {{"/rEsUmE"}, open + "continue;close;", "Service resumed.\n", "controller"},
      {{"-STOP"}, open + "close;", "", "service"},
      {{"STOP"}, open + "close;", "", "service"},
      {{"/STOPNOW"}, open + "close;", "", "service"},
      {{"/SILENT"}, open + "close;", "", "service"},
      {{"/SILENT", "/STOP"}, open + "stop;close;", "", "controller"},
      {{"/stop", "/silent"}, open + "stop;close;", "", "controller"},
      {{"/SILENT", "/SILENT"}, open + "close;", "", "service"},
      {{"/STOP", "/START"}, open + "stop;close;", "Stopping service.\n", "controller"},
      {{"/SILENT", "/STOP", "/PAUSE"}, "", "", "service"},
      {{"/INSTALL"}, open + "close;", "Service installed successfully\n", "installer"},
  };
  for (const Case& c : cases) {
    std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    calls_.clear();
    shown_.clear();
    EXPECT_EQ(Run(c.args, recorder_), c.road) << label;
    EXPECT_EQ(calls_, c.calls) << label;
    EXPECT_EQ(shown_, c.shown) << label;
    EXPECT_EQ(exit_code_, c.exit_code) << label;
  }
}

// A start that the service manager takes is confirmed unless silent; one
// that it refuses (the service is not stopped) is reported with the
// manager's error, also when silent, and the program ends with exit code 1.
TEST_F(EntryTest, StartIsConfirmedOrItsRefusalReported) {
  struct Case {
    std::vector<std::string> args;
    bool works;
    const char* shown;
    int exit_code;
  } cases[] = {
      {{"/START"}, true, "Starting service.\n", 0},
      {{"/start", "/SILENT"}, true, "", 0},
      {{"/START"}, false, kStartRefused, 1},
      {{"/SILENT", "/Start"}, false, kStartRefused, 1},
  };
  for (const Case& c : cases) {
    start_works_ = c.works;
    shown_.clear();
    EXPECT_EQ(Run(c.args, recorder_), "controller") << c.args[0] << " " << c.works;
    EXPECT_EQ(shown_, c.shown) << c.args[0] << " " << c.works;
    EXPECT_EQ(exit_code_, c.exit_code) << c.args[0] << " " << c.works;
  }
}

TEST_F(EntryTest, InstallWithSilentAnywhereAndBesideUninstall) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-silent", "/Install"}, {"/INSTALL", "x", "-SILENT"},
        {"/UNINSTALL", "/INSTALL", "/SILENT"}}) {
    // Removes the previous case's registration, so that the file read below can only come from
    // this run.
    std::remove((dir_ + "/scm/services/VeltrinService.svc").c_str());
    shown_.clear();
    EXPECT_EQ(Run(args, recorder_), "installer") << args[0];
    EXPECT_EQ(shown_, "") << args[0];
    EXPECT_EQ(ReadFile(dir_ + "/scm/services/VeltrinService.svc"),
              "Name=VeltrinService\nDisplayName=Veltrin  - Web Based Address Books\nCommandLine=\"" + dir_ +
                  "/veltrind\"\nServiceType=16\nStartType=2\nErrorControl=1\nAccount=LocalSystem\n")
        << args[0];
  }
}

// Handled is set only after the request returns, so a throw leaves it false and the entry goes on
// to the framework with no message.
TEST_F(EntryTest, AFailureInsideTheSwitchHandlingIsDroppedAndTheServiceRuns) {
  throw_on_request_ = true;
  EXPECT_EQ(Run({"/STOP"}, recorder_), "service");
  EXPECT_EQ(calls_, "open[][][VeltrinService][983551];stop;");
  EXPECT_EQ(shown_, "");
}

// Uses the real routines on a service that is registered but was never started. The text gathers
// over all the runs and is compared once at the end, so the order of the requests matters; the
// silent install adds nothing to it.
TEST_F(EntryTest, RequestsThatFailAreConfirmedAllTheSameButAStart) {
  TServiceCtlRoutines real;
  Run({"/INSTALL", "/SILENT"}, real);
  for (const char* request : {"/PAUSE", "/STOP", "/RESUME"}) {
    Run({request}, real);
    EXPECT_EQ(exit_code_, 0) << request;
  }
  std::remove((dir_ + "/scm/services/VeltrinService.svc").c_str());
  // With the registration gone the open leaves an empty handle, and the entry reports the error of
  // that open, 1060.
  Run({"/START"}, real);  // not registered
  EXPECT_EQ(exit_code_, 1);
  EXPECT_EQ(shown_,
            "Service paused.\nStopping service.\nService resumed.\n"
            "error: Service \"VeltrinService\" failed to start with error: \"System error 1060: The "
            "service does not exist.\"\n");
}

TEST(ServiceCtlTest, StrOrNil) {
  EXPECT_EQ(StrOrNil(""), nullptr);
  // The explicit length keeps the bytes after the leading NUL, so this is a string of size 4 that
  // still gives null: what counts is the text up to the first NUL.
  EXPECT_EQ(StrOrNil(std::string("\0abc", 4)), nullptr);
  std::string text = "machine";
  // Compares pointers, not text: the result is the string's own buffer, valid only while that
  // string lives unchanged.
  EXPECT_EQ(StrOrNil(text), text.c_str());
}

TEST(ServiceCtlTest, AManagerThatDoesNotOpenLeavesBothHandlesEmpty) {
  // No folder can be created under /proc, so the manager cannot open here. The caller still gets a
  // record, on which requests return false and which is closed as usual.
  setenv("SCM_ROOT", "/proc/no-such-folder/scm", 1);
  TServiceCtl* ctl = OpenServiceCtl("", "", "VeltrinService", SERVICE_ALL_ACCESS);
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->SCManagerHandle, nullptr);
  EXPECT_EQ(ctl->ServiceHandle, nullptr);
  EXPECT_FALSE(StopServiceCtl(ctl));
  EXPECT_FALSE(StartServiceCtl(ctl, {}));
  CloseServiceCtl(ctl);
  unsetenv("SCM_ROOT");
}

}  // namespace
