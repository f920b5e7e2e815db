/*
 * Checks the service framework at two levels. The SvcTest cases build an application inside the
 * test process, covering registration and the paths where no manager started it. The
 * SvcProcessTest cases register a helper program, have the manager start it and steer it with
 * control codes. Each test gets its own folder through SCM_ROOT, where registrations and the event
 * log are read back as plain files. Message boxes are collected in messages_, so an empty string
 * proves that nothing was shown.
 */
#include "platform/svc/svc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"

namespace {

// The process tests start this program from the build tree, so it must be built before they run.
const std::string kTestService = std::string(VELTRIN_BINARY_DIR) + "/platform/svc/svc_test_service";

// A file that is missing reads as an empty string. The polling below relies on this while the
// service has not yet written its record.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A callback is needed only to satisfy the pure virtual method: the demo module is registered or
// removed, but never started by the manager.
void NoController(DWORD) {}

class TDemoService : public TService {
 public:
  explicit TDemoService(TServiceApplication* owner) : TService(owner, "DemoService") {
    DisplayName = "Demo  - Service";
  }
  TServiceController GetServiceController() override { return NoController; }
};

class SvcTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, hence the writable array. SCM_ROOT must be set before an
  // application runs or the manager is opened.
  void SetUp() override {
    char pattern[] = "/tmp/svc_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("SCM_ROOT", root_.c_str(), 1);
    SetMessageSink([this](TMsgDlgType type, const std::string& text) {
      messages_ += (type == TMsgDlgType::mtError ? "error: " : "info: ") + text + "\n";
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to go before the fixture does.
    SetMessageSink(nullptr);
    std::system(("rm -rf '" + root_ + "'").c_str());
    unsetenv("SCM_ROOT");
  }

  // Runs an application holding the demo module with `args`.
  void RunWith(const std::vector<std::string>& args) {
    // The application and its module end with each call. What one call leaves for the next is only
    // the files under SCM_ROOT and the text in messages_.
    TServiceApplication application(args, "/opt/demo/demo");
    application.Initialize();
    TDemoService* module = nullptr;
    application.CreateForm(&module);
    ASSERT_NE(module, nullptr);
    application.Run();
  }
  bool Registered() {
    struct stat st;
    return stat((root_ + "/services/DemoService.svc").c_str(), &st) == 0;
  }

  std::string root_;
  std::string messages_;
};

TEST_F(SvcTest, InstallSwitches) {
  struct Case {
    std::vector<std::string> args;
    const char* messages;
  } cases[] = {
      {{"/INSTALL"}, "info: Service installed successfully\n"},
      {{"-install"}, "info: Service installed successfully\n"},
      {{"/Install", "-SILENT"}, ""},
      {{"/silent", "x", "-iNsTaLl"}, ""},
      {{"/UNINSTALL", "/INSTALL"}, "info: Service installed successfully\n"},
  };
  for (const Case& c : cases) {
    messages_.clear();
    // Each case must start unregistered; a registration left by the case before would turn the
    // install into error 1073.
    std::system(("rm -f '" + root_ + "/services/DemoService.svc'").c_str());
    RunWith(c.args);
    EXPECT_TRUE(Registered()) << c.args[0];
    EXPECT_EQ(messages_, c.messages) << c.args[0];
  }
  // The numbers come from the module's defaults: stWin32 gives 16, stAuto gives 2 and esNormal
  // gives 1.
  EXPECT_EQ(ReadFile(root_ + "/services/DemoService.svc"),
            "Name=DemoService\nDisplayName=Demo  - Service\nCommandLine=\"/opt/demo/demo\"\n"
            "ServiceType=16\nStartType=2\nErrorControl=1\nAccount=LocalSystem\n");
}

TEST_F(SvcTest, UninstallAndFailuresShownEvenWhenSilent) {
  RunWith({"/INSTALL", "/SILENT"});
  // The first registration is still there, so this one fails. The single expected line shows that
  // SILENT hid the earlier success but not this failure.
  RunWith({"/INSTALL", "/SILENT"});
  EXPECT_EQ(messages_,
            "error: Service \"Demo  - Service\" failed to install with error: "
            "\"System error 1073: The service already exists.\"\n");
  messages_.clear();
  RunWith({"-Uninstall"});
  EXPECT_FALSE(Registered());
  RunWith({"/UNINSTALL", "/SILENT"});
  EXPECT_EQ(messages_,
            "info: Service uninstalled successfully\n"
            "error: Service \"Demo  - Service\" failed to uninstall with error: "
            "\"System error 1060: The service does not exist.\"\n");
}

TEST_F(SvcTest, ManagerThatDoesNotOpenRaises) {
  // No folder can be created under /proc, so the manager cannot open. TearDown still removes the
  // right folder, since it uses root_ and not the variable.
  setenv("SCM_ROOT", "/proc/no-such-folder/scm", 1);
  try {
    RunWith({"/INSTALL"});
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "System error 5: Access denied.");
  }
  EXPECT_EQ(messages_, "");
}

TEST_F(SvcTest, WithoutSwitchesAProcessNotStartedByTheManagerWritesAnEvent) {
  // None of these selects registration: no argument, a word without its prefix, a longer word, and
  // SILENT alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"INSTALL"}, {"/INSTALLX"}, {"/SILENT"}}) {
    std::system(("rm -f '" + root_ + "/eventlog/Application.log'").c_str());
    RunWith(args);
    EXPECT_FALSE(Registered());
    std::string log = ReadFile(root_ + "/eventlog/Application.log");
    ASSERT_GT(log.size(), 23u);
    // The first 23 characters of the entry are skipped and the rest must match to the end, so a
    // second event would fail the test too. "demo" is the file name from /opt/demo/demo.
    EXPECT_EQ(log.substr(23),
              "\tError\tdemo\tThe service process could not connect to the service manager: "
              "System error 1063: The process was not started by the service manager.\n");
  }
  EXPECT_EQ(messages_, "");
}

TEST_F(SvcTest, ExceptionsOfTimerEventsGoToTheEventLogUnderTheProgramName) {
  // The manual clock makes the timer due without waiting: 100 ms of interval, 100 ms advanced.
  // Declaration order matters, as the timer goes before the loop it points to, and the loop before
  // its clock.
  TManualClock clock;
  TEventLoop loop(&clock);
  TServiceApplication application({}, "/opt/demo/demo", &loop);
  application.Initialize();
  TTimer timer(&loop);
  timer.SetInterval(100);
  timer.OnTimer = [](TObject*) { throw std::runtime_error("Cannot create file /x/base.xml"); };
  clock.Advance(std::chrono::milliseconds(100));
  loop.ProcessMessages();
  std::string log = ReadFile(root_ + "/eventlog/Application.log");
  ASSERT_GT(log.size(), 23u);
  EXPECT_EQ(log.substr(23), "\tError\tdemo\tCannot create file /x/base.xml\n");
}

// The service road in a real process started through the service manager.
class SvcProcessTest : public SvcTest {
 protected:
  // The two start arguments reach the module as Params[0], the record file, and Params[1], the
  // mode. A failed ASSERT here leaves only Start, not the calling test.
  void Start(const std::string& mode) {
    record_ = root_ + "/record.txt";
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    service_ = CreateServiceA(manager_, "SvcTestService", "Svc  - Test", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              ("\"" + kTestService + "\"").c_str(), nullptr);
    ASSERT_NE(service_, nullptr);
    const char* args[] = {record_.c_str(), mode.c_str()};
    ASSERT_TRUE(StartServiceA(service_, 2, args)) << GetLastError();
  }
  // The stop request may fail because many tests have already stopped the service, so its result
  // is ignored. The wait comes before the base TearDown, which deletes the folder that the process
  // writes to.
  void TearDown() override {
    if (service_ != nullptr) {
      SERVICE_STATUS status;
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      WaitFor(SERVICE_STOPPED);
      CloseServiceHandle(service_);
    }
    if (manager_ != nullptr) CloseServiceHandle(manager_);
    SvcTest::TearDown();
  }
  // Polls up to 600 times at 50 ms, about 30 seconds. A state that passes between two polls can be
  // missed, so wait only for states that last.
  bool WaitFor(DWORD state) {
    for (int i = 0; i < 600; ++i) {
      SERVICE_STATUS status;
      if (QueryServiceStatus(service_, &status) && status.dwCurrentState == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Compares the whole record, so an extra or misplaced line lets the wait run out.
  bool WaitForRecord(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (ReadFile(record_) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string EventText() {
    std::string log = ReadFile(root_ + "/eventlog/Application.log");
    return log.size() > 23 ? log.substr(23) : log;
  }

  std::string record_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(SvcProcessTest, RunsPausesResumesAndStops) {
  Start("normal");
  ASSERT_TRUE(WaitFor(SERVICE_RUNNING));
  // The helper's timer fires once, after the start. Waiting for its line fixes the order of the
  // record before a stop can add to it.
  ASSERT_TRUE(WaitForRecord("start\ntimer on main thread\n")) << ReadFile(record_);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
  ASSERT_TRUE(WaitFor(SERVICE_PAUSED));
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_CONTINUE, &status));
  ASSERT_TRUE(WaitFor(SERVICE_RUNNING));
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
  ASSERT_TRUE(WaitFor(SERVICE_PAUSED));
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));  // also from paused
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  EXPECT_EQ(ReadFile(record_), "start\ntimer on main thread\nstop\n");
  EXPECT_EQ(EventText(), "");
}

TEST_F(SvcProcessTest, AFailedStopKeepsTheServiceAndIsLogged) {
  Start("throw-on-first-stop");
  ASSERT_TRUE(WaitFor(SERVICE_RUNNING));
  ASSERT_TRUE(WaitForRecord("start\ntimer on main thread\n"));
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  // The service was running before the request too, so the handler's line is awaited first;
  // otherwise the next wait could be met by the old state.
  ASSERT_TRUE(WaitForRecord("start\ntimer on main thread\nstop\n"));
  ASSERT_TRUE(WaitFor(SERVICE_RUNNING));
  // Read as soon as the state is back, so the event has to be written before the running state is
  // reported.
  EXPECT_EQ(EventText(), "\tError\tSvcTestService\tService failed on stop: disk full\n");
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  EXPECT_EQ(ReadFile(record_), "start\ntimer on main thread\nstop\nstop\n");
}

TEST_F(SvcProcessTest, AStartThatThrowsIsLoggedAndStops) {
  Start("throw-on-start");
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  // The helper throws before it enables its timer, so no timer line can follow.
  EXPECT_EQ(ReadFile(record_), "start\n");
  EXPECT_EQ(EventText(), "\tError\tSvcTestService\tService failed on start: cannot start\n");
}

TEST_F(SvcProcessTest, AStartLeftFalseStopsWithoutEvent) {
  Start("refuse-start");
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  EXPECT_EQ(ReadFile(record_), "start\n");
  EXPECT_EQ(EventText(), "");
}

TEST_F(SvcProcessTest, ShutdownRunsTheStopHandler) {
  Start("normal");
  ASSERT_TRUE(WaitFor(SERVICE_RUNNING));
  ASSERT_TRUE(WaitForRecord("start\ntimer on main thread\n"));
  SERVICE_STATUS status;
  // The helper assigns no OnShutdown, so the "stop" line proves that OnStop ran in its place.
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_SHUTDOWN, &status));
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  EXPECT_EQ(ReadFile(record_), "start\ntimer on main thread\nstop\n");
}

}  // namespace
