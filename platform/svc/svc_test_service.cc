// A service process for the framework's tests. Its start arguments name a
// record file and a mode; it appends a line for each thing that happens:
// "start", "timer on main thread" (or "timer on another thread"), "stop".
// Modes: "normal"; "throw-on-start"; "refuse-start"; "throw-on-first-stop".
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/svc/svc.h"

namespace {

std::thread::id main_thread;

class TTestService;
TTestService* TestService = nullptr;
void TestServiceController(DWORD CtrlCode);

class TTestService : public TService {
 public:
  explicit TTestService(TServiceApplication* owner) : TService(owner, "SvcTestService") {
    DisplayName = "Svc  - Test";
    Timer = std::make_unique<TTimer>(owner->EventLoop());
    Timer->SetEnabled(false);
    Timer->SetInterval(20);
    Timer->OnTimer = [this](TObject*) {
      Timer->SetEnabled(false);
      Record(std::this_thread::get_id() == main_thread ? "timer on main thread" : "timer on another thread");
    };
    OnStart = [this](TService*, bool& Started) {
      Record("start");
      std::string mode = Mode();
      if (mode == "throw-on-start") throw std::runtime_error("cannot start");
      if (mode == "refuse-start") {
        Started = false;
        return;
      }
      Timer->SetEnabled(true);
    };
    OnStop = [this](TService*, bool&) {
      Record("stop");
      if (Mode() == "throw-on-first-stop" && stops_++ == 0) throw std::runtime_error("disk full");
    };
  }
  TServiceController GetServiceController() override { return TestServiceController; }

  std::unique_ptr<TTimer> Timer;

 private:
  std::string Mode() const { return Params.size() > 1 ? Params[1] : "normal"; }
  void Record(const std::string& line) {
    std::ofstream out(Params.empty() ? "/dev/null" : Params[0], std::ios::app);
    out << line << "\n";
  }
  int stops_ = 0;
};

void TestServiceController(DWORD CtrlCode) { TestService->Controller(CtrlCode); }

}  // namespace

int main(int argc, char** argv) {
  main_thread = std::this_thread::get_id();
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : argv[0];
  TServiceApplication application(std::vector<std::string>(argv + 1, argv + argc), exe);
  application.Initialize();
  application.CreateForm(&TestService);
  application.Run();
  return 0;
}
