// The service manager layer: the machine's registry of services, their
// start and control, and the system event log.
//
// There is no daemon. All state lives under one root folder, /var/lib/scm by
// default, moved by the environment variable SCM_ROOT:
//   services/<Name>.svc       the registry entry, key=value lines
//   run/<Name>.lock           held with flock by the running service process,
//                             so a service that crashed reads as stopped
//   run/<Name>.sock           the control socket (mode 0600; the peer must be
//                             root or the socket's own user)
//   eventlog/Application.log  the event log, one line per event
//
// The calls follow the shape of the classic service-manager API: handles that
// are null on failure, Boolean results, and an error code per thread read with
// GetLastError(). ScmErrorText() gives the text of a code. Nothing here prints
// or throws (except std::bad_alloc).
//
// A service process is one that StartServiceA() started: it connects with
// StartServiceCtrlDispatcherA(), which serves the control socket until the
// service reports SERVICE_STOPPED. SIGTERM and SIGINT to a connected service
// process count as the shutdown control; the caller must block both signals on
// the main thread before it starts any thread, so that the dispatcher receives
// them (see StartServiceCtrlDispatcherA).
//
// Thread safety: every call may be made from any thread; one handle may be
// used by several threads at once, but must not be closed while in use.
#ifndef VELTRIN_PLATFORM_SCM_SCM_H_
#define VELTRIN_PLATFORM_SCM_SCM_H_

#include <cstdint>
#include <string>
#include <vector>

using DWORD = std::uint32_t;

// An open manager or service handle; nullptr when an open failed.
struct ScHandleData;
using SC_HANDLE = ScHandleData*;

// Access rights on the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Access rights on a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE = 0x00010000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Control codes.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Service states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls a service accepts.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Registration values.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// Error codes of the layer (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_START_FAILED = 1079;  // the process ended before it connected
constexpr DWORD ERROR_IO_FAILURE = 1117;            // a file or socket of the layer failed

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// One registry entry.
struct ScServiceConfig {
  std::string ServiceName;
  std::string DisplayName;
  std::string BinaryPathName;  // the command line: the program's path in double quotes
  DWORD ServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD StartType = SERVICE_DEMAND_START;
  DWORD ErrorControl = SERVICE_ERROR_NORMAL;
  std::string ServiceStartName;  // the account; "LocalSystem" when none was given
};

// The error code of the last failed call on this thread.
DWORD GetLastError();
void SetLastError(DWORD code);
// The layer's text for an error code, without a line break, such as
// "The service does not exist."; "Unknown error." for other codes.
std::string ScmErrorText(DWORD code);
// The root folder: SCM_ROOT when set and not empty, else /var/lib/scm.
std::string ScmRoot();

// --- The controlling side ---

// Opens the manager. The machine must be null or empty (only the local machine
// exists) and so must the database (only the active one). Rights beyond
// connect, enumerate and query need write access to services/ and run/ (the
// folders are created when missing and possible); otherwise the call fails
// with ERROR_ACCESS_DENIED.
SC_HANDLE OpenSCManagerA(const char* machine_name, const char* database_name, DWORD desired_access);
// Opens a registered service. ERROR_SERVICE_DOES_NOT_EXIST when it is not
// registered, ERROR_INVALID_NAME for an empty name or one with "/".
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* service_name, DWORD desired_access);
// Registers a service (refused with ERROR_SERVICE_EXISTS when it exists) and
// returns a handle to it. The manager needs SC_MANAGER_CREATE_SERVICE.
// `account` null or empty registers the local system account.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* service_name, const char* display_name,
                         DWORD desired_access, DWORD service_type, DWORD start_type,
                         DWORD error_control, const char* binary_path_name, const char* account);
// Removes the registry entry. A running service process keeps running.
bool DeleteService(SC_HANDLE service);
// Closes a handle; false with ERROR_INVALID_HANDLE for one that is not open.
bool CloseServiceHandle(SC_HANDLE handle);

// Starts the registered command line as a detached process (own session,
// standard streams on /dev/null, working folder "/") and waits at most 30 s
// until it has connected. The arguments reach the service's main routine.
bool StartServiceA(SC_HANDLE service, DWORD num_args, const char** args);
// Sends a control code and fills `status` with the service's status after it.
// A stopped service fills SERVICE_STOPPED and fails with
// ERROR_SERVICE_NOT_ACTIVE.
bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// The current status; a service without a running process is stopped.
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// The process id of the running service; 0 when it is stopped.
bool QueryServiceProcessId(SC_HANDLE service, DWORD* process_id);
bool QueryServiceConfigA(SC_HANDLE service, ScServiceConfig* config);
// Names of every registered service, sorted. The manager needs
// SC_MANAGER_ENUMERATE_SERVICE.
bool EnumServicesA(SC_HANDLE manager, std::vector<std::string>* names);

// --- The event log ---

enum class TEventType { Error, Warning, Information };
// Appends one line "YYYY-MM-DD hh:mm:ss.zzz<TAB>type<TAB>source<TAB>text" (local
// time; line breaks in the text become blanks) to eventlog/Application.log.
bool ReportEventA(TEventType type, const std::string& source, const std::string& text);

// --- The service side ---

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;  // null in the entry that ends the table
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
struct ScStatusData;
using SERVICE_STATUS_HANDLE = ScStatusData*;

// Connects the process as the service that StartServiceA() started, runs that
// service's main routine on a thread of its own (argv[0] is the service name,
// then the start arguments) and serves the control socket on the calling
// thread until the service reports SERVICE_STOPPED and its main routine has
// returned. Fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when
// the process was not started by the layer or its service is not in the
// table, and with ERROR_SERVICE_ALREADY_RUNNING when another process holds the
// service's lock. SIGTERM and SIGINT, blocked by the caller, are received here
// and handed to the handler as SERVICE_CONTROL_SHUTDOWN when the service
// accepts it; otherwise they end the process.
bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
// Registers the control handler of the connected service. The handler runs on
// the dispatcher's thread and must return quickly.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* service_name, LPHANDLER_FUNCTION handler);
// Publishes the service's status; the dispatcher checks control codes against
// it and returns it to the controllers.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

#endif  // VELTRIN_PLATFORM_SCM_SCM_H_
