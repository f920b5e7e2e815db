// The request handler of TVeltrinService: the gate that every GET, POST and
// HEAD request passes, under the document lock for the whole request.
//
//   1. document lock          6. authentication (401 on failure)
//   2. "Cache-Control" first  7. administrator areas (403)
//   3. trimmed credentials    8. bare area paths redirected to their index
//   4. none at all: 401       9. "..", "//" and "." segments: empty 404
//   5. "/logout"             10. GET pages (request_pages.cc), POST commands
//                                (cross-site posts refused first), HEAD empty
//
// The lock is let go only while passwords are verified (argon2id, slow by
// design) and while the answer to a refused login or to a logout waits its
// second; the documents are looked at again after each such pause.
//
// An exception outside the branches' own guards leaves the handler; the HTTP
// server then answers 500 with its message.
#include <chrono>
#include <thread>

#include "service/request_rules.h"
#include "service/vcard_main.h"

using request_rules::BareAreaRedirect;
using request_rules::EscapeHtmlText;
using request_rules::IsCrossSiteRequest;
using request_rules::IsUnsafePath;
using request_rules::kAccountRealm;
using request_rules::kAccountRequired;
using request_rules::kAddressBookIndex;
using request_rules::kAdminRequired;
using request_rules::kCacheControlLine;
using request_rules::kCrossSiteRefused;
using request_rules::kDefaultSiteName;
using request_rules::kLogoutPath;
using request_rules::TrimControls;

namespace {

// How long the answer to credentials that belong to no login waits, and
// the least time in which a logout is answered.
constexpr std::chrono::milliseconds kRefusedLoginDelay(1000);

}  // namespace

std::string TVeltrinService::SiteName() {
  std::string name;
  if (ConfigDom->SelectFirst(u"/xConfig/SiteName")) ConfigDom->GetText(name);
  return name.empty() ? std::string(kDefaultSiteName) : name;
}

void TVeltrinService::HTTPServerCommandGet(TIdHTTPRequestInfo& RequestInfo,
                                           TIdHTTPResponseInfo& ResponseInfo) {
  TDocumentLockGuard guard(DocumentLock);
  if (!guard.Held()) return;  // the service has stopped
  ResponseInfo.ResponseHeaders.Add(kCacheControlLine);

  const std::string login = TrimControls(RequestInfo.BasicUser);
  const std::string password = TrimControls(RequestInfo.BasicPassword);
  auto refuse_account = [&] {
    ResponseInfo.Realm = kAccountRealm;
    ResponseInfo.ContentText = EscapeHtmlText(SiteName()) + kAccountRequired;
  };
  if (login.empty() && password.empty()) {
    refuse_account();
    return;
  }

  const std::string& path = RequestInfo.DocumentPath;
  if (path == kLogoutPath) {
    // Any credentials get the same redirect, a refused login's second
    // later, and without the lock meanwhile: guessing through the logout
    // is as slow as through a login, and the time of the answer does not
    // tell whether the password was right.
    const auto answer_at = std::chrono::steady_clock::now() + kRefusedLoginDelay;
    if (!LogoutWithLock(login, password, guard)) return;  // the service has stopped
    guard.Unlock();
    std::this_thread::sleep_until(answer_at);
    ResponseInfo.RedirectTo(kAddressBookIndex);
    return;
  }

  std::string display_name;
  bool is_admin = false;
  switch (CheckLogin(login, password, display_name, is_admin, guard)) {
    case TLoginResult::kAccepted:
      break;
    case TLoginResult::kStopped:
      return;
    case TLoginResult::kRefused:
      // Credentials that belong to no login are answered late, and without
      // the lock meanwhile, so that guessing from one connection is slow
      // and costs the other requests nothing.
      guard.Unlock();
      std::this_thread::sleep_for(kRefusedLoginDelay);
      if (!guard.Relock()) return;
      refuse_account();
      return;
    case TLoginResult::kLoggedOut:
      refuse_account();
      return;
  }
  if (!HasAccess(is_admin, path)) {
    ResponseInfo.ContentText = kAdminRequired;
    ResponseInfo.SetStatus(403);
    return;
  }
  const std::string target = BareAreaRedirect(path);
  if (!target.empty()) {
    ResponseInfo.RedirectTo(target);
    return;
  }
  if (IsUnsafePath(path)) {
    ResponseInfo.SetStatus(404);
    return;
  }

  if (RequestInfo.Method == "GET") {
    HandleGet(RequestInfo, ResponseInfo, login, display_name, is_admin);
  } else if (RequestInfo.Method == "POST") {
    // A form of another site must not act with the user's stored
    // credentials.
    if (IsCrossSiteRequest(RequestInfo.Origin, RequestInfo.Host, RequestInfo.SecFetchSite,
                           RequestInfo.Referer)) {
      ResponseInfo.ContentText = kCrossSiteRefused;
      ResponseInfo.SetStatus(403);
      return;
    }
    HandlePost(RequestInfo, ResponseInfo, login);
  }
  // HEAD: an empty 200.
}
