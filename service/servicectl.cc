/*
 * Keeps both handles of a service connection in one heap record: the open routines fill it, the
 * request routines send through its service handle, and CloseServiceCtl ends it. A failed open
 * still returns a record, so a caller has to look at the handles before sending a request.
 */
#include "service/servicectl.h"

const char* StrOrNil(const std::string& Text) {
  if (Text.empty() || Text[0] == '\0') return nullptr;
  return Text.c_str();
}

TServiceCtl* OpenServiceManager(const std::string& MachineName, const std::string& DatabaseName,
                                DWORD DesiredAccess) {
  auto* ctl = new TServiceCtl;
  // In the Win32 interface a null machine name means the local computer and a null database name
  // the default database, which is how empty strings end up there.
  ctl->SCManagerHandle = OpenSCManagerA(StrOrNil(MachineName), StrOrNil(DatabaseName), DesiredAccess);
  return ctl;
}

TServiceCtl* OpenServiceCtl(const std::string& MachineName, const std::string& DatabaseName,
                            const std::string& ServiceName, DWORD DesiredAccess) {
  // DesiredAccess governs the service handle alone; an account that may not open the manager with
  // full access fails here, however little it asks of the service.
  TServiceCtl* ctl = OpenServiceManager(MachineName, DatabaseName, SC_MANAGER_ALL_ACCESS);
  // Without a manager no further call is made, so GetLastError() still tells why the manager did
  // not open.
  if (ctl->SCManagerHandle != nullptr) {
    ctl->ServiceHandle = OpenServiceA(ctl->SCManagerHandle, ServiceName.c_str(), DesiredAccess);
  }
  return ctl;
}

void CloseServiceCtl(TServiceCtl* Ctl) {
  if (Ctl == nullptr) return;
  if (Ctl->ServiceHandle != nullptr) CloseServiceHandle(Ctl->ServiceHandle);
  if (Ctl->SCManagerHandle != nullptr) CloseServiceHandle(Ctl->SCManagerHandle);
  delete Ctl;
}

bool StartServiceCtl(TServiceCtl* Ctl, const std::vector<const char*>& Args) {
  // An empty list passes the count 0 and is not read.
  return StartServiceA(Ctl->ServiceHandle, static_cast<DWORD>(Args.size()),
                       Args.empty() ? nullptr : const_cast<const char**>(Args.data()));
}

bool StopServiceCtl(TServiceCtl* Ctl) {
  return ControlService(Ctl->ServiceHandle, SERVICE_CONTROL_STOP, &Ctl->ServiceStatus);
}

bool PauseServiceCtl(TServiceCtl* Ctl) {
  return ControlService(Ctl->ServiceHandle, SERVICE_CONTROL_PAUSE, &Ctl->ServiceStatus);
}

bool ContinueServiceCtl(TServiceCtl* Ctl) {
  return ControlService(Ctl->ServiceHandle, SERVICE_CONTROL_CONTINUE, &Ctl->ServiceStatus);
}
