// scm: the service manager's command-line tool.
//
//   scm list                      every registered service with its state
//   scm query NAME                registration and state of one service
//   scm wait NAME STATE [SECONDS] waits until the service is in STATE
//                                 (a name such as STOPPED or RUNNING)
//   scm boot                      starts every automatic service not running
//   scm shutdown                  sends the shutdown control to every running
//                                 service and waits until each has stopped
//
// Exit code 0 on success, 1 when something failed (the reason on stderr),
// 2 for a wrong command line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm/scm.h"

namespace {

// Applies to each service in turn, not to the whole shutdown: two services that hang take up to 60
// seconds.
constexpr int kShutdownWaitSeconds = 30;

// Wait also uses these names to parse its STATE argument, so changing one changes the command line
// as well as the output. The 0 that StateOf returns on failure prints as UNKNOWN.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

const char* StartTypeName(DWORD type) {
  switch (type) {
    case SERVICE_AUTO_START: return "AUTO_START";
    case SERVICE_DEMAND_START: return "DEMAND_START";
    case SERVICE_DISABLED: return "DISABLED";
    default: return "UNKNOWN";
  }
}

// Must directly follow the failing call, since it takes the reason from GetLastError. In a return
// statement it runs before the local handles are closed, so closing them cannot replace the code.
// It returns 1 so that callers can pass it on as the exit code.
int Report(const std::string& what) {
  DWORD code = GetLastError();
  std::fprintf(stderr, "scm: %s: error %u: %s\n", what.c_str(), code, ScmErrorText(code).c_str());
  return 1;
}

// Handles closed on every exit path.
class Handle {
 public:
  // Takes over the handle. Null is accepted, so the result of an open can be wrapped first and
  // checked through get() afterwards.
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() {
    // Closing a null handle fails and sets ERROR_INVALID_HANDLE, so a failed open is left alone.
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // A copy would close the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Returns 0, which is none of the service states, when the query fails. Comparisons with a real
// state are then simply false.
DWORD StateOf(SC_HANDLE service) {
  SERVICE_STATUS status;
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// The state is checked before the deadline, so 0 seconds still gives one check. A failed query
// does not end the wait. The steady clock keeps changes of the system time from stretching or
// cutting it.
bool WaitForState(SC_HANDLE service, DWORD state, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (StateOf(service) == state) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int List() {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  if (manager.get() == nullptr) return Report("open service manager");
  std::vector<std::string> names;
  if (!EnumServicesA(manager.get(), &names)) return Report("list");
  for (const auto& name : names) {
    Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    // A service that cannot be opened is left out of the list, and the exit code stays 0.
    if (service.get() == nullptr) continue;
    ScServiceConfig config;
    QueryServiceConfigA(service.get(), &config);
    // The widths are minimums: a longer name is printed in full and pushes its row to the right.
    std::printf("%-24s %-16s %s\n", name.c_str(), StateName(StateOf(service.get())), config.DisplayName.c_str());
  }
  return 0;
}

int Query(const std::string& name) {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Report("open service manager");
  Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (service.get() == nullptr) return Report("open " + name);
  ScServiceConfig config;
  SERVICE_STATUS status;
  DWORD pid = 0;
  // All three queries must succeed before anything is printed. Evaluation stops at the first
  // failure, so Report sees the error of that call.
  if (!QueryServiceConfigA(service.get(), &config) || !QueryServiceStatus(service.get(), &status) ||
      !QueryServiceProcessId(service.get(), &pid)) {
    return Report("query " + name);
  }
  std::printf("SERVICE_NAME: %s\nDISPLAY_NAME: %s\nTYPE: %u\nSTATE: %u %s\nPID: %u\nSTART_TYPE: %u %s\n"
              "ERROR_CONTROL: %u\nBINARY_PATH_NAME: %s\nSERVICE_START_NAME: %s\n",
              config.ServiceName.c_str(), config.DisplayName.c_str(), config.ServiceType,
              status.dwCurrentState, StateName(status.dwCurrentState), pid, config.StartType,
              StartTypeName(config.StartType), config.ErrorControl, config.BinaryPathName.c_str(),
              config.ServiceStartName.c_str());
  return 0;
}

int Wait(const std::string& name, const std::string& state_name, int seconds) {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Report("open service manager");
  Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (service.get() == nullptr) return Report("open " + name);
  DWORD wanted = 0;
  // Relies on the state values being consecutive from SERVICE_STOPPED to SERVICE_PAUSED. The match
  // is exact: "RUNNING" gives 4, while "running" leaves wanted at 0 and counts as a wrong command
  // line.
  for (DWORD s = SERVICE_STOPPED; s <= SERVICE_PAUSED; ++s) {
    if (state_name == StateName(s)) wanted = s;
  }
  if (wanted == 0) {
    std::fprintf(stderr, "scm: unknown state %s\n", state_name.c_str());
    return 2;
  }
  if (WaitForState(service.get(), wanted, seconds)) return 0;
  // Reads the state anew for the message, so it can be later than the one the last poll saw.
  std::fprintf(stderr, "scm: %s is %s, not %s\n", name.c_str(), StateName(StateOf(service.get())),
               state_name.c_str());
  return 1;
}

int Boot() {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.get() == nullptr) return Report("open service manager");
  std::vector<std::string> names;
  if (!EnumServicesA(manager.get(), &names)) return Report("list");
  // Set to 1 by a failure and not cleared by later successes, so one bad service does not keep the
  // rest from being started but still shows in the exit code.
  int result = 0;
  for (const auto& name : names) {
    Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (service.get() == nullptr) {
      result = Report("open " + name);
      continue;
    }
    ScServiceConfig config;
    if (!QueryServiceConfigA(service.get(), &config) || config.StartType != SERVICE_AUTO_START) continue;
    // Only a stopped service is started. One that is paused or pending is passed over, as the
    // manager refuses to start a service that has not stopped.
    if (StateOf(service.get()) != SERVICE_STOPPED) continue;
    // Success does not promise that the service is already RUNNING; a caller that needs this can
    // use the wait command next.
    if (!StartServiceA(service.get(), 0, nullptr)) {
      result = Report("start " + name);
    } else {
      std::printf("%s: started\n", name.c_str());
    }
  }
  return result;
}

int Shutdown() {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.get() == nullptr) return Report("open service manager");
  std::vector<std::string> names;
  if (!EnumServicesA(manager.get(), &names)) return Report("list");
  // The control goes out to all services before any wait begins, so they shut down side by side.
  // With three services that need 10 seconds each, the total is about 10 seconds and not 30.
  std::vector<std::string> asked;
  int result = 0;
  for (const auto& name : names) {
    Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (service.get() == nullptr || StateOf(service.get()) == SERVICE_STOPPED) continue;
    SERVICE_STATUS status;
    if (ControlService(service.get(), SERVICE_CONTROL_SHUTDOWN, &status)) {
      asked.push_back(name);
    } else if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      result = Report("shutdown " + name);
    }
  }
  for (const auto& name : asked) {
    Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (service.get() == nullptr) continue;
    // A service that stopped during an earlier wait passes on the first check.
    if (WaitForState(service.get(), SERVICE_STOPPED, kShutdownWaitSeconds)) {
      std::printf("%s: stopped\n", name.c_str());
    } else {
      std::fprintf(stderr, "scm: %s did not stop in time\n", name.c_str());
      result = 1;
    }
  }
  return result;
}

int Usage() {
  std::fprintf(stderr,
               "usage: scm list | query NAME | wait NAME STATE [SECONDS] | boot | shutdown\n"
               "The service manager's folder is $SCM_ROOT, or /var/lib/scm.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Argument counts must match exactly, so "list extra" falls through to Usage and exit code 2.
  if (args.size() == 1 && args[0] == "list") return List();
  if (args.size() == 2 && args[0] == "query") return Query(args[1]);
  if ((args.size() == 3 || args.size() == 4) && args[0] == "wait") {
    // Text that is not a number becomes 0, which makes Wait check the state once and return.
    int seconds = args.size() == 4 ? std::atoi(args[3].c_str()) : 30;
    return Wait(args[1], args[2], seconds);
  }
  if (args.size() == 1 && args[0] == "boot") return Boot();
  if (args.size() == 1 && args[0] == "shutdown") return Shutdown();
  return Usage();
}
