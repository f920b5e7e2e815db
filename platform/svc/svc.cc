/*
 * Runs the services of one process, or registers and removes them, as the command-line switches
 * tell. In service mode the calling thread runs the event loop while a second thread connects to
 * the service manager. ServiceMain finds a service by name and enters its Main, which starts it
 * and then works through queued control requests until a stop or shutdown ends it. Controller
 * fills that queue after reporting a pending state, and Main reports the outcome. Both share the
 * state, check point and queue under the service's mutex.
 */
#include "platform/svc/svc.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/string_list.h"

namespace {

std::mutex sink_mutex;
// Allocated once and not freed, so a message shown while static objects are being destroyed still
// finds it.
std::function<void(TMsgDlgType, const std::string&)>& MessageSink() {  // Guarded by sink_mutex
  static auto* sink = new std::function<void(TMsgDlgType, const std::string&)>;
  return *sink;
}

// The application whose services run in this process.
std::atomic<TServiceApplication*> running_application{nullptr};

DWORD StateCode(TCurrentStatus status) {
  switch (status) {
    case TCurrentStatus::csStopped: return SERVICE_STOPPED;
    case TCurrentStatus::csStartPending: return SERVICE_START_PENDING;
    case TCurrentStatus::csStopPending: return SERVICE_STOP_PENDING;
    case TCurrentStatus::csRunning: return SERVICE_RUNNING;
    case TCurrentStatus::csContinuePending: return SERVICE_CONTINUE_PENDING;
    case TCurrentStatus::csPausePending: return SERVICE_PAUSE_PENDING;
    case TCurrentStatus::csPaused: return SERVICE_PAUSED;
  }
  return SERVICE_STOPPED;
}

bool IsPending(TCurrentStatus status) {
  return status == TCurrentStatus::csStartPending || status == TCurrentStatus::csStopPending ||
         status == TCurrentStatus::csContinuePending || status == TCurrentStatus::csPausePending;
}

std::string ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception.";
  }
}

}  // namespace

void ShowMessageBox(TMsgDlgType type, const std::string& text) {
  std::function<void(TMsgDlgType, const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    // The copy lets the sink run without the lock, so it may itself show a message or replace the
    // sink.
    sink = MessageSink();
  }
  if (sink) {
    sink(type, text);
    return;
  }
  FILE* out = type == TMsgDlgType::mtError ? stderr : stdout;
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

void SetMessageSink(std::function<void(TMsgDlgType, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  MessageSink() = std::move(sink);
}

std::string SysErrorMessage(DWORD code) {
  return "System error " + std::to_string(code) + ": " + ScmErrorText(code);
}

// --- TService ---

TService::TService(TServiceApplication* owner, const std::string& name)
    : Name(name), DisplayName(name), owner_(owner) {}

TService::~TService() = default;

TCurrentStatus TService::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void TService::LogMessage(const std::string& Message, TEventType EventType) {
  ReportEventA(EventType, Name, Message);
}

void TService::SetStatus(TCurrentStatus status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    // Successive pending reports count up and a settled state clears the count: from 0, start
    // pending reports 1 and running reports 0 again.
    check_point_ = IsPending(status) ? check_point_ + 1 : 0;
  }
  ReportStatus();
}

void TService::ReportStatus() {
  if (status_handle_ == nullptr) return;
  SERVICE_STATUS status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = StateCode(status_);
    // Shutdown notifications are taken in any case.
    status.dwControlsAccepted = SERVICE_ACCEPT_SHUTDOWN;
    if (AllowStop) status.dwControlsAccepted |= SERVICE_ACCEPT_STOP;
    if (AllowPause) status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    status.dwCheckPoint = check_point_;
    status.dwWaitHint = IsPending(status_) ? WaitHint : 0;
  }
  SetServiceStatus(status_handle_, &status);
}

void TService::Controller(DWORD CtrlCode) {
  TCurrentStatus pending;
  switch (CtrlCode) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: pending = TCurrentStatus::csStopPending; break;
    case SERVICE_CONTROL_PAUSE: pending = TCurrentStatus::csPausePending; break;
    case SERVICE_CONTROL_CONTINUE: pending = TCurrentStatus::csContinuePending; break;
    case SERVICE_CONTROL_INTERROGATE:
      ReportStatus();
      return;
    default:
      // Taking the present state as the pending one leaves the status alone; the request is still
      // queued, and Main passes over it.
      pending = Status();
  }
  TCurrentStatus earlier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    earlier = status_;
  }
  // Reported before the request is queued. The other way round, Main could finish the request and
  // then have its final state overwritten by the pending one. SetStatus also locks mutex_, so it
  // must come before the lock below.
  if (pending != earlier) SetStatus(pending);
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(Request{CtrlCode, earlier});
  requests_changed_.notify_all();
}

// Success is the default: a handler that leaves the flag alone, or an event with no handler set,
// counts as agreement. An exception is logged and counts as a refusal, so it does not escape from
// the service's thread.
bool TService::RunHandler(const char* what, const std::function<void(bool&)>& handler) {
  bool result = true;
  try {
    handler(result);
  } catch (...) {
    LogMessage(std::string("Service failed on ") + what + ": " + ExceptionMessage(std::current_exception()));
    result = false;
  }
  return result;
}

void TService::Main(DWORD argc, char** argv) {
  // argv[0] is the service's own name and is dropped; with argc 0 the range is empty.
  Params.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  status_handle_ = RegisterServiceCtrlHandlerA(Name.c_str(), GetServiceController());
  SetStatus(TCurrentStatus::csStartPending);
  bool started = RunHandler("start", [this](bool& Started) {
    if (OnStart) OnStart(this, Started);
  });
  // A refused start ends here, before the request loop, and OnStop is not called.
  if (!started) {
    SetStatus(TCurrentStatus::csStopped);
    return;
  }
  SetStatus(TCurrentStatus::csRunning);

  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before waiting, so a request queued while OnStart or an earlier
      // handler ran is taken at once.
      requests_changed_.wait(lock, [this] { return !requests_.empty(); });
      request = requests_.front();
      requests_.pop_front();
    }
    switch (request.code) {
      case SERVICE_CONTROL_STOP: {
        bool stopped = RunHandler("stop", [this](bool& Stopped) {
          if (OnStop) OnStop(this, Stopped);
        });
        if (stopped) {
          SetStatus(TCurrentStatus::csStopped);
          return;
        }
        // A refused stop puts back the state noted before stop-pending was reported, csRunning for
        // a running service, and the loop goes on.
        SetStatus(request.earlier);
        break;
      }
      case SERVICE_CONTROL_SHUTDOWN:
        // A system going down saves what a stop saves.
        if (OnShutdown) {
          RunHandler("shutdown", [this](bool&) { OnShutdown(this); });
        } else {
          // The result is ignored here and above: a shutdown ends the service even when the
          // handler refuses or throws.
          RunHandler("stop", [this](bool& Stopped) {
            if (OnStop) OnStop(this, Stopped);
          });
        }
        SetStatus(TCurrentStatus::csStopped);
        return;
      case SERVICE_CONTROL_PAUSE: {
        bool paused = true;
        if (OnPause) paused = RunHandler("pause", [this](bool& Paused) { OnPause(this, Paused); });
        // Without an OnPause handler the pause is granted; a refusal or an exception returns to
        // the state before the request.
        SetStatus(paused ? TCurrentStatus::csPaused : request.earlier);
        break;
      }
      case SERVICE_CONTROL_CONTINUE: {
        bool continued = true;
        if (OnContinue) continued = RunHandler("continue", [this](bool& Continued) { OnContinue(this, Continued); });
        SetStatus(continued ? TCurrentStatus::csRunning : request.earlier);
        break;
      }
      default:
        break;
    }
  }
}

// --- TServiceApplication ---

TServiceApplication::TServiceApplication(std::vector<std::string> args, std::string exe_name, TEventLoop* loop)
    : args_(std::move(args)), exe_name_(std::move(exe_name)) {
  if (loop == nullptr) {
    own_loop_ = std::make_unique<TEventLoop>();
    loop = own_loop_.get();
  }
  loop_ = loop;
}

TServiceApplication::~TServiceApplication() {
  // The application's own loop is still alive here, so a service's destructor can still reach it.
  services_.clear();
  TServiceApplication* self = this;
  // Clears the pointer only if it still names this object. A failed exchange writes the current
  // value into its first argument, hence the local variable.
  running_application.compare_exchange_strong(self, nullptr);
}

void TServiceApplication::Initialize() {
  // The handler captures this object, so the loop must not run after the application is gone.
  loop_->OnException = [this](const std::string& message) {
    ReportEventA(TEventType::Error, Title(), message);
  };
}

std::string TServiceApplication::Title() const {
  size_t slash = exe_name_.rfind('/');
  return slash == std::string::npos ? exe_name_ : exe_name_.substr(slash + 1);
}

bool TServiceApplication::FindSwitch(const std::string& word) const {
  for (const std::string& arg : args_) {
    // One leading '/' or '-' is dropped and the rest must match as a whole: "-install" and
    // "/Install" match "INSTALL", while "--install" and a lone "-" do not.
    if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && SameText(arg.substr(1), word)) return true;
  }
  return false;
}

void TServiceApplication::Run() {
  if (FindSwitch("INSTALL")) {
    RegisterServices(true, FindSwitch("SILENT"));
  } else if (FindSwitch("UNINSTALL")) {
    RegisterServices(false, FindSwitch("SILENT"));
  } else {
    RunServices();
  }
}

void TServiceApplication::RegisterServices(bool install, bool silent) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) throw EOSError(GetLastError());
  bool success = true;
  for (const auto& service : services_) {
    SC_HANDLE handle = nullptr;
    bool done;
    if (install) {
      DWORD type = SERVICE_WIN32_OWN_PROCESS | (service->Interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
      handle = CreateServiceA(manager, service->Name.c_str(), service->DisplayName.c_str(), SERVICE_ALL_ACCESS,
                              type, static_cast<DWORD>(service->StartType),
                              static_cast<DWORD>(service->ErrorSeverity), ("\"" + exe_name_ + "\"").c_str(),
                              service->ServiceStartName.c_str());
      done = handle != nullptr;
    } else {
      handle = OpenServiceA(manager, service->Name.c_str(), SERVICE_ALL_ACCESS);
      done = handle != nullptr && DeleteService(handle);
    }
    // Read before CloseServiceHandle, which may change the thread's last error.
    DWORD error = GetLastError();
    if (handle != nullptr) CloseServiceHandle(handle);
    if (!done) {
      // The loop goes on with the other services. The error is shown even when silent is set,
      // which holds back just the success message.
      success = false;
      ShowMessageBox(TMsgDlgType::mtError, "Service \"" + service->DisplayName + "\" failed to " +
                                               (install ? "install" : "uninstall") + " with error: \"" +
                                               SysErrorMessage(error) + "\"");
    }
  }
  CloseServiceHandle(manager);
  if (success && !silent) {
    ShowMessageBox(TMsgDlgType::mtInformation,
                   install ? "Service installed successfully" : "Service uninstalled successfully");
  }
}

void TServiceApplication::ServiceMain(DWORD argc, char** argv) {
  TServiceApplication* application = running_application.load();
  if (application == nullptr || argc == 0) return;
  for (const auto& service : application->services_) {
    // The first argument carries the service's name and must match in letter case too; Main
    // returns when the service has ended.
    if (service->Name == argv[0]) {
      service->Main(argc, argv);
      return;
    }
  }
}

void TServiceApplication::RunServices() {
  // Every thread started from here on inherits the blocked signals, so the
  // dispatcher alone receives SIGTERM and SIGINT (as the shutdown control).
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);

  // Must precede the dispatcher thread, because the static ServiceMain reaches the services
  // through this pointer.
  running_application.store(this);
  std::vector<SERVICE_TABLE_ENTRYA> table;
  // The table points into the services' Name strings, so the names and the list must stay
  // unchanged until the dispatcher has returned.
  for (const auto& service : services_) table.push_back({service->Name.c_str(), &ServiceMain});
  table.push_back({nullptr, nullptr});

  bool connected = false;
  DWORD error = ERROR_SUCCESS;
  std::thread dispatcher([&] {
    connected = StartServiceCtrlDispatcherA(table.data());
    error = GetLastError();
    // Reached after a failed connection as well as after a normal end, so Run() below is not left
    // waiting.
    loop_->Terminate();
  });
  loop_->Run();
  // The dispatcher writes connected and error on its own thread; the join makes them safe to read
  // here without a lock.
  dispatcher.join();
  if (!connected) {
    ReportEventA(TEventType::Error, Title(),
                 "The service process could not connect to the service manager: " + SysErrorMessage(error));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
