// A minimal service process for the layer's tests. It appends what happens to
// the file named by its first start argument: "pid N" once running, then the
// name of each control it takes ("stop", "pause", "continue", "shutdown").
// With a second start argument, a stop or shutdown stays pending until a file
// of that name exists (at most 30 s). Run by hand (not by the manager), it
// prints the dispatcher's error code and exits with 3.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/scm/scm.h"

namespace {

std::mutex mutex;
std::condition_variable changed;
bool stopping = false;  // Guarded by mutex
std::string record_file;
SERVICE_STATUS_HANDLE status_handle = nullptr;

void Record(const std::string& line) {
  std::ofstream out(record_file, std::ios::app);
  out << line << "\n";
}

void Report(DWORD state) {
  SERVICE_STATUS status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  SetServiceStatus(status_handle, &status);
}

void Handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      Record(control == SERVICE_CONTROL_STOP ? "stop" : "shutdown");
      Report(SERVICE_STOP_PENDING);
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      changed.notify_all();
      break;
    }
    case SERVICE_CONTROL_PAUSE:
      Record("pause");
      Report(SERVICE_PAUSED);
      break;
    case SERVICE_CONTROL_CONTINUE:
      Record("continue");
      Report(SERVICE_RUNNING);
      break;
    default:
      break;
  }
}

void ServiceMain(DWORD argc, char** argv) {
  record_file = argc > 1 ? argv[1] : "/dev/null";
  status_handle = RegisterServiceCtrlHandlerA(argv[0], Handler);
  Record("pid " + std::to_string(getpid()));
  Report(SERVICE_RUNNING);
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [] { return stopping; });
  lock.unlock();
  if (argc > 2) {
    struct stat gate;
    for (int i = 0; i < 1500 && stat(argv[2], &gate) != 0; ++i) usleep(20 * 1000);
  }
  Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::string name = "ScmTestService";
  SERVICE_TABLE_ENTRYA table[] = {{name.c_str(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::printf("%u\n", GetLastError());
    return 3;
  }
  return 0;
}
