// TVeltrinService: the service module of the program veltrin, run as the
// service "VeltrinService".
//
// The module owns the HTTP server, the five document components and the save
// timer for its whole life, and holds the program folder and the document
// paths of the configuration, the address book and the users.
//
//   ServiceStart   (service thread) program folder, log line, document lock,
//                  the three documents (each from its seed file when no entry
//                  of its file's name exists), the port from
//                  xConfig/ServiceProviderPort
//                  (9555 without it), activation of the HTTP server, last.
//   SaveTimerTimer (main thread) under the document lock: disarm the timer,
//                  save the address book, the users and the configuration.
//   ServiceStop    (service thread) deactivate the server, then under the
//                  lock disarm the timer, save the three documents in that
//                  order, and dispose of the lock.
//   HTTPServerCommandGet (connection threads) holds the document lock for the
//                  whole request; defined in the request files of this folder.
//
// Saving: a request that changes a document arms SaveTimer (Enabled true)
// while it holds DocumentLock. Arming an armed timer does not restart it, so
// the documents are written one interval after the first change.
//
// Start failures go to the daily log only ("Could not load file <path>:
// <why>", "Unable to activate HTTP server."); failures of the timed save and
// of the stop reach the system event log through the framework, and the
// daily log names the file and the system's reason ("Could not save file
// <path>: <why>").
#ifndef VELTRIN_SERVICE_VCARD_MAIN_H_
#define VELTRIN_SERVICE_VCARD_MAIN_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/http_server.h"
#include "platform/svc/event_loop.h"
#include "platform/svc/svc.h"
#include "service/password_store.h"
#include "service/record_ids.h"
#include "xmldoc/quickdom.h"

// The process-wide document lock: a mutex that lives as long as the process,
// with an "alive" state that the start creates and the stop disposes of.
// Acquire() on a lock that is not alive takes nothing and returns false, so a
// request or a timer event that arrives after the stop does nothing.
// Thread-safe.
class TDocumentLock {
 public:
  // Makes the lock alive.
  void Create();
  // Waits for the lock; true when taken. False, not taken, when the lock is
  // not alive (never created, or disposed of meanwhile).
  bool Acquire();
  void Release();
  // Marks the lock dead; only its holder calls this, then Release().
  void Dispose();
  bool Alive() const;

 private:
  std::mutex mutex_;
  std::atomic<bool> alive_{false};  // Changed by Create and by the holder
};

// Holds the document lock for a scope when it could be taken.
class TDocumentLockGuard {
 public:
  explicit TDocumentLockGuard(TDocumentLock& lock) : lock_(lock), held_(lock.Acquire()) {}
  ~TDocumentLockGuard() {
    if (held_) lock_.Release();
  }
  TDocumentLockGuard(const TDocumentLockGuard&) = delete;
  TDocumentLockGuard& operator=(const TDocumentLockGuard&) = delete;
  bool Held() const { return held_; }
  // Lets the lock go for a while (a slow step that needs no document).
  void Unlock() {
    if (held_) lock_.Release();
    held_ = false;
  }
  // Takes the lock again; false, not held, when it is no longer alive.
  bool Relock() {
    if (!held_) held_ = lock_.Acquire();
    return held_;
  }

 private:
  TDocumentLock& lock_;
  bool held_;
};

extern TDocumentLock DocumentLock;

class TVeltrinService : public TService {
 public:
  // Builds the module with its components and settings; `Owner` supplies the
  // program file (whose folder becomes AppDir) and the main thread's event
  // loop (where SaveTimer raises its events).
  explicit TVeltrinService(TServiceApplication* Owner);
  ~TVeltrinService() override;

  // Components, owned by the module.
  std::unique_ptr<TIdHTTPServer> HTTPServer;
  std::unique_ptr<TQuickDom> XSLDom;     // used by nothing
  std::unique_ptr<TQuickDom> XMLDom;     // the address book
  std::unique_ptr<TQuickDom> UserDom;    // the users
  std::unique_ptr<TQuickDom> ConfigDom;  // the configuration
  std::unique_ptr<TQuickDom> TempDom;    // used by nothing
  std::unique_ptr<TTimer> SaveTimer;     // disarmed, 60000 ms

  // Document paths (URL style) and the program folder; empty until
  // ServiceStart sets them, unchanged afterwards.
  std::string BaseFile;    // "/veltrin/base.xml"
  std::string UserFile;    // "/user/user.xml"
  std::string ConfigFile;  // "/config/config.xml"
  std::string AppDir;      // the program file's folder, no trailing "/"

  // Event handlers.
  void ServiceStart(TService* Sender, bool& Started);
  void HTTPServerCommandGet(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo);
  void SaveTimerTimer(TObject* Sender);
  // Throws what a save throws; the lock is then released but stays alive.
  void ServiceStop(TService* Sender, bool& Stopped);

  // Loads Path (a full path ending in ".xml") into Dom, or its seed file
  // (".xml" replaced by "init.xml") when no entry of that name exists at
  // all; a dangling link, a link loop or a folder that may not be searched
  // is an entry that cannot be loaded. First removes what killed saves of
  // Path left beside it. On failure writes "Could not load file <the file
  // tried>: <why>" to the log (the system's reason, or the error line of a
  // malformed file); returns whether the load worked.
  bool LoadDocument(const std::string& Path, TQuickDom* Dom);
  // Appends "hh:nn:ss:zzz: Msg" and CR LF to the day's log file in AppDir,
  // each CR or LF inside Msg written as a blank; a line that cannot be
  // written is lost. Any thread.
  void WriteLog(const std::string& Msg);
  // "Veltrin V1.0.1"
  std::string GetVersionText() const;
  // The local form of a URL-style path; "/" is the native separator, so the
  // path comes back as it is. A local file is AppDir + UrlToFilePath(path).
  // Any thread.
  std::string UrlToFilePath(const std::string& Path) const;

  TServiceController GetServiceController() override;

  // ---- The request road (request_*.cc); callers hold DocumentLock ----

  // The document a request path works on: UserDom for "/user/...",
  // ConfigDom for "/config/..." (exact letter case), XMLDom otherwise.
  TQuickDom* DomForDocument(const std::string& Path);
  // False when Path lies in an administrator area ("/user", "/config", any
  // letter case) and IsAdmin is false.
  bool HasAccess(bool IsAdmin, const std::string& Path);
  // "text/vnd.wap.wml" for ".wml", "text/x-vcard; charset=utf-8" for ".vcf"; other
  // extensions leave the content type as it is.
  void SetContentType(const std::string& Ext, TIdHTTPResponseInfo& ResponseInfo);
  // Answers with the file at AppDir + DocumentPath: 404 with its not-found
  // text when it is missing, 500 with the body untouched when it cannot be
  // read. Throws nothing.
  void SendFile(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo);
  // The page text for ".htm" and ".wml" (prolog in front) and ".vcf" (first
  // UTF-16 declaration removed).
  std::string WrapOutput(const std::string& Ext, const std::string& Text);
  // True when AUser and APassword belong to a record of the users document
  // and no logout mark was met; AName and IsAdmin then describe the login
  // (the last matching record). A matching record that carries a logout mark
  // loses it, and the check fails without a log line. A failure with both
  // texts given writes "User (<AUser>) check failed." to the log.
  bool CheckUser(const std::string& AUser, const std::string& APassword, std::string& AName,
                 bool& IsAdmin);
  // Puts a logout mark on every matching record that has none.
  void LogoutUser(const std::string& AUser, const std::string& APassword);

  // How CheckLogin ended.
  enum class TLoginResult {
    kAccepted,   // CheckUser's True
    kRefused,    // no matching record
    kLoggedOut,  // a logout mark was met (and removed)
    kStopped,    // the lock could not be taken again: the service stopped
  };
  // CheckUser and LogoutUser for the request handler, which holds the
  // document lock through `Lock`. The password verifications, the slow part
  // (an argon2id hash each), run with the lock released, so that a flood of
  // wrong passwords does not hold up other requests: the records' hashes
  // are looked up under the lock, verified without it, and the check is
  // then made under the lock again; a record whose hash changed meanwhile is
  // verified anew. Results and log lines are those of CheckUser and
  // LogoutUser. kStopped (CheckLogin) or a false result (LogoutWithLock):
  // the lock is not held, nothing was checked or marked.
  TLoginResult CheckLogin(const std::string& AUser, const std::string& APassword,
                          std::string& AName, bool& IsAdmin, TDocumentLockGuard& Lock);
  bool LogoutWithLock(const std::string& AUser, const std::string& APassword,
                      TDocumentLockGuard& Lock);
  // The site name that begins the 401 body: the text of xConfig/SiteName,
  // "Veltrin" when it is missing or empty.
  std::string SiteName();
  // The GET branch of the request handler, after the gate.
  void HandleGet(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo,
                 const std::string& Login, const std::string& ADisplayName, bool IsAdmin);
  // The POST branch (record commands), after the gate and after cross-site
  // posts have been refused. Login is the trimmed login.
  void HandlePost(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo,
                  const std::string& Login);

  // Verified logins, so that a page with its style sheet and images costs
  // one password verification.
  TPasswordCache PasswordCache;

  // Set when ServiceStop begins, before the server is deactivated: a long
  // request (an upload) then ends early instead of holding up the stop's
  // save. Any thread.
  std::atomic<bool> Stopping{false};

  // The last identifier that a record command drew: the identifiers of later
  // requests lie above it, so that a number once given out does not come
  // back for another entry while the service runs. Guarded by DocumentLock.
  int64_t LastRecordId = TRecordIdIndex::kNoneDrawn;

 private:
  // Saves the address book, the users and the configuration in this order;
  // throws what SaveToFile throws.
  void SaveDocuments();
  // Dom->SaveToFile(File); a failure also writes "Could not save file
  // <File>: <the system's reason>" to the log before it passes on.
  void SaveDocument(TQuickDom* Dom, const std::string& File);
  // CheckLogin and LogoutWithLock; without a lock the verifications run
  // under the caller's lock.
  TLoginResult CheckLoginUnder(const std::string& AUser, const std::string& APassword,
                               std::string& AName, bool& IsAdmin, TDocumentLockGuard* Lock);
  bool LogoutUnder(const std::string& AUser, const std::string& APassword,
                   TDocumentLockGuard* Lock);
};

// The control callback of the service: hands CtrlCode to the module.
void ServiceController(DWORD CtrlCode);

// The program's one module; set when the program creates it, cleared when it
// is freed.
extern TVeltrinService* VeltrinService;

#endif  // VELTRIN_SERVICE_VCARD_MAIN_H_
