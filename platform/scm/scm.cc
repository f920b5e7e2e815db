// The controlling side of the service manager layer: registry, access checks,
// start of service processes, control requests, status and the event log.
#include "platform/scm/scm.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/scm/scm_internal.h"

// Keeps services as text files under a root folder and starts, controls and queries their
// processes without a central daemon in this code. OpenSCManagerA yields a manager handle, from
// which OpenServiceA and CreateServiceA make service handles; the access bits stored in a handle
// decide what later calls may do. StartServiceA forks the program and waits for its answer on a
// start-up socket, while ControlService connects to the service's socket in the run folder.
// Whether a service runs is read from a lock on its lock file. Failures return false or null and
// leave a code in last_error.
struct ScHandleData {
  enum class Kind { kManager, kService };
  Kind kind;
  DWORD access;
  std::string root;
  std::string name;  // services only
};

namespace {

using namespace scm_internal;

constexpr int kStartTimeoutMs = 30000;
constexpr int kControlTimeoutMs = 30000;

// Rights that change the machine's state and so need write access.
constexpr DWORD kManagerReadRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | 0x20000;
// A bit outside this mask, even an unknown one, counts as a changing right, because OpenServiceA
// tests the request against the mask's complement.
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | 0x20000;

// Belongs to the thread that made the failing call. Success does not reset it, so it has meaning
// only after a call has reported failure.
thread_local DWORD last_error = ERROR_SUCCESS;

// Covers the lookup, not the use: a call goes on reading the handle after the lock is released, so
// the caller must keep it open until the call returns.
std::mutex handles_mutex;
std::set<ScHandleData*>& LiveHandles() {  // Guarded by handles_mutex
  // Allocated once and never deleted, so the set still exists when destructors of static objects
  // close handles at process exit.
  static auto* handles = new std::set<ScHandleData*>;
  return *handles;
}

// Returns false so that a bool function can set the code and leave in one statement.
bool Fail(DWORD code) {
  last_error = code;
  return false;
}

// The access is recorded as given, so callers check permission first. The handle lives until
// CloseServiceHandle deletes it.
SC_HANDLE NewHandle(ScHandleData::Kind kind, DWORD access, const std::string& root,
                    const std::string& name) {
  auto* handle = new ScHandleData{kind, access, root, name};
  std::lock_guard<std::mutex> lock(handles_mutex);
  LiveHandles().insert(handle);
  return handle;
}

// The handle when it is open and of the kind asked for; else null with
// ERROR_INVALID_HANDLE.
ScHandleData* CheckHandle(SC_HANDLE handle, ScHandleData::Kind kind) {
  std::lock_guard<std::mutex> lock(handles_mutex);
  // The set is searched by address before `kind` is read. This order keeps a pointer that was
  // closed or never was a handle from being dereferenced.
  if (handle == nullptr || LiveHandles().count(handle) == 0 || handle->kind != kind) {
    last_error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return handle;
}

bool MayWrite(const std::string& dir) {
  // AT_EACCESS checks the effective user, the one that counts when files are opened, where plain
  // access() takes the real one. X_OK is needed to reach entries inside a folder.
  return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
bool MayRead(const std::string& dir) {
  return faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
}
bool MayChange(const std::string& root) {
  // Both folders count: registry entries lie in one, locks and control sockets in the other.
  return MayWrite(ServicesDir(root)) && MayWrite(RunDir(root));
}

void MakeFolders(const std::string& root) {
  // Creates each prefix in turn: "/var/lib/scm" makes "/var", "/var/lib" and then the whole path.
  // Starting at 1 skips the leading slash. Results are ignored because existing folders are the
  // normal case; a real failure shows when the folder is checked or used.
  for (size_t pos = 1; pos <= root.size(); ++pos) {
    if (pos == root.size() || root[pos] == '/') mkdir(root.substr(0, pos).c_str(), 0755);
  }
  mkdir(ServicesDir(root).c_str(), 0755);
  mkdir(RunDir(root).c_str(), 0755);
  mkdir(EventLogDir(root).c_str(), 0755);
}

bool ReadConfig(const std::string& root, const std::string& name, ScServiceConfig* config) {
  std::ifstream in(RegistryPath(root, name), std::ios::binary);
  // The stream gives no reason for a failed open, so errno is consulted; everything except a
  // refused access counts as a missing service.
  if (!in) return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST);
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first "=", so "CommandLine=/opt/x --a=b" keeps "/opt/x --a=b" as its value.
    // Lines without "=" are skipped, and of two lines with the same key the later one wins.
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The fallback applies to a missing key only; text that is not a number becomes 0.
  auto number = [&](const char* key, DWORD fallback) {
    auto it = values.find(key);
    if (it == values.end()) return fallback;
    return static_cast<DWORD>(std::strtoul(it->second.c_str(), nullptr, 10));
  };
  config->ServiceName = values.count("Name") ? values["Name"] : name;
  config->DisplayName = values["DisplayName"];
  config->BinaryPathName = values["CommandLine"];
  config->ServiceType = number("ServiceType", SERVICE_WIN32_OWN_PROCESS);
  config->StartType = number("StartType", SERVICE_DEMAND_START);
  config->ErrorControl = number("ErrorControl", SERVICE_ERROR_NORMAL);
  config->ServiceStartName = values["Account"];
  return true;
}

// Splits a command line: outside double quotes the characters 1 to 32
// separate arguments; double quotes group characters and are removed.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (char c : text) {
    // A quote starts an argument even if nothing follows inside it, so "" yields an empty
    // argument. The line "/opt/my app/x" -n "" with its quotes gives three arguments: /opt/my
    // app/x, -n and an empty one. Backslashes have no special meaning, and an unclosed quote
    // reaches to the end of the text.
    if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (!quoted && static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32) {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(current);
  return args;
}

// The status of a service as its lock file tells: stopped when no process
// holds the lock, else the record that the process last published.
SERVICE_STATUS ProbeStatus(const std::string& root, const std::string& name, DWORD* process_id = nullptr) {
  if (process_id != nullptr) *process_id = 0;
  SERVICE_STATUS status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_STOPPED;
  int fd = open(LockPath(root, name).c_str(), O_RDONLY | O_CLOEXEC);
  // A lock file that cannot be opened, for instance because the service has never run, reads as
  // stopped.
  if (fd < 0) return status;
  // Getting the shared lock means that nobody holds an exclusive one. The system drops a lock when
  // its holder ends, even by a crash, so a record left behind in the file is not mistaken for a
  // running service. Shared mode keeps several probes from disturbing one another.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    close(fd);
    return status;
  }
  // The answer when the lock is held but no valid record can be read. The loop allows about 10 ms,
  // five tries with 2 ms pauses, for a process that has locked the file but not finished writing.
  // A failed DecodeStatus leaves the process id at 0.
  status.dwCurrentState = SERVICE_START_PENDING;
  for (int attempt = 0; attempt < 5; ++attempt) {
    char buffer[kStatusRecordSize];
    ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    SERVICE_STATUS read_status;
    if (got > 0 && DecodeStatus(std::string(buffer, static_cast<size_t>(got)), &read_status, process_id)) {
      status = read_status;
      break;
    }
    usleep(2000);
  }
  close(fd);
  return status;
}

// Pending and paused states count as running, so StartServiceA also refuses a service that is
// still stopping.
bool IsRunning(const SERVICE_STATUS& status) { return status.dwCurrentState != SERVICE_STOPPED; }

// Gives plain decimal digits, without any quote marks.
std::string Quote(DWORD value) { return std::to_string(value); }

// The variables a service process receives; everything else of the caller's
// environment stays behind.
std::vector<std::string> ServiceEnvironment(const std::string& root, const std::string& name) {
  // SCM_ROOT carries the root of the handle, so the service process is given the folders its
  // starter used even when the caller's own variable has changed since.
  std::vector<std::string> env = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "SCM_ROOT=" + root,
      std::string(kEnvService) + "=" + name,
      std::string(kEnvStartupFd) + "=" + std::to_string(kStartupFd),
  };
  for (const char* keep :
       {"TZ", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = getenv(keep);
    if (value != nullptr) env.push_back(std::string(keep) + "=" + value);
  }
  return env;
}

// Writes "error <code>\n" with async-signal-safe calls only (after fork).
void ReportChildError(int fd, int code) {
  // After fork another thread's lock on the heap may stay held forever in the child, so the text
  // is built by hand in local arrays. Digits come out lowest first and are copied back in reverse:
  // 120 is stored as "021" and written as "error 120". The do loop makes 0 print as one digit, and
  // position 6 is just behind "error ".
  char text[32] = "error ";
  char digits[16];
  int n = 0;
  unsigned value = static_cast<unsigned>(code);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  int pos = 6;
  while (n > 0) text[pos++] = digits[--n];
  text[pos++] = '\n';
  ssize_t ignored = write(fd, text, static_cast<size_t>(pos));
  (void)ignored;
}

// Forks a detached process in a session of its own that runs `argv` with the
// start-up socket as descriptor kStartupFd. Returns false with a code when
// the first fork fails.
bool SpawnDetached(const std::vector<std::string>& argv_text, const std::vector<std::string>& env_text,
                   int startup_fd) {
  // The pointer arrays are built before fork, because the child must not allocate. They point into
  // the two text vectors, which have to stay unchanged until execve.
  std::vector<char*> argv, envp;
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Fail(ERROR_IO_FAILURE);

  // Forks twice: the middle process starts a session and exits, and the second child is no session
  // leader, so it cannot acquire a controlling terminal. It also gets a new parent, which leaves
  // the caller no zombie to collect later.
  pid_t child = fork();
  if (child < 0) {
    close(null_fd);
    return Fail(ERROR_IO_FAILURE);
  }
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    // _exit skips the caller's exit handlers and its copied output buffers. If the second fork
    // fails, the start-up socket closes without a message, which StartServiceA reports as a failed
    // start.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    // Standard streams first, so that the start-up socket may land on 3.
    int keep = startup_fd;
    // A caller that runs with closed standard streams may have got the socket as 0, 1 or 2. It is
    // moved to 10 or higher, since the dup2 calls below would overwrite it.
    if (keep <= 2) keep = fcntl(keep, F_DUPFD, 10);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // dup2 onto a new number yields a copy without close-on-exec. Onto the same number it changes
    // nothing, so in that case the flag is cleared by hand; otherwise execve would close the
    // socket.
    if (keep != kStartupFd) {
      dup2(keep, kStartupFd);
    } else {
      int flags = fcntl(kStartupFd, F_GETFD);
      fcntl(kStartupFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    // Keeps the service from inheriting files, sockets or locks the caller has open. The start-up
    // socket lies just below the range and survives.
    close_range(kStartupFd + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals outlive execve, so without this reset a service could
    // start with SIGTERM blocked or ignored.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaction(sig, &dfl, nullptr);
    umask(022);
    if (chdir("/") != 0) _exit(127);
    // No PATH search takes place, so the first argument must be a path; after the chdir a relative
    // one is resolved from "/".
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. errno is saved before later calls can change it, and the
    // translated code travels over the socket to become the caller's last error.
    int err = errno;
    ReportChildError(kStartupFd, err == ENOENT || err == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                 : err == EACCES                  ? ERROR_ACCESS_DENIED
                                                                  : ERROR_SERVICE_START_FAILED);
    _exit(127);
  }
  close(null_fd);
  int status = 0;
  // Waits for the middle process alone, which exits right after its fork, so this does not last as
  // long as the service runs.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

namespace scm_internal {

std::string ServicesDir(const std::string& root) { return root + "/services"; }
std::string RunDir(const std::string& root) { return root + "/run"; }
std::string EventLogDir(const std::string& root) { return root + "/eventlog"; }
// For root "/var/lib/scm" and name "web" this is "/var/lib/scm/services/web.svc". The name goes in
// unescaped, so it must have passed ValidServiceName. EnumServicesA relies on the same ending.
std::string RegistryPath(const std::string& root, const std::string& name) {
  return ServicesDir(root) + "/" + name + ".svc";
}
std::string LockPath(const std::string& root, const std::string& name) {
  return RunDir(root) + "/" + name + ".lock";
}
std::string SocketPath(const std::string& root, const std::string& name) {
  return RunDir(root) + "/" + name + ".sock";
}

// The name becomes part of file names and of a registry line, so a slash or a line break would
// change the meaning of either. The limit of 200 bytes leaves room for the prefix and endings
// within a usual 255-byte file name. Bytes above 127 are allowed.
bool ValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

std::string EncodeStatus(const SERVICE_STATUS& s, DWORD process_id) {
  char buffer[kStatusRecordSize + 1];
  int n = std::snprintf(buffer, sizeof buffer, "S %u %u %u %u %u %u %u %u", s.dwServiceType,
                        s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                        s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, process_id);
  std::string text(buffer, static_cast<size_t>(std::max(n, 0)));
  // Blanks fill the record to a fixed size and the newline takes its last byte. Rewritten in
  // place, a short record thus covers a longer earlier one completely. The order of the eight
  // numbers must match DecodeStatus.
  text.resize(kStatusRecordSize - 1, ' ');
  text += '\n';
  return text;
}

bool DecodeStatus(const std::string& text, SERVICE_STATUS* s, DWORD* process_id) {
  // The newline in the last place shows that the whole record is there.
  if (text.size() < kStatusRecordSize || text[kStatusRecordSize - 1] != '\n') return false;
  unsigned v[8];
  if (std::sscanf(text.c_str(), "S %u %u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6], &v[7]) != 8) {
    return false;
  }
  // The outputs are written once all eight numbers have been parsed, so a failed call leaves them
  // untouched; ProbeStatus and ControlService depend on that.
  if (process_id != nullptr) *process_id = v[7];
  s->dwServiceType = v[0];
  s->dwCurrentState = v[1];
  s->dwControlsAccepted = v[2];
  s->dwWin32ExitCode = v[3];
  s->dwServiceSpecificExitCode = v[4];
  s->dwCheckPoint = v[5];
  s->dwWaitHint = v[6];
  return true;
}

// False means the peer is gone or the socket failed, and part of the data may have been sent by
// then. MSG_NOSIGNAL keeps a vanished peer from killing the process with SIGPIPE.
bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadLine(int fd, int timeout_ms, std::string* line) {
  line->clear();
  // One deadline covers the whole line, so a peer that sends a byte now and then cannot stretch
  // the wait. The steady clock is not affected when the system time is set.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    // Reads single bytes so that nothing behind the newline is taken from the socket.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // The end of input before a newline is a failure too, even though `line` then holds the part
    // received.
    if (n <= 0) return false;
    if (c == '\n') return true;
    // Bounds the memory used for a peer that never sends a newline.
    if (line->size() > 4096) return false;
    *line += c;
  }
}

}  // namespace scm_internal

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

std::string ScmErrorText(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed.";
    case ERROR_FILE_NOT_FOUND: return "The program file was not found.";
    case ERROR_ACCESS_DENIED: return "Access denied.";
    case ERROR_INVALID_HANDLE: return "The handle is not open.";
    case ERROR_INVALID_PARAMETER: return "A parameter is not valid.";
    case ERROR_INVALID_NAME: return "The service name is not valid.";
    case ERROR_INVALID_SERVICE_CONTROL: return "The service does not accept this control.";
    case ERROR_SERVICE_REQUEST_TIMEOUT: return "The service did not answer in time.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "The service is already running.";
    case ERROR_SERVICE_DISABLED: return "The service is disabled.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The service does not exist.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot take controls in its present state.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service is not running.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: return "The process was not started by the service manager.";
    case ERROR_SERVICE_EXISTS: return "The service already exists.";
    case ERROR_SERVICE_START_FAILED: return "The service process ended before it connected.";
    case ERROR_IO_FAILURE: return "A file or socket of the service manager failed.";
    default: return "Unknown error.";
  }
}

std::string ScmRoot() {
  // Read afresh on each call. Open handles keep the root they were opened with, while ReportEventA
  // uses the present one. Trailing slashes are cut, so "/srv/scm//" becomes "/srv/scm", but a lone
  // "/" stays.
  const char* root = getenv("SCM_ROOT");
  if (root == nullptr || *root == '\0') return "/var/lib/scm";
  std::string text = root;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

SC_HANDLE OpenSCManagerA(const char* machine_name, const char* database_name, DWORD desired_access) {
  // Only the local machine is served: null or an empty name is accepted, and any other name is
  // refused.
  if (machine_name != nullptr && *machine_name != '\0') {
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (database_name != nullptr && *database_name != '\0' &&
      std::strcmp(database_name, "ServicesActive") != 0) {
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string root = ScmRoot();
  // Comes before the permission check, so that the first use of a fresh root succeeds when the
  // caller may create it.
  MakeFolders(root);
  // Access is granted as a whole or refused. One right outside the read mask calls for write
  // access to the services and run folders; otherwise reading the services folder is enough.
  bool allowed = (desired_access & ~kManagerReadRights) != 0 ? MayChange(root) : MayRead(ServicesDir(root));
  if (!allowed) {
    last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return NewHandle(ScHandleData::Kind::kManager, desired_access, root, "");
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* service_name, DWORD desired_access) {
  ScHandleData* m = CheckHandle(manager, ScHandleData::Kind::kManager);
  if (m == nullptr) return nullptr;
  std::string name = service_name == nullptr ? "" : service_name;
  if (!ValidServiceName(name)) {
    last_error = ERROR_INVALID_NAME;
    return nullptr;
  }
  struct stat st;
  // Existence is checked before rights, so an unknown name is reported as missing even to a caller
  // without write access.
  if (stat(RegistryPath(m->root, name).c_str(), &st) != 0) {
    last_error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST;
    return nullptr;
  }
  if ((desired_access & ~kServiceReadRights) != 0 && !MayChange(m->root)) {
    last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // Root and name are copied, so the service handle stays usable after the manager handle is
  // closed.
  return NewHandle(ScHandleData::Kind::kService, desired_access, m->root, name);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* service_name, const char* display_name,
                         DWORD desired_access, DWORD service_type, DWORD start_type,
                         DWORD error_control, const char* binary_path_name, const char* account) {
  ScHandleData* m = CheckHandle(manager, ScHandleData::Kind::kManager);
  if (m == nullptr) return nullptr;
  if ((m->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::string name = service_name == nullptr ? "" : service_name;
  if (!ValidServiceName(name)) {
    last_error = ERROR_INVALID_NAME;
    return nullptr;
  }
  std::string display = display_name == nullptr || *display_name == '\0' ? name : display_name;
  std::string command = binary_path_name == nullptr ? "" : binary_path_name;
  std::string user = account == nullptr || *account == '\0' ? "LocalSystem" : account;
  bool bad_text = false;
  // Each value takes one line of the registry file, so a line break inside it would begin another
  // key that ReadConfig accepts. `name` has already been checked for control characters.
  for (const std::string* text : {&display, &command, &user}) {
    if (text->find_first_of("\r\n") != std::string::npos) bad_text = true;
  }
  if (bad_text || command.empty() ||
      (service_type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS ||
      start_type > SERVICE_DISABLED || error_control > SERVICE_ERROR_CRITICAL) {
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string text = "Name=" + name + "\nDisplayName=" + display + "\nCommandLine=" + command +
                     "\nServiceType=" + Quote(service_type) + "\nStartType=" + Quote(start_type) +
                     "\nErrorControl=" + Quote(error_control) + "\nAccount=" + user + "\n";
  std::string final_path = RegistryPath(m->root, name);
  // The leading dot hides the unfinished file from EnumServicesA, and the process id keeps two
  // installing processes apart. It lies in the target folder because a hard link cannot cross file
  // systems.
  std::string temp_path = ServicesDir(m->root) + "/." + name + ".tmp" + std::to_string(getpid());
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    last_error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_IO_FAILURE;
    return nullptr;
  }
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The data is forced to disk before the entry gets its final name, so readers find either no
  // entry or a complete one.
  written = fsync(fd) == 0 && written;
  close(fd);
  // link() refuses an existing entry, so two installers cannot both succeed.
  int linked = written ? link(temp_path.c_str(), final_path.c_str()) : -1;
  // Saved because unlink may change errno. Removing the temporary name leaves the linked entry
  // intact, as both names refer to the same file.
  int link_errno = errno;
  unlink(temp_path.c_str());
  if (linked != 0) {
    last_error = !written ? ERROR_IO_FAILURE : link_errno == EEXIST ? ERROR_SERVICE_EXISTS : ERROR_IO_FAILURE;
    return nullptr;
  }
  return NewHandle(ScHandleData::Kind::kService, desired_access, m->root, name);
}

bool DeleteService(SC_HANDLE service) {
  ScHandleData* s = CheckHandle(service, ScHandleData::Kind::kService);
  if (s == nullptr) return false;
  if ((s->access & SERVICE_DELETE) == 0) return Fail(ERROR_ACCESS_DENIED);
  // Removes the registry entry alone. A running process is not stopped, its lock and socket files
  // stay, and the handle must still be closed.
  if (unlink(RegistryPath(s->root, s->name).c_str()) != 0) {
    return Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST
                : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                    : ERROR_IO_FAILURE);
  }
  return true;
}

bool CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> lock(handles_mutex);
  // The entry leaves the set under the same lock that covers the delete, so of two threads closing
  // one handle only one frees it.
  if (handle == nullptr || LiveHandles().erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  delete handle;
  return true;
}

bool StartServiceA(SC_HANDLE service, DWORD num_args, const char** args) {
  ScHandleData* s = CheckHandle(service, ScHandleData::Kind::kService);
  if (s == nullptr) return false;
  if ((s->access & SERVICE_START) == 0) return Fail(ERROR_ACCESS_DENIED);
  ScServiceConfig config;
  // The entry is read at every start, so a changed command line or start type takes effect without
  // reopening the handle.
  if (!ReadConfig(s->root, s->name, &config)) return false;
  if (config.StartType == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  if (IsRunning(ProbeStatus(s->root, s->name))) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  std::vector<std::string> argv = SplitCommandLine(config.BinaryPathName);
  // A command line made of blanks passes CreateServiceA but splits into no arguments.
  if (argv.empty()) return Fail(ERROR_FILE_NOT_FOUND);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(ERROR_IO_FAILURE);
  if (!SpawnDetached(argv, ServiceEnvironment(s->root, s->name), pair[1])) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  // The parent must give up its copy of the child's end. Otherwise the death of the child would
  // not end the stream, and ReadLine would wait the full 30 seconds.
  close(pair[1]);
  // Closes the parent's end on every way out from here. It points into `pair`, which is declared
  // earlier and so outlives it.
  std::unique_ptr<int, void (*)(int*)> guard(&pair[0], [](int* fd) { close(*fd); });

  // The start arguments: their count on a line, then each ending in NUL.
  std::string message = std::to_string(num_args) + "\n";
  // The arguments "a" and "" give "2", a newline, then "a" NUL NUL. Null pointers are sent as
  // empty strings, which keeps the count correct.
  for (DWORD i = 0; i < num_args; ++i) {
    message += args != nullptr && args[i] != nullptr ? args[i] : "";
    message += '\0';
  }
  SendAll(pair[0], message);  // a process that already ended shows below
  std::string answer;
  if (!ReadLine(pair[0], kStartTimeoutMs, &answer)) {
    pollfd p{pair[0], POLLIN, 0};
    // ReadLine fails alike for a time-out and an ended stream. A poll without waiting separates
    // them: a closed socket is ready at once, a silent one is not.
    bool ended = poll(&p, 1, 0) > 0;
    return Fail(ended ? ERROR_SERVICE_START_FAILED : ERROR_SERVICE_REQUEST_TIMEOUT);
  }
  if (answer == "connected") return true;
  if (answer.rfind("error ", 0) == 0) {
    // Skips the six characters of "error ", so "error 5" makes 5 the last error. A code that is
    // zero or not a number becomes the general start failure, since a failure must not carry
    // ERROR_SUCCESS.
    DWORD code = static_cast<DWORD>(std::strtoul(answer.c_str() + 6, nullptr, 10));
    return Fail(code == 0 ? ERROR_SERVICE_START_FAILED : code);
  }
  return Fail(ERROR_SERVICE_START_FAILED);
}

bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  ScHandleData* s = CheckHandle(service, ScHandleData::Kind::kService);
  if (s == nullptr) return false;
  DWORD needed = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: needed = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: needed = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: needed = SERVICE_INTERROGATE; break;
    default:
      // Codes 128 to 255 are left to the service's own use; every other code not listed above is
      // refused.
      if (control < 128 || control > 255) return Fail(ERROR_INVALID_PARAMETER);
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  if ((s->access & needed) == 0) return Fail(ERROR_ACCESS_DENIED);
  SERVICE_STATUS current = ProbeStatus(s->root, s->name);
  // Filled in before the check, so the caller learns the state even when the call fails because
  // the service is stopped.
  if (status != nullptr) *status = current;
  if (!IsRunning(current)) return Fail(ERROR_SERVICE_NOT_ACTIVE);

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ERROR_IO_FAILURE);
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { close(*f); });
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = SocketPath(s->root, s->name);
  // The path needs its ending NUL inside sun_path, so a path that fills the array exactly is
  // refused too.
  if (path.size() >= sizeof addr.sun_path) return Fail(ERROR_INVALID_NAME);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The lock shows that the process lives, but it may not be listening yet or any more; that is
  // reported as a state in which it takes no controls.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  if (!SendAll(fd, "C " + std::to_string(control) + "\n")) return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  std::string answer;
  if (!ReadLine(fd, kControlTimeoutMs, &answer)) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  // "R <code> <status record>" or "DENIED".
  if (answer == "DENIED") return Fail(ERROR_ACCESS_DENIED);
  unsigned code = 0;
  int used = 0;
  // %n adds nothing to the count sscanf returns, so 1 means success. For "R 0 S 16 ..." `used`
  // becomes 4, the position of the "S" that begins the record.
  if (std::sscanf(answer.c_str(), "R %u %n", &code, &used) != 1) return Fail(ERROR_IO_FAILURE);
  SERVICE_STATUS reported;
  std::string record = answer.substr(static_cast<size_t>(used));
  // ReadLine removed the newline that DecodeStatus requires as the last byte, so the record is
  // padded to its fixed size again and the newline put back.
  record.resize(kStatusRecordSize - 1, ' ');
  // The service's own status replaces the probed one even when its code reports an error; a record
  // that cannot be decoded leaves the probed status in place.
  if (DecodeStatus(record + "\n", &reported, nullptr) && status != nullptr) *status = reported;
  if (code != ERROR_SUCCESS) return Fail(code);
  return true;
}

// Nothing is cached: each call probes the lock file anew, so a crashed process shows as stopped at
// the next query.
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  ScHandleData* s = CheckHandle(service, ScHandleData::Kind::kService);
  if (s == nullptr) return false;
  if ((s->access & SERVICE_QUERY_STATUS) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *status = ProbeStatus(s->root, s->name);
  return true;
}

bool QueryServiceProcessId(SC_HANDLE service, DWORD* process_id) {
  ScHandleData* s = CheckHandle(service, ScHandleData::Kind::kService);
  if (s == nullptr) return false;
  if ((s->access & SERVICE_QUERY_STATUS) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (process_id == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The id is the one result kept. It is 0 when the service is stopped or has published no
  // readable record, and the call still returns true.
  ProbeStatus(s->root, s->name, process_id);
  return true;
}

bool QueryServiceConfigA(SC_HANDLE service, ScServiceConfig* config) {
  ScHandleData* s = CheckHandle(service, ScHandleData::Kind::kService);
  if (s == nullptr) return false;
  if ((s->access & SERVICE_QUERY_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (config == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Reads the file again, so this fails with ERROR_SERVICE_DOES_NOT_EXIST once the entry is
  // deleted, although the handle is still open.
  return ReadConfig(s->root, s->name, config);
}

bool EnumServicesA(SC_HANDLE manager, std::vector<std::string>* names) {
  ScHandleData* m = CheckHandle(manager, ScHandleData::Kind::kManager);
  if (m == nullptr) return false;
  if ((m->access & SC_MANAGER_ENUMERATE_SERVICE) == 0) return Fail(ERROR_ACCESS_DENIED);
  // `names` must not be null. Old contents are dropped here, so the list is empty if the folder
  // cannot be opened.
  names->clear();
  DIR* dir = opendir(ServicesDir(m->root).c_str());
  if (dir == nullptr) return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_IO_FAILURE);
  while (dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    // "web.svc" has 7 characters and yields "web"; a file named just ".svc" would leave no name.
    // The dot test skips the temporary files of CreateServiceA.
    if (file.size() > 4 && file[0] != '.' && file.compare(file.size() - 4, 4, ".svc") == 0) {
      names->push_back(file.substr(0, file.size() - 4));
    }
  }
  closedir(dir);
  // readdir returns entries in no fixed order, so sorting makes the result repeatable.
  std::sort(names->begin(), names->end());
  return true;
}

// Needs no handle, so a process can log without opening the manager first.
bool ReportEventA(TEventType type, const std::string& source, const std::string& text) {
  std::string root = ScmRoot();
  MakeFolders(root);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[96];
  // tm counts years from 1900 and months from 0. The nanoseconds are cut to milliseconds: 42000000
  // becomes "042".
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000);
  const char* kind = type == TEventType::Error ? "Error" : type == TEventType::Warning ? "Warning" : "Information";
  std::string line = std::string(stamp) + "\t" + kind + "\t" + source + "\t" + text;
  // Line breaks in source or text become blanks, so that one event stays one line. Tabs are kept;
  // the text comes last, so tabs in it do not shift the fields before it.
  std::replace(line.begin() + static_cast<long>(std::strlen(stamp)), line.end(), '\r', ' ');
  std::replace(line.begin() + static_cast<long>(std::strlen(stamp)), line.end(), '\n', ' ');
  line += '\n';
  int fd = open((EventLogDir(root) + "/Application.log").c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_IO_FAILURE);
  // The line goes out in one write on a descriptor opened with O_APPEND, which places it at the
  // current end of the file even when several processes log. A partial write counts as a failure.
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return ok ? true : Fail(ERROR_IO_FAILURE);
}
