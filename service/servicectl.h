// servicectl: one opened connection to one service through the service
// manager, and the requests the program's command line sends over it.
//
// No routine logs, shows or raises anything of its own: a failure shows only
// in a handle that stays null or in a false result (GetLastError() holds the
// code). The record belongs to its one caller.
#ifndef VELTRIN_SERVICE_SERVICECTL_H_
#define VELTRIN_SERVICE_SERVICECTL_H_

#include <string>
#include <vector>

#include "platform/scm/scm.h"

struct TServiceCtl {
  SC_HANDLE SCManagerHandle = nullptr;  // null while the manager is not open
  SC_HANDLE ServiceHandle = nullptr;    // null while the service is not open
  SERVICE_STATUS ServiceStatus;         // filled by every control request
};

// Null for an empty Text (also when it begins with NUL), else its characters.
const char* StrOrNil(const std::string& Text);

// A new record (never null, owned by the caller until CloseServiceCtl) with
// the manager opened with DesiredAccess, or a null handle when that failed.
TServiceCtl* OpenServiceManager(const std::string& MachineName, const std::string& DatabaseName,
                                DWORD DesiredAccess);
// OpenServiceManager with SC_MANAGER_ALL_ACCESS, then, when the manager is
// open, the service ServiceName with DesiredAccess. Never null.
TServiceCtl* OpenServiceCtl(const std::string& MachineName, const std::string& DatabaseName,
                            const std::string& ServiceName, DWORD DesiredAccess);
// Closes the service, then the manager (whichever is open), and frees Ctl.
void CloseServiceCtl(TServiceCtl* Ctl);

// Start the service with Args / send stop (1), pause (2), continue (3).
// True exactly when the service manager took the request.
bool StartServiceCtl(TServiceCtl* Ctl, const std::vector<const char*>& Args);
bool StopServiceCtl(TServiceCtl* Ctl);
bool PauseServiceCtl(TServiceCtl* Ctl);
bool ContinueServiceCtl(TServiceCtl* Ctl);

#endif  // VELTRIN_SERVICE_SERVICECTL_H_
