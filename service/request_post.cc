// The POST branch of the request handler: the record commands (delete, edit,
// vCard upload, insert) on the document of the request's path.
#include "service/record_commands.h"
#include "service/vcard_main.h"

namespace {

// The last identifier that a record command drew: the identifiers of later
// requests lie above it, so that a number once given out does not come back
// for another entry while the service runs. Guarded by DocumentLock.
int64_t last_record_id = TRecordIdIndex::kNoneDrawn;

}  // namespace

void TVeltrinService::HandlePost(TIdHTTPRequestInfo& RequestInfo, TIdHTTPResponseInfo& ResponseInfo,
                                 const std::string& Login) {
  TRecordTarget target;
  target.document = DomForDocument(RequestInfo.DocumentPath);
  target.address_book = target.document == XMLDom.get();
  target.users = target.document == UserDom.get();
  target.arm_save = [this] { SaveTimer->SetEnabled(true); };
  target.write_log = [this](const std::string& Msg) { WriteLog(Msg); };
  target.last_id = &last_record_id;
  target.stopping = [this] { return Stopping.load(); };
  RunRecordCommands(RequestInfo, Login, target, ResponseInfo);
}
