// Paths, areas, static files and page prologs of TVeltrinService: the
// module's side of the rules in request_rules.h.
#include "service/request_rules.h"
#include "service/vcard_main.h"

TQuickDom* TVeltrinService::DomForDocument(const std::string& Path) {
  switch (request_rules::AreaOfPath(Path)) {
    case request_rules::TDocumentArea::kUsers:
      return UserDom.get();
    case request_rules::TDocumentArea::kConfig:
      return ConfigDom.get();
    case request_rules::TDocumentArea::kAddressBook:
      break;
  }
  return XMLDom.get();
}

bool TVeltrinService::HasAccess(bool IsAdmin, const std::string& Path) {
  return request_rules::HasAccess(IsAdmin, Path);
}

void TVeltrinService::SetContentType(const std::string& Ext, TIdHTTPResponseInfo& ResponseInfo) {
  request_rules::SetContentType(Ext, ResponseInfo);
}

void TVeltrinService::SendFile(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo) {
  request_rules::SendLocalFile(AppDir + UrlToFilePath(RequestInfo.DocumentPath), ResponseInfo);
}

std::string TVeltrinService::WrapOutput(const std::string& Ext, const std::string& Text) {
  return request_rules::WrapOutput(Ext, Text);
}
