// veltrin: the web address-book service, and the tool that controls,
// installs and removes it.
#include <malloc.h>
#include <signal.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/svc/svc.h"
#include "service/veltrin_entry.h"
#include "xmldoc/quickdom.h"

int main(int argc, char** argv) {
  // A write over the file-size limit then fails with EFBIG, which the save
  // reports, instead of ending the process in the middle of a save.
  signal(SIGXFSZ, SIG_IGN);
  // Each connection runs on a thread of its own, and by default the C
  // library gives busy threads malloc arenas of their own, up to eight per
  // processor, each keeping the memory that it once held after its threads
  // have ended: a burst of connections then leaves the process several times
  // its size for good. Request work runs one at a time under the document
  // lock anyway, so two arenas serve as well.
  mallopt(M_ARENA_MAX, 2);
  // The XML libraries are set up before any thread starts.
  QuickDomInitialize();
  TServiceApplication application(std::vector<std::string>(argv + 1, argv + argc), ProgramFileName());
  try {
    return VeltrinMain(application);
  } catch (const std::exception& e) {
    // Last-chance handling: what the framework let through.
    ShowMessageBox(TMsgDlgType::mtError, e.what());
  } catch (...) {
    ShowMessageBox(TMsgDlgType::mtError, "Unknown exception.");
  }
  return 1;
}
