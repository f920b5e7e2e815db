#include "service/vcard_main.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "logging/zor_logger.h"

TDocumentLock DocumentLock;
TVeltrinService* VeltrinService = nullptr;

namespace {

constexpr int kDefaultPort = 9555;
constexpr uint32_t kSaveInterval = 60000;

// False only when no entry of that name exists at all. A link whose target
// is away (a disk not mounted yet), a link loop or a folder that may not be
// searched all count as there: the book is there but cannot be read, and a
// seed loaded in its place would be saved over it.
bool EntryMayExist(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// --- TDocumentLock ---

void TDocumentLock::Create() { alive_.store(true); }

bool TDocumentLock::Acquire() {
  mutex_.lock();
  if (alive_.load()) return true;
  mutex_.unlock();
  return false;
}

void TDocumentLock::Release() { mutex_.unlock(); }

void TDocumentLock::Dispose() { alive_.store(false); }

bool TDocumentLock::Alive() const { return alive_.load(); }

// --- TVeltrinService ---

TVeltrinService::TVeltrinService(TServiceApplication* Owner) : TService(Owner, "VeltrinService") {
  DisplayName = "Veltrin  - Web Based Address Books";
  ServiceType = TServiceType::stWin32;
  StartType = TStartType::stAuto;
  ErrorSeverity = TErrorSeverity::esNormal;
  Interactive = false;
  AllowStop = true;
  AllowPause = true;
  WaitHint = 5000;
  OnStart = [this](TService* Sender, bool& Started) { ServiceStart(Sender, Started); };
  OnStop = [this](TService* Sender, bool& Stopped) { ServiceStop(Sender, Stopped); };

  HTTPServer = std::make_unique<TIdHTTPServer>();
  HTTPServer->DefaultPort = kDefaultPort;
  HTTPServer->OnCommandGet = [this](TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo) {
    HTTPServerCommandGet(RequestInfo, ResponseInfo);
  };
  XSLDom = std::make_unique<TQuickDom>();
  XMLDom = std::make_unique<TQuickDom>();
  UserDom = std::make_unique<TQuickDom>();
  UserDom->SetFileMode(0600);  // password hashes: for the service's account only
  ConfigDom = std::make_unique<TQuickDom>();
  TempDom = std::make_unique<TQuickDom>();
  SaveTimer = std::make_unique<TTimer>(Owner->EventLoop());
  SaveTimer->SetEnabled(false);
  SaveTimer->SetInterval(kSaveInterval);
  SaveTimer->OnTimer = [this](TObject* Sender) { SaveTimerTimer(Sender); };
}

TVeltrinService::~TVeltrinService() {
  // The server goes first, so that no request meets a component being freed.
  HTTPServer.reset();
  SaveTimer.reset();
  if (VeltrinService == this) VeltrinService = nullptr;
}

void TVeltrinService::ServiceStart(TService* /*Sender*/, bool& Started) {
  const std::string& program = Owner()->ExeName();
  size_t slash = program.rfind('/');
  AppDir = slash == std::string::npos ? "" : program.substr(0, slash);
  while (!AppDir.empty() && AppDir.back() == '/') AppDir.pop_back();

  WriteLog("Starting Veltrin Version 1.0.1");
  DocumentLock.Create();

  ConfigFile = "/config/config.xml";
  Started = LoadDocument(AppDir + UrlToFilePath(ConfigFile), ConfigDom.get());
  if (!Started) return;
  BaseFile = "/veltrin/base.xml";
  Started = LoadDocument(AppDir + UrlToFilePath(BaseFile), XMLDom.get());
  if (!Started) return;
  UserFile = "/user/user.xml";
  Started = LoadDocument(AppDir + UrlToFilePath(UserFile), UserDom.get());
  if (!Started) return;
  // Passwords are kept as hashes only: plain texts (a seed file, a file
  // edited by hand) are hashed now and reach the disk with the next save.
  HashPlainPasswords(*UserDom);

  // A port element that holds no usable port leaves the server inactive
  // rather than listening somewhere nobody expects.
  bool port_usable = true;
  if (ConfigDom->SelectFirst(u"xConfig/ServiceProviderPort")) {
    int32_t status = 0;
    int32_t port = ConfigDom->GetInteger(status);
    port_usable = status == 0 && port >= 1 && port <= 65535;
    HTTPServer->DefaultPort = port_usable ? port : kDefaultPort;
  } else {
    HTTPServer->DefaultPort = kDefaultPort;
  }

  // The timed save's interval, when the configuration names one (tests
  // shorten it): a positive number of milliseconds in xConfig/SaveInterval.
  if (ConfigDom->SelectFirst(u"xConfig/SaveInterval")) {
    int32_t status = 0;
    int32_t interval = ConfigDom->GetInteger(status);
    if (status == 0 && interval > 0) SaveTimer->SetInterval(static_cast<uint32_t>(interval));
  }

  if (port_usable) {
    try {
      HTTPServer->SetActive(true);
    } catch (...) {
      HTTPServer->SetActive(false);
    }
  }
  if (!HTTPServer->Active()) {
    Started = false;
    WriteLog("Unable to activate HTTP server.");
  }
}

void TVeltrinService::SaveTimerTimer(TObject* /*Sender*/) {
  TDocumentLockGuard guard(DocumentLock);
  if (!guard.Held()) return;  // the service has stopped
  SaveTimer->SetEnabled(false);
  SaveDocuments();
}

void TVeltrinService::ServiceStop(TService* /*Sender*/, bool& Stopped) {
  WriteLog("Stopping Veltrin");
  Stopping = true;
  // Before the lock: a connection thread waiting for it can then finish.
  HTTPServer->SetActive(false);
  {
    TDocumentLockGuard guard(DocumentLock);
    if (guard.Held()) {
      SaveTimer->SetEnabled(false);
      SaveDocuments();
      DocumentLock.Dispose();
    }
  }
  Stopped = true;
}

void TVeltrinService::SaveDocuments() {
  SaveDocument(XMLDom.get(), AppDir + UrlToFilePath(BaseFile));
  SaveDocument(UserDom.get(), AppDir + UrlToFilePath(UserFile));
  SaveDocument(ConfigDom.get(), AppDir + UrlToFilePath(ConfigFile));
}

void TVeltrinService::SaveDocument(TQuickDom* Dom, const std::string& File) {
  try {
    Dom->SaveToFile(File);
  } catch (const EQuickDomError& e) {
    WriteLog("Could not save file " + File + ": " + (e.Reason().empty() ? e.what() : e.Reason()));
    throw;
  } catch (const std::exception& e) {
    WriteLog("Could not save file " + File + ": " + e.what());
    throw;
  }
}

bool TVeltrinService::LoadDocument(const std::string& Path, TQuickDom* Dom) {
  std::string base = Path.size() >= 4 ? Path.substr(0, Path.size() - 4) : "";
  // What saves killed with the process left beside the file would take
  // room that the next save needs.
  RemoveLeftoverSaves(base + ".xml");
  std::string file = EntryMayExist(base + ".xml") ? base + ".xml" : base + "init.xml";
  bool ok = Dom->LoadFromFile(file) == 0;
  if (!ok) {
    const std::string& reason = Dom->LoadError();
    WriteLog("Could not load file " + file + (reason.empty() ? "" : ": " + reason));
  }
  return ok;
}

void TVeltrinService::WriteLog(const std::string& Msg) {
  TZOR_Logger logger(AppDir + "/", "");
  logger.FTimeStamp = true;
  logger.FLineBreak = true;
  logger.FAutoDelete = true;
  logger.FDeleteAlways = true;
  logger.FMaxAgeDays = 0;
  logger.FMaxFiles = 0;
  // One entry is one line: a CR or LF that a client put into a logged text
  // (a user name, an XPath expression) becomes a blank, so no client can
  // write lines of its own into the log.
  std::string line = Msg;
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  logger.WriteLine(line);
}

std::string TVeltrinService::GetVersionText() const { return "Veltrin V1.0.1"; }

std::string TVeltrinService::UrlToFilePath(const std::string& Path) const { return Path; }

TServiceController TVeltrinService::GetServiceController() { return ServiceController; }

void ServiceController(DWORD CtrlCode) {
  if (VeltrinService != nullptr) VeltrinService->Controller(CtrlCode);
}
