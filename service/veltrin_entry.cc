#include "service/veltrin_entry.h"

#include <unistd.h>

#include "service/vcard_main.h"

namespace {

const char kServiceName[] = "VeltrinService";

// Upper case of the ASCII letters; every other byte stays.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

int VeltrinMain(TServiceApplication& Application, const TServiceCtlRoutines& Routines) {
  Application.Initialize();
  bool Handled = false;
  bool Silent = false;
  int ExitCode = 0;
  std::string SwitchText;
  const std::vector<std::string>& args = Application.Args();

  if (args.size() == 1 || args.size() == 2) {
    SwitchText = AsciiUpper(args[0]);
    if (args.size() == 2) {
      if (AsciiUpper(args[0]) == "/SILENT") {
        SwitchText = AsciiUpper(args[1]);
        Silent = true;
      }
      if (AsciiUpper(args[1]) == "/SILENT") Silent = true;
    }
    try {
      TServiceCtl* Ctl = Routines.OpenServiceCtl("", "", kServiceName, SERVICE_ALL_ACCESS);
      // Why the service did not open, when it did not: a start then fails
      // for that reason, whatever the call on the empty handle says.
      const DWORD OpenError = Ctl->ServiceHandle == nullptr ? GetLastError() : ERROR_SUCCESS;
      struct Row {
        const char* text;
        std::function<bool(TServiceCtl*)> routine;
        const char* message;
        // A refusal is reported, also when silent, instead of the message.
        bool reports_failure;
      };
      const Row rows[] = {
          {"/START", [&](TServiceCtl* c) { return Routines.StartServiceCtl(c, {}); }, "Starting service.",
           true},
          {"/STOP", Routines.StopServiceCtl, "Stopping service.", false},
          {"/PAUSE", Routines.PauseServiceCtl, "Service paused.", false},
          {"/RESUME", Routines.ContinueServiceCtl, "Service resumed.", false},
      };
      for (const Row& row : rows) {
        if (SwitchText == row.text) {
          if (!row.routine(Ctl) && row.reports_failure) {
            // A start that the service manager refuses (the service is not
            // stopped: running, paused, or still stopping) starts nothing.
            const DWORD error = OpenError != ERROR_SUCCESS ? OpenError : GetLastError();
            ShowMessageBox(TMsgDlgType::mtError, std::string("Service \"") + kServiceName +
                                                     "\" failed to start with error: \"" +
                                                     SysErrorMessage(error) + "\"");
            ExitCode = 1;
          } else if (!Silent) {
            ShowMessageBox(TMsgDlgType::mtInformation, row.message);
          }
          Handled = true;
        }
      }
      Routines.CloseServiceCtl(Ctl);
    } catch (...) {
      // Dropped without a word; Handled keeps its value.
    }
  }

  if (!Handled) {
    Application.CreateForm(&VeltrinService);
    Application.Run();
  }
  return ExitCode;
}

std::string ProgramFileName() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}
