// The service framework: a service application that registers, removes or
// runs its service modules, and the service module base class.
//
// Roads of TServiceApplication::Run():
//  - "INSTALL" (looked for first) or "UNINSTALL" on the command line, each as
//    an argument "/" or "-" followed by the word in any letter case: every
//    module is registered with (removed from) the service manager; the result
//    is shown unless "SILENT" is given in the same form; a failure of a module
//    is always shown. The manager not opening raises EOSError.
//  - otherwise the process connects to the service manager as a service
//    process: a dispatcher thread serves the manager, each module's service
//    thread runs its start handler and then its control requests, and the
//    calling (main) thread runs the event loop, where the modules' timers
//    raise their events. Run returns when the services have stopped, or at
//    once (after writing an error event) when the process was not started by
//    the service manager.
//
// Service requests as a module takes them:
//   start      start pending; OnStart (Started is True on entry); running when
//              Started stays True, else stopped
//   stop       stop pending; OnStop (Stopped is True on entry); stopped when
//              Stopped stays True, else the earlier state again
//   pause      paused (OnPause may refuse); requests of the module go on
//   continue   running (OnContinue may refuse)
//   shutdown   stop pending; OnShutdown, or OnStop when that is not assigned,
//              so that a system going down saves what a stop saves; then
//              stopped whatever the handler did
//   interrogate, other codes: nothing changes
// An exception that leaves a start or stop handler is written to the event
// log as "Service failed on start: <message>" (or "stop") under the module's
// name.
//
// Message boxes are console lines: information on stdout, errors on stderr.
#ifndef VELTRIN_PLATFORM_SVC_SVC_H_
#define VELTRIN_PLATFORM_SVC_SVC_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scm/scm.h"
#include "platform/svc/event_loop.h"

// --- Message boxes ---

enum class TMsgDlgType { mtInformation, mtError };
// Shows one message: a line on stdout (information) or stderr (error), or
// hands it to the sink set by SetMessageSink. Nothing waits.
void ShowMessageBox(TMsgDlgType type, const std::string& text);
// Replaces the console by `sink` (an empty function restores the console).
void SetMessageSink(std::function<void(TMsgDlgType, const std::string&)> sink);

// --- Errors ---

// "System error <code>: <the layer's text for it>"
std::string SysErrorMessage(DWORD code);

// A failed system call, raised where the failure passes through to the
// program's last-chance handling.
class EOSError : public std::runtime_error {
 public:
  explicit EOSError(DWORD code) : std::runtime_error(SysErrorMessage(code)), ErrorCode(code) {}
  DWORD ErrorCode;
};

// --- The service module ---

enum class TServiceType { stWin32, stDevice, stFileSystem };
enum class TStartType { stBoot, stSystem, stAuto, stManual, stDisabled };
enum class TErrorSeverity { esIgnore, esNormal, esSevere, esCritical };
enum class TCurrentStatus {
  csStopped,
  csStartPending,
  csStopPending,
  csRunning,
  csContinuePending,
  csPausePending,
  csPaused
};

using TServiceController = void (*)(DWORD CtrlCode);

class TService;
class TServiceApplication;
using TStartEvent = std::function<void(TService* Sender, bool& Started)>;
using TStopEvent = std::function<void(TService* Sender, bool& Stopped)>;
using TPauseEvent = std::function<void(TService* Sender, bool& Paused)>;
using TContinueEvent = std::function<void(TService* Sender, bool& Continued)>;
using TServiceEvent = std::function<void(TService* Sender)>;

class TService : public TObject {
 public:
  // `owner` outlives the module; its event loop carries the module's timers.
  TService(TServiceApplication* owner, const std::string& name);
  ~TService() override;
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Settings, read when the service is registered and while it runs.
  std::string Name;
  std::string DisplayName;
  TServiceType ServiceType = TServiceType::stWin32;
  TStartType StartType = TStartType::stAuto;
  TErrorSeverity ErrorSeverity = TErrorSeverity::esNormal;
  bool Interactive = false;
  bool AllowStop = true;
  bool AllowPause = true;
  DWORD WaitHint = 5000;
  std::string Dependencies;
  std::string LoadGroup;
  std::string ServiceStartName;
  std::string Password;

  // Handlers; each runs on the service thread.
  TStartEvent OnStart;
  TStopEvent OnStop;
  TPauseEvent OnPause;
  TContinueEvent OnContinue;
  TServiceEvent OnShutdown;

  // The control callback that the service manager calls on the dispatcher
  // thread; it must pass the code to Controller() of this module.
  virtual TServiceController GetServiceController() = 0;

  // Takes a control code on the dispatcher thread: shows the pending state
  // at once and hands the code to the service thread.
  void Controller(DWORD CtrlCode);
  TCurrentStatus Status() const;
  // Writes one event under the module's name.
  void LogMessage(const std::string& Message, TEventType EventType = TEventType::Error);

  TServiceApplication* Owner() const { return owner_; }
  // The start arguments of the running service (set before OnStart).
  std::vector<std::string> Params;

  // The service thread: registers the control callback, runs the start
  // handler and then the control requests until the service stops. Called by
  // the framework.
  void Main(DWORD argc, char** argv);

 private:
  struct Request {
    DWORD code;
    TCurrentStatus earlier;
  };
  void SetStatus(TCurrentStatus status);
  void ReportStatus();
  // Runs a start or stop handler; an exception becomes an event-log entry
  // and a False result.
  bool RunHandler(const char* what, const std::function<void(bool&)>& handler);

  TServiceApplication* owner_;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable requests_changed_;
  TCurrentStatus status_ = TCurrentStatus::csStopped;  // Guarded by mutex_
  DWORD check_point_ = 0;                              // Guarded by mutex_
  std::deque<Request> requests_;                       // Guarded by mutex_
};

// --- The service application ---

class TServiceApplication : public TObject {
 public:
  // `args`: the command line without the program's path; `exe_name`: the full
  // path of the program file, registered as the service's command line.
  // `loop`: the main thread's event loop, or null for one of its own.
  TServiceApplication(std::vector<std::string> args, std::string exe_name, TEventLoop* loop = nullptr);
  ~TServiceApplication() override;
  TServiceApplication(const TServiceApplication&) = delete;
  TServiceApplication& operator=(const TServiceApplication&) = delete;

  // Prepares the application; it never shows a window.
  void Initialize();
  // Creates a module of class T owned by the application and stores it in
  // *reference. When the constructor throws, *reference stays as it was and
  // the exception passes on.
  template <class T>
  void CreateForm(T** reference) {
    auto module = std::make_unique<T>(this);
    *reference = module.get();
    services_.push_back(std::move(module));
  }
  // Registers or removes the modules, or runs them as the service process.
  void Run();

  TEventLoop* EventLoop() const { return loop_; }
  const std::vector<std::string>& Args() const { return args_; }
  const std::string& ExeName() const { return exe_name_; }
  // The program file's name without its folder: the event source of the
  // application's own events.
  std::string Title() const;

 private:
  // True when an argument is "/" or "-" followed by `word` in any letter case.
  bool FindSwitch(const std::string& word) const;
  void RegisterServices(bool install, bool silent);
  void RunServices();
  static void ServiceMain(DWORD argc, char** argv);

  std::vector<std::string> args_;
  std::string exe_name_;
  std::unique_ptr<TEventLoop> own_loop_;
  TEventLoop* loop_;
  // Declared after the loop, so the modules and their timers go first.
  std::vector<std::unique_ptr<TService>> services_;
};

#endif  // VELTRIN_PLATFORM_SVC_SVC_H_
