// The service side of the service manager layer: the connection of a started
// process, its control socket and its published status.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"

// The one connected service of this process.
struct ScStatusData {
  std::mutex mutex;
  // True from just before "connected" is sent until the dispatcher has ended; handler registration
  // and status reports are refused outside that span.
  bool connected = false;                // Guarded by mutex
  std::string name;                      // Guarded by mutex
  SERVICE_STATUS status;                 // Guarded by mutex
  LPHANDLER_FUNCTION handler = nullptr;  // Guarded by mutex
  // Set when the main routine returns; it ends the dispatcher loop even if SERVICE_STOPPED was
  // never reported.
  bool main_done = false;                // Guarded by mutex
  // Borrowed from the dispatcher, which closes it on return; status records are written through it
  // while it holds the flock.
  int lock_fd = -1;                      // Guarded by mutex
  int wake_fd = -1;                      // Guarded by mutex
};

namespace {

using namespace scm_internal;

constexpr int kLockAttempts = 50;  // 10 ms apart: a status probe holds the lock only briefly
constexpr int kReadTimeoutMs = 5000;

// The object is never freed, so a thread that still reports a status while the process exits finds
// a valid mutex.
ScStatusData& Service() {
  static auto* data = new ScStatusData;
  return *data;
}

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// Adds one to the eventfd counter so that the dispatcher's poll returns. Several wakes before the
// next read add up and are cleared by that single read, so a wake means "look at the state again",
// not "one event".
void Wake(int fd) {
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

// Reads `count` texts, each ending in NUL, from the start-up socket.
bool ReadArguments(int fd, size_t count, std::vector<std::string>* args) {
  std::string current;
  while (args->size() < count) {
    pollfd p{fd, POLLIN, 0};
    // The time-out starts anew for each byte, so it limits a pause in the stream and not the whole
    // transfer.
    if (poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\0') {
      args->push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return true;
}

// The error code for `control` against the published status; 0 when the
// service takes it.
DWORD CheckControl(DWORD control, const SERVICE_STATUS& status) {
  // Interrogation passes in every state, pending and stopped included; Deliver still refuses it
  // while no handler is registered.
  if (control == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
  if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (IsPending(status.dwCurrentState)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  DWORD accepted = status.dwControlsAccepted;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return (accepted & SERVICE_ACCEPT_STOP) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_SHUTDOWN:
      return (accepted & SERVICE_ACCEPT_SHUTDOWN) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
    default:
      // Codes 128 to 255 need no accept bit: 200 gives 0 in a running service, while 100 gives
      // ERROR_INVALID_SERVICE_CONTROL.
      return control >= 128 && control <= 255 ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
  }
}

// Checks `control`, hands it to the handler when taken, and returns the code.
DWORD Deliver(DWORD control, SERVICE_STATUS* after) {
  ScStatusData& service = Service();
  LPHANDLER_FUNCTION handler;
  DWORD code;
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    code = CheckControl(control, service.status);
    handler = service.handler;
    if (code == ERROR_SUCCESS && handler == nullptr) code = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  // Called with the mutex released, because a handler normally reports its new state through
  // SetServiceStatus, which locks the same non-recursive mutex and would deadlock here.
  if (code == ERROR_SUCCESS) handler(control);
  // The status is read again after the handler, so the reply shows what it just reported: a stop
  // handler that sets SERVICE_STOP_PENDING makes the controller see 3. A refused control gets the
  // unchanged status.
  std::lock_guard<std::mutex> lock(service.mutex);
  *after = service.status;
  return code;
}

// Serves one request per connection. "C 1\n" asks for a stop; the answer is "R 0 " plus the status
// record when taken, or for example "R 1052 " plus the record when the service does not accept it.
// The record ends in a line feed, which also ends the reply.
void ServeControl(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies the peer's user id, so the check does not depend on anything the peer
  // sends, and it comes before the request is read.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      (peer.uid != 0 && peer.uid != geteuid())) {
    SendAll(fd, "DENIED\n");
    return;
  }
  std::string request;
  if (!ReadLine(fd, kReadTimeoutMs, &request) || request.size() < 3 || request.compare(0, 2, "C ") != 0) {
    return;
  }
  DWORD control = static_cast<DWORD>(std::strtoul(request.c_str() + 2, nullptr, 10));
  SERVICE_STATUS after;
  DWORD code = Deliver(control, &after);
  SendAll(fd, "R " + std::to_string(code) + " " + EncodeStatus(after, static_cast<DWORD>(getpid())));
}

// SIGTERM or SIGINT: the shutdown control, now or once the service leaves a
// pending state; a service that does not take shutdown ends at once.
void DeliverShutdown(int signal_number, bool* pending) {
  ScStatusData& service = Service();
  DWORD state, accepted;
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    state = service.status.dwCurrentState;
    accepted = service.status.dwControlsAccepted;
  }
  // The dispatcher loop ends on its next pass in this state, so there is nothing left to hand
  // over.
  if (state == SERVICE_STOPPED) return;
  if (IsPending(state)) {
    *pending = true;
    return;
  }
  *pending = false;
  if ((accepted & SERVICE_ACCEPT_SHUTDOWN) == 0) {
    // The signal is blocked and consumed through the signalfd, so the default action must be
    // restored and the signal unblocked before it is raised again. The process then ends as killed
    // by that signal, which its parent can see; _exit is the fallback, with 143 for SIGTERM (128 +
    // 15).
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
  }
  SERVICE_STATUS ignored;
  Deliver(SERVICE_CONTROL_SHUTDOWN, &ignored);
}

// Owns one descriptor and closes it at scope end. A negative value is allowed, so a result can be
// wrapped before it is checked for failure.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  const char* name_env = getenv(kEnvService);
  const char* fd_env = getenv(kEnvStartupFd);
  if (name_env == nullptr || fd_env == nullptr || table == nullptr) {
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  int startup = std::atoi(fd_env);
  struct stat st;
  if (startup < 0 || fstat(startup, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  // The descriptor was inherited across exec; without this flag, programs started by the service
  // would inherit it too and keep the start-up socket open.
  fcntl(startup, F_SETFD, FD_CLOEXEC);
  FdCloser startup_closer(startup);
  std::string name = name_env;
  // Tells the starting side why the process gives up, for example "error 1056\n", before the
  // socket closes. Fail comes last so that the send cannot leave another error code behind.
  auto refuse = [&](DWORD code) {
    SendAll(startup, "error " + std::to_string(code) + "\n");
    return Fail(code);
  };

  LPSERVICE_MAIN_FUNCTIONA main_routine = nullptr;
  for (const SERVICE_TABLE_ENTRYA* entry = table; entry->lpServiceName != nullptr; ++entry) {
    // The comparison is exact, and with duplicate names the last entry wins.
    if (name == entry->lpServiceName) main_routine = entry->lpServiceProc;
  }
  if (main_routine == nullptr) return refuse(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

  std::string root = ScmRoot();
  int lock_fd = open(LockPath(root, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd < 0) return refuse(ERROR_IO_FAILURE);
  FdCloser lock_closer(lock_fd);
  bool locked = false;
  // Tries for about half a second (50 times 10 ms), so a short status probe is not mistaken for a
  // second running instance. The lock stays held until lock_closer runs on return.
  for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
    locked = flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) usleep(10000);
  }
  if (!locked) return refuse(ERROR_SERVICE_ALREADY_RUNNING);

  std::string count_line;
  std::vector<std::string> args;
  if (!ReadLine(startup, kReadTimeoutMs, &count_line) ||
      !ReadArguments(startup, std::strtoul(count_line.c_str(), nullptr, 10), &args)) {
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }

  // The control socket; a file left by a crashed process goes first (we
  // hold the lock, so no live process owns it).
  std::string socket_path = SocketPath(root, name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, so a length equal to the array size is already
  // too long.
  if (socket_path.size() >= sizeof addr.sun_path) return refuse(ERROR_INVALID_NAME);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  unlink(socket_path.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FdCloser listener_closer(listener);
  // The mode is narrowed before listen, since connections are refused until then; no client can
  // get in under the wider default mode.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(socket_path.c_str(), 0600) != 0 || listen(listener, 16) != 0) {
    return refuse(ERROR_IO_FAILURE);
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A signalfd receives only blocked signals, and the service thread created below inherits this
  // mask. A thread with them unblocked could take the signal by its default action instead.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  FdCloser signal_closer(signal_fd);
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FdCloser wake_closer(wake_fd);
  if (signal_fd < 0 || wake_fd < 0) {
    unlink(socket_path.c_str());
    return refuse(ERROR_IO_FAILURE);
  }

  ScStatusData& service = Service();
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    service.connected = true;
    service.name = name;
    service.status = SERVICE_STATUS();
    service.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service.status.dwCurrentState = SERVICE_START_PENDING;
    service.handler = nullptr;
    service.main_done = false;
    service.lock_fd = lock_fd;
    service.wake_fd = wake_fd;
    // The first record is in the lock file before "connected" is sent, so a controller that reacts
    // to that line finds a start-pending status with this process id.
    std::string record = EncodeStatus(service.status, static_cast<DWORD>(getpid()));
    ssize_t ignored = pwrite(lock_fd, record.data(), record.size(), 0);
    (void)ignored;
  }
  SendAll(startup, "connected\n");

  args.insert(args.begin(), name);
  // Captures args by reference, which is sound because the thread is joined before this function
  // returns. With start arguments "a" and "b", argc is 3 and argv is name, a, b and a closing
  // null.
  std::thread main_thread([&service, &args, main_routine, wake_fd] {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    main_routine(static_cast<DWORD>(args.size()), argv.data());
    std::lock_guard<std::mutex> lock(service.mutex);
    service.main_done = true;
    Wake(wake_fd);
  });

  bool shutdown_pending = false;
  for (;;) {
    DWORD state;
    bool main_done;
    {
      std::lock_guard<std::mutex> lock(service.mutex);
      state = service.status.dwCurrentState;
      main_done = service.main_done;
    }
    if (state == SERVICE_STOPPED || main_done) break;
    // A signal that came during a pending state is delivered here once the service has left it.
    // SetServiceStatus wakes the poll, so the change is noticed without a timer.
    if (shutdown_pending && !IsPending(state)) DeliverShutdown(SIGTERM, &shutdown_pending);

    pollfd fds[3] = {{listener, POLLIN, 0}, {signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // An interrupted poll starts the pass again, since revents holds no usable result after a
    // failure.
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = read(wake_fd, &count, sizeof count);
      (void)ignored;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        DeliverShutdown(static_cast<int>(info.ssi_signo), &shutdown_pending);
      }
    }
    if (fds[0].revents & POLLIN) {
      int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        // Connections are served one after another on this thread, as are signals, so two handler
        // calls never overlap.
        ServeControl(connection);
        close(connection);
      }
    }
  }
  // The service may report SERVICE_STOPPED before its main routine returns. The join waits for
  // that, and only afterwards may the descriptors and args it uses go away.
  main_thread.join();
  // Removed while the lock is still held; after its release, a new instance could already have
  // bound its own socket at this path.
  unlink(socket_path.c_str());
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    // From here on SetServiceStatus fails, so a late report cannot write to a descriptor number
    // that has been closed or reused.
    service.connected = false;
    service.handler = nullptr;
    service.status.dwCurrentState = SERVICE_STOPPED;
    service.lock_fd = -1;
    service.wake_fd = -1;
  }
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* service_name, LPHANDLER_FUNCTION handler) {
  ScStatusData& service = Service();
  std::lock_guard<std::mutex> lock(service.mutex);
  if (!service.connected || service_name == nullptr || service.name != service_name) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  service.handler = handler;
  return &service;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  ScStatusData& service = Service();
  // The only valid handle is the address of the process's single service object, as returned by
  // RegisterServiceCtrlHandlerA.
  if (handle != &service || status == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(service.mutex);
  if (!service.connected) return Fail(ERROR_INVALID_HANDLE);
  service.status = *status;
  std::string record = EncodeStatus(service.status, static_cast<DWORD>(getpid()));
  // Each record has the same fixed size and goes to offset 0, so it fully replaces the previous
  // one. Writing under the mutex keeps the file in step with the status in memory.
  ssize_t ignored = pwrite(service.lock_fd, record.data(), record.size(), 0);
  (void)ignored;
  // Lets the dispatcher see SERVICE_STOPPED or the end of a pending state at once; its poll has no
  // time-out.
  Wake(service.wake_fd);
  return true;
}
