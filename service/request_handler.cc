// The request handler of TVeltrinService. For now every request is answered
// with an empty 200 while the document lock is held; the request road
// (authentication, areas, pages, record commands) replaces this body.
#include "service/vcard_main.h"

void TVeltrinService::HTTPServerCommandGet(TIdHTTPRequestInfo& /*RequestInfo*/,
                                           TIdHTTPResponseInfo& /*ResponseInfo*/) {
  TDocumentLockGuard guard(DocumentLock);
  if (!guard.Held()) return;  // the service has stopped
}
