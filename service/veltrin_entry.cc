#include "service/veltrin_entry.h"

#include <unistd.h>

#include "service/vcard_main.h"

namespace {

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
      TServiceCtl* Ctl = Routines.OpenServiceCtl("", "", "VeltrinService", SERVICE_ALL_ACCESS);
      struct Row {
        const char* text;
        std::function<bool(TServiceCtl*)> routine;
        const char* message;
      };
      const Row rows[] = {
          {"/START", [&](TServiceCtl* c) { return Routines.StartServiceCtl(c, {}); }, "Starting service."},
          {"/STOP", Routines.StopServiceCtl, "Stopping service."},
          {"/PAUSE", Routines.PauseServiceCtl, "Service paused."},
          {"/RESUME", Routines.ContinueServiceCtl, "Service resumed."},
      };
      for (const Row& row : rows) {
        if (SwitchText == row.text) {
          row.routine(Ctl);  // the confirmation follows whatever the result
          if (!Silent) ShowMessageBox(TMsgDlgType::mtInformation, row.message);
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
  return 0;
}

std::string ProgramFileName() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}
