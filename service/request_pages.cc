// The GET branch of the request handler: static files, page files and pages
// rendered from the area's document through the stylesheet named like the
// page with ".xsl" appended.
#include <utility>

#include "platform/codepage.h"
#include "service/request_rules.h"
#include "service/vcard_main.h"

using request_rules::ClassOfExtension;
using request_rules::ExtensionOf;
using request_rules::FileExists;
using request_rules::LowerAscii;
using request_rules::SetPageParameters;
using request_rules::TExtensionClass;

void TVeltrinService::HandleGet(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo,
                                const std::string& Login, const std::string& ADisplayName,
                                bool IsAdmin) {
  const std::string& path = RequestInfo.DocumentPath;
  const std::string ext = LowerAscii(ExtensionOf(path));
  SetContentType(ext, ResponseInfo);

  auto send_file = [&] {
    try {
      SendFile(RequestInfo, ResponseInfo);
    } catch (...) {
      ResponseInfo.ContentText = "Error opening file: " + path;
      WriteLog(ResponseInfo.ContentText);
      ResponseInfo.SetStatus(500);
    }
  };

  switch (ClassOfExtension(ext)) {
    case TExtensionClass::kStatic:
      send_file();
      return;
    case TExtensionClass::kOther:
      return;  // an empty 200: documents and logs are never sent
    case TExtensionClass::kPage:
      break;
  }

  const std::string local_path = AppDir + UrlToFilePath(path);
  if (FileExists(local_path)) {
    send_file();
    return;
  }
  std::string body;
  try {
    TQuickDom* document = DomForDocument(path);
    SetPageParameters(RequestInfo.Parameters, Login, ADisplayName, IsAdmin, GetVersionText());
    std::string errors;
    std::u16string output;
    document->Transform(local_path + ".xsl", &RequestInfo.Parameters, errors, output);
    // vCard downloads are UTF-8, so that every character reaches the other
    // address book; the other pages are 8-bit text with references.
    body = WrapOutput(ext, ext == ".vcf" ? codepage::WideToUtf8(output)
                                         : codepage::WideToAnsi(output));
    if (!errors.empty()) {
      // The processor's own lines are the answer; they are not logged.
      ResponseInfo.SetStatus(500);
      body = errors;
    }
  } catch (...) {
    body = "Error transforming file: " + path;
    WriteLog(body);
    ResponseInfo.SetStatus(500);
  }
  ResponseInfo.ContentText = std::move(body);
}
