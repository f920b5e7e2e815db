// The program entry of veltrin: service-control switches, or the service
// framework.
//
// With exactly one or two arguments the entry opens the service
// "VeltrinService" (and closes it again, whatever follows) and looks for
// "/START", "/STOP", "/PAUSE" or "/RESUME" in any letter case as argument 1,
// or as argument 2 after "/SILENT"; "/SILENT" as argument 2 also silences.
// A matching switch sends its request and shows its confirmation unless
// silent, and the program ends. The confirmation of "/STOP", "/PAUSE" and
// "/RESUME" follows whether or not the request worked; a start that the
// service manager refuses (the service is not stopped, or not registered) is
// reported as an error with the manager's error, also when silent, and the
// program ends with exit code 1. Every other command line goes to the
// service framework (install, uninstall, or the service process).
#ifndef VELTRIN_SERVICE_VELTRIN_ENTRY_H_
#define VELTRIN_SERVICE_VELTRIN_ENTRY_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/svc/svc.h"
#include "service/servicectl.h"

// The servicectl routines that the entry calls; tests put recorders here.
struct TServiceCtlRoutines {
  std::function<TServiceCtl*(const std::string&, const std::string&, const std::string&, DWORD)>
      OpenServiceCtl = ::OpenServiceCtl;
  std::function<void(TServiceCtl*)> CloseServiceCtl = ::CloseServiceCtl;
  std::function<bool(TServiceCtl*, const std::vector<const char*>&)> StartServiceCtl = ::StartServiceCtl;
  std::function<bool(TServiceCtl*)> StopServiceCtl = ::StopServiceCtl;
  std::function<bool(TServiceCtl*)> PauseServiceCtl = ::PauseServiceCtl;
  std::function<bool(TServiceCtl*)> ContinueServiceCtl = ::ContinueServiceCtl;
};

// Runs the entry with the application's arguments: initialises the
// application, handles the switches, and otherwise creates the module
// (VeltrinService) and runs the application. Failures of the framework pass
// through (EOSError when the service manager does not open for an install).
// Returns the exit code: 1 after a refused start, else 0.
int VeltrinMain(TServiceApplication& Application, const TServiceCtlRoutines& Routines = TServiceCtlRoutines());

// The full path of the running program file.
std::string ProgramFileName();

#endif  // VELTRIN_SERVICE_VELTRIN_ENTRY_H_
