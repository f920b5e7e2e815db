// The POST branch of the request handler. The record commands (delete, edit,
// vCard upload, insert) are not built yet: every POST that passes the gate
// is answered with the redirect that its form names.
#include <algorithm>

#include "service/vcard_main.h"

void TVeltrinService::HandlePost(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo,
                                 const std::string& /*Login*/) {
  std::string target = RequestInfo.Parameters.Values("Redirect");
  target.erase(std::remove_if(target.begin(), target.end(),
                              [](char c) { return c == '\r' || c == '\n'; }),
               target.end());
  ResponseInfo.RedirectTo(target);
}
