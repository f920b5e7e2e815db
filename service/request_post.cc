// The POST branch of the request handler: the record commands (delete, edit,
// vCard upload, insert) on the document of the request's path.
#include "service/record_commands.h"
#include "service/vcard_main.h"

void TVeltrinService::HandlePost(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo,
                                 const std::string& Login) {
  TRecordTarget target;
  target.document = DomForDocument(RequestInfo.DocumentPath);
  target.address_book = target.document == XMLDom.get();
  target.users = target.document == UserDom.get();
  target.arm_save = [this] { SaveTimer->SetEnabled(true); };
  target.write_log = [this](const std::string& Msg) { WriteLog(Msg); };
  target.last_id = &LastRecordId;
  target.stopping = [this] { return Stopping.load(); };
  RunRecordCommands(RequestInfo, Login, target, ResponseInfo);
}
