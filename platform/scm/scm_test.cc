/*
 * Drives the service manager's API and its command-line tool against real processes, each test in
 * a fresh temporary folder named by SCM_ROOT. The fixture opens a manager handle on that folder; a
 * test registers a program, starts it and then reads three sources: the API's status, the files
 * under the folder, and the record the test service appends to. Child processes inherit SCM_ROOT,
 * so the tool and the test see the same services. A test that stores its handle in service_ leaves
 * the stop and the close to TearDown.
 */
#include "platform/scm/scm.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace {

const std::string kTestService = std::string(VELTRIN_BINARY_DIR) + "/platform/scm/scm_test_service";
const std::string kTool = std::string(VELTRIN_BINARY_DIR) + "/platform/scm/scm";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs through the shell and returns stdout only. The exit status is dropped, so a test that needs
// it has the command echo $? itself.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class ScmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/scm_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // mkdtemp creates the folder with mode 0700. Other users need to pass through it in
    // OthersThanRootAreRefused, where a child without root rights reads a service's state.
    chmod(root_.c_str(), 0755);
    setenv("SCM_ROOT", root_.c_str(), 1);
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // The process is stopped before its folder is removed. A failing stop is ignored here because
    // many tests end with the service already stopped, and then WaitFor returns on its first
    // query.
    if (service_ != nullptr) {
      SERVICE_STATUS status;
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      WaitFor(SERVICE_STOPPED);
      CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
    std::system(("rm -rf '" + root_ + "'").c_str());
    unsetenv("SCM_ROOT");
  }

  // Registers the test service, starts it and waits until it runs. With a
  // `gate`, its stop stays pending until a file of that name exists.
  void StartTestService(const std::string& gate = "") {
    record_ = root_ + "/record.txt";
    service_ = CreateServiceA(manager_, "ScmTestService", "Scm test service", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              ("\"" + kTestService + "\"").c_str(), nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
    // The service finds its own name in argv[0], the record file in argv[1] and the gate in
    // argv[2]. It tests argc > 2 to see whether there is a gate, so an empty gate must not be
    // counted: without one the count passed is 1 and argc is 2.
    const char* args[] = {record_.c_str(), gate.c_str()};
    ASSERT_TRUE(StartServiceA(service_, gate.empty() ? 1 : 2, args)) << GetLastError();
    ASSERT_TRUE(WaitFor(SERVICE_RUNNING));
  }

  // Polls up to 600 times with 50 ms between, about 30 seconds, and returns false after that. A
  // failed query counts as not there yet.
  bool WaitFor(DWORD state) {
    for (int i = 0; i < 600; ++i) {
      SERVICE_STATUS status;
      if (QueryServiceStatus(service_, &status) && status.dwCurrentState == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string root_;
  std::string record_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ScmTest, CreateWritesRegistryEntryAndRefusesASecond) {
  // The two blanks in the display name check that inner spacing survives both the write and the
  // later read.
  SC_HANDLE created = CreateServiceA(manager_, "Demo", "Demo  - Display", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     "\"/opt/demo/demo\"", nullptr);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(ReadFile(root_ + "/services/Demo.svc"),
            "Name=Demo\nDisplayName=Demo  - Display\nCommandLine=\"/opt/demo/demo\"\n"
            "ServiceType=16\nStartType=2\nErrorControl=1\nAccount=LocalSystem\n");
  EXPECT_TRUE(CloseServiceHandle(created));

  // Display name and command line differ from the first call, so the name alone causes the clash.
  // The queries below then show that the refused call left the first entry as it was.
  EXPECT_EQ(CreateServiceA(manager_, "Demo", "Other", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "\"/x\"", nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  SC_HANDLE opened = OpenServiceA(manager_, "Demo", SERVICE_ALL_ACCESS);
  ASSERT_NE(opened, nullptr);
  ScServiceConfig config;
  ASSERT_TRUE(QueryServiceConfigA(opened, &config));
  EXPECT_EQ(config.DisplayName, "Demo  - Display");
  EXPECT_EQ(config.BinaryPathName, "\"/opt/demo/demo\"");
  EXPECT_EQ(config.StartType, 2u);
  std::vector<std::string> names;
  ASSERT_TRUE(EnumServicesA(manager_, &names));
  EXPECT_EQ(names, std::vector<std::string>{"Demo"});

  EXPECT_TRUE(DeleteService(opened));
  EXPECT_TRUE(CloseServiceHandle(opened));
  EXPECT_EQ(OpenServiceA(manager_, "Demo", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ScmTest, RefusesBadNamesHandlesAndMachines) {
  // The name becomes part of the path services/NAME.svc and of a Name= line inside that file, so
  // path parts and line breaks have to be refused.
  for (const char* name : {"", "a/b", "..", "line\nbreak"}) {
    EXPECT_EQ(OpenServiceA(manager_, name, SERVICE_QUERY_STATUS), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
  }
  EXPECT_EQ(OpenServiceA(nullptr, "Demo", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseServiceHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSCManagerA("otherhost", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A request routine on an empty handle fails.
  SERVICE_STATUS status;
  EXPECT_FALSE(ControlService(nullptr, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(StartServiceA(nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ScmTest, ErrorTexts) {
  struct Case {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_ACCESS_DENIED, "Access denied."},
      {ERROR_SERVICE_DOES_NOT_EXIST, "The service does not exist."},
      {ERROR_SERVICE_EXISTS, "The service already exists."},
      {ERROR_SERVICE_NOT_ACTIVE, "The service is not running."},
      {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The process was not started by the service manager."},
      {424242, "Unknown error."},
  };
  for (const Case& c : cases) EXPECT_EQ(ScmErrorText(c.code), c.text) << c.code;
}

TEST_F(ScmTest, StartControlAndStop) {
  StartTestService();
  SERVICE_STATUS status;
  // The state is checked without waiting, so ControlService has to return the status that the
  // service's handler reported for this very control.
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_CONTINUE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(ControlService(service_, 99, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_FALSE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  std::string record = ReadFile(record_);
  // The first line holds a pid that differs on each run, so the comparison starts after it. If
  // there is no newline, npos + 1 wraps to 0 and the whole text is compared, which fails.
  EXPECT_EQ(record.substr(record.find('\n') + 1), "pause\ncontinue\nstop\n");
  EXPECT_EQ(record.rfind("pid ", 0), 0u);

  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  // The failed control still fills in the status, here with the stopped state.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
}

// A service that is not stopped cannot be started, also while its stop is
// pending; once it has stopped it can.
TEST_F(ScmTest, StartWhileTheStopIsPendingFails) {
  const std::string gate = root_ + "/gate";
  StartTestService(gate);
  SERVICE_STATUS status;
  // The handler reports STOP_PENDING before it wakes the main routine, which then waits for the
  // gate file. That wait ends by itself after 1500 polls of 20 ms, so the checks up to the gate's
  // creation have 30 seconds.
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_FALSE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  ASSERT_TRUE(QueryServiceStatus(service_, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);

  // The service tests only that the file exists; its content does not matter.
  std::ofstream(gate).put('x');
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  // The process that reported the stop may still be ending.
  DWORD pid = 1;
  // pid starts at 1, so the assertion after the loop holds only if a query really delivered 0.
  for (int i = 0; i < 600 && QueryServiceProcessId(service_, &pid) && pid != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(pid, 0u);
  // No gate is passed this time, so the stop in TearDown does not have to wait for one.
  const char* args[] = {record_.c_str()};
  EXPECT_TRUE(StartServiceA(service_, 1, args)) << GetLastError();
  EXPECT_TRUE(WaitFor(SERVICE_RUNNING));
}

TEST_F(ScmTest, SigtermIsTheShutdownControl) {
  StartTestService();
  std::string record = ReadFile(record_);
  // Skips the four characters of "pid ".
  pid_t pid = std::atoi(record.c_str() + 4);
  // atoi gives 0 for text that is not a number, and kill with pid 0 would signal the test's own
  // process group.
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor(SERVICE_STOPPED));
  record = ReadFile(record_);
  // The signal must arrive as a shutdown, not as a stop, which the service would record under
  // another name.
  EXPECT_EQ(record.substr(record.find('\n') + 1), "shutdown\n");
}

TEST_F(ScmTest, StartOfAMissingProgramFails) {
  // Registration succeeds although the program does not exist; the path first matters at the
  // start.
  service_ = CreateServiceA(manager_, "Missing", "Missing", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "\"/nonexistent/program\"", nullptr);
  ASSERT_NE(service_, nullptr);
  EXPECT_FALSE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ScmTest, StartOfAProgramThatDoesNotConnectFails) {
  // /bin/true can be executed but exits without calling the dispatcher, so the error differs from
  // that of a missing program.
  service_ = CreateServiceA(manager_, "NoConnect", "No connect", SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            "/bin/true", nullptr);
  ASSERT_NE(service_, nullptr);
  EXPECT_FALSE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_START_FAILED);
}

TEST_F(ScmTest, AProcessNotStartedByTheManagerCannotConnect) {
  // Both variables are removed so that the program sees none left over from the test's own
  // environment. It prints the dispatcher's error code and returns 3.
  std::string output = RunCommand("env -u SCM_SERVICE -u SCM_STARTUP_FD '" + kTestService + "'; echo rc=$?");
  EXPECT_EQ(output, "1063\nrc=3\n");
}

TEST_F(ScmTest, EventLogLine) {
  // Carriage return and line feed each become one blank, giving two in the expected text, so that
  // an event stays on a single line.
  ASSERT_TRUE(ReportEventA(TEventType::Error, "demo", "first line\r\nsecond"));
  std::string log = ReadFile(root_ + "/eventlog/Application.log");
  // "YYYY-MM-DD hh:mm:ss.zzz" then the fields.
  ASSERT_EQ(log.size(), 23u + std::string("\tError\tdemo\tfirst line  second\n").size()) << log;
  EXPECT_EQ(log.substr(23), "\tError\tdemo\tfirst line  second\n");
  EXPECT_EQ(log[4], '-');
  EXPECT_EQ(log[10], ' ');
  EXPECT_EQ(log[19], '.');
}

TEST_F(ScmTest, OthersThanRootAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartTestService();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. The child leaves through _exit so that it runs neither TearDown nor the rest of the test
    // program, and each exit code names the step that failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) != nullptr) _exit(11);
    if (GetLastError() != ERROR_ACCESS_DENIED) _exit(12);
    SC_HANDLE reader = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (reader == nullptr) _exit(13);
    SC_HANDLE service = OpenServiceA(reader, "ScmTestService", SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
    if (service == nullptr) _exit(14);
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_RUNNING) _exit(15);
    // The handle was granted the interrogate right, yet sending the control is still refused to
    // this user.
    if (ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) _exit(16);
    if (GetLastError() != ERROR_ACCESS_DENIED) _exit(17);
    if (OpenServiceA(reader, "ScmTestService", SERVICE_ALL_ACCESS) != nullptr) _exit(18);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScmTest, ToolQueriesAndShutsDown) {
  StartTestService();
  std::string record = ReadFile(record_);
  // With "pid 4711" the newline is at index 8, so 8 - 4 = 4 digits are taken.
  std::string pid = record.substr(4, record.find('\n') - 4);
  std::string query = RunCommand("'" + kTool + "' query ScmTestService");
  EXPECT_EQ(query,
            "SERVICE_NAME: ScmTestService\nDISPLAY_NAME: Scm test service\nTYPE: 16\n"
            "STATE: 4 RUNNING\nPID: " + pid + "\nSTART_TYPE: 3 DEMAND_START\nERROR_CONTROL: 1\n"
            "BINARY_PATH_NAME: \"" + kTestService + "\"\nSERVICE_START_NAME: LocalSystem\n");
  // The tool returns only after the service has stopped, so the record can be read right away.
  EXPECT_EQ(RunCommand("'" + kTool + "' shutdown"), "ScmTestService: stopped\n");
  record = ReadFile(record_);
  EXPECT_EQ(record.substr(record.find('\n') + 1), "shutdown\n");
  EXPECT_EQ(RunCommand("'" + kTool + "' list"),
            "ScmTestService           STOPPED          Scm test service\n");
}

TEST_F(ScmTest, ToolBootStartsAutomaticServicesOnly) {
  SC_HANDLE manual = CreateServiceA(manager_, "Manual", "Manual", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "\"/nonexistent\"", nullptr);
  ASSERT_NE(manual, nullptr);
  CloseServiceHandle(manual);
  // Boot passes no start arguments, so the service writes its record to /dev/null and the test
  // looks only at its state.
  service_ = CreateServiceA(manager_, "ScmTestService", "Auto", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, ("\"" + kTestService + "\"").c_str(),
                            nullptr);
  ASSERT_NE(service_, nullptr);
  EXPECT_EQ(RunCommand("'" + kTool + "' boot"), "ScmTestService: started\n");
  EXPECT_TRUE(WaitFor(SERVICE_RUNNING));
}

}  // namespace
