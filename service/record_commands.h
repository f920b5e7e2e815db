// The record commands: the POST branch of the request handler.
//
// A POST names its work in four parameters, read in this order: `xPath`
// (the records to delete or replace), `Command` (the words "delete", "edit"
// and "insert", each found anywhere in the value, letter case significant),
// `XML` (the record to insert, or the one that replaces the edited record)
// and `Redirect` (where the answer sends the browser, CR and LF removed).
// Raw request data holding "vcfupload" is a vCard upload: every card found
// in it, whatever surrounds it, becomes an address-book entry; a card whose
// entry does not parse is skipped, and the upload goes on with the next one.
// The answer redirects to "importedmsg.htm?added=N&skipped=M" (N entries
// stored, M cards skipped; "added=0&skipped=0" when no card was found). An
// upload under way when the service begins to stop stores no further card
// and fails, so that the stop need not wait for the rest of a large file.
//
// In the address book every command acts only on entries that the user owns
// (an `OWNER` child holding the lower-cased login), whatever the request
// path. Inserted and uploaded records get an `OWNER` and a fresh `ID`; an
// edited record gets an `OWNER` and keeps whatever `ID` it was posted with.
// In the users document a `PASSWORD` of an inserted or edited record is
// stored as its hash. Posted XML is 8-bit text in the code page, and every
// character of the code page is stored as itself; uploaded cards reach the
// store as the converter's UTF-16 and keep every character.
//
// The order is fixed: delete (which ends the request), edit, upload, insert.
// A command that fails logs its own text, answers it with status 500 and ends
// the request before the save timer is armed; what earlier steps changed
// stays in memory. Every POST that does not fail arms the save timer and
// redirects.
//
// Expressions come from the request, so a delete or an edit first checks its
// expression (CheckRecordXPath, service/record_xpath.h): an expression
// outside the accepted subset fails the command before anything evaluates
// it, with the usual log line and, in the answer, kXPathNotAccepted, the
// reason and a full stop after the usual text. An accepted expression takes
// time linear in the document, but one of a thousand characters may still
// walk every node some hundred times; so each selection also gets
// kRecordXPathBudget steps and kRecordXPathTime (see
// TQuickDom::SetXPathBudget). A delete whose matches do not depend on each
// other selects once and removes them in order, which leaves what the
// removal of one match after another, each followed by a fresh selection,
// would leave; for the others (conditions on position) that loop runs, and
// ends after kRecordCommandTime. A command whose selection or loop runs out
// fails like any failing command, with kXPathTooCostly in the answer;
// entries that a delete removed before stay removed.
//
// Not thread-safe: the caller holds the document lock for the whole call.
#ifndef VELTRIN_SERVICE_RECORD_COMMANDS_H_
#define VELTRIN_SERVICE_RECORD_COMMANDS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/http_server.h"
#include "service/record_ids.h"
#include "xmldoc/quickdom.h"

// The marker of a vCard upload in the raw request data.
extern const char kVCardUploadMarker[];
// The page an upload redirects to, and its address with the counts of an
// upload: "importedmsg.htm?added=N&skipped=M".
extern const char kImportedPage[];
std::string ImportedPageFor(int added, int skipped);
// XPath steps that one selection of a delete or an edit may take, and the
// time after which it ends.
constexpr uint64_t kRecordXPathBudget = 200'000'000;
constexpr std::chrono::milliseconds kRecordXPathTime(5000);
// The time after which a delete that selects anew after each removal ends.
constexpr std::chrono::milliseconds kRecordCommandTime(30000);
// What follows a failing command's text in the answer when a selection or
// a delete ran out of steps or time.
extern const char kXPathTooCostly[];
// What follows a failing command's text in the answer, before the reason,
// when its expression is not accepted.
extern const char kXPathNotAccepted[];

// What the commands of one request work on.
struct TRecordTarget {
  TQuickDom* document = nullptr;  // the document of the request's path
  bool address_book = false;      // the owner rule applies
  bool users = false;             // posted passwords are hashed
  std::function<void()> arm_save;                        // arms the timed save
  std::function<void(const std::string&)> write_log;     // one log line
  TRecordClock clock = LocalTimeStampNow;                // for new identifiers
  // The last identifier drawn by an earlier request, which the new ones
  // exceed, and where this one's last goes; null: none is kept.
  int64_t* last_id = nullptr;
  // True once the service has begun to stop; null: never. Any thread.
  std::function<bool()> stopping;
  uint64_t xpath_steps = kRecordXPathBudget;                    // of one selection
  std::chrono::milliseconds command_time = kRecordCommandTime;  // of a delete loop
};

// Carries out the record commands of one POST on `target` for the user
// `login` (trimmed; lower-cased here for the owner) and answers in `response`.
// Throws what fails outside a command: reading the parameters, arming the
// timer, redirecting.
void RunRecordCommands(const TIdHTTPRequestInfo& request, const std::string& login,
                       const TRecordTarget& target, TIdHTTPResponseInfo& response);

#endif  // VELTRIN_SERVICE_RECORD_COMMANDS_H_
