// Users and authentication of TVeltrinService: CheckUser and LogoutUser over
// the users document.
//
// A record is a User element directly under the document element xUser. The
// user name and the password are compared in code with the texts read from
// each record; neither ever becomes part of an XPath expression. PASSWORD
// holds an argon2id hash (password_store.h); a plain text found there, which
// only a change made after the load can have put there, is replaced by its
// hash before it is compared.
#include "service/password_store.h"
#include "service/request_rules.h"
#include "service/vcard_main.h"

namespace {

// Moves the cursor to the first child element `name` of `record`.
bool FindChild(TQuickDom& users, TXpNode record, const std::string& name) {
  users.SetCursor(record);
  return users.FirstChild() && users.FindSibling(name);
}

// The text of the first child element `name` of `record`; empty when the
// record has none.
std::string ChildText(TQuickDom& users, TXpNode record, const std::string& name) {
  std::string text;
  if (FindChild(users, record, name)) users.GetText(text);
  return text;
}

// Calls `visit` for each record, in document order, until it returns false.
template <class Visit>
void ForEachRecord(TQuickDom& users, Visit visit) {
  if (!users.SelectFirst(u"/xUser/User")) return;
  TXpNode record = users.GetCursor();
  while (record != nullptr) {
    if (!visit(record)) return;
    users.SetCursor(record);
    record = users.NextSibling("User") ? users.GetCursor() : nullptr;
  }
}

// True when `record` belongs to the credentials: its USER text (empty when
// missing) equals `user` with A to Z folded, and it has a PASSWORD child
// whose hash verifies `password`. `checked` is set when a password was
// checked against the record's hash.
bool RecordMatches(TQuickDom& users, TPasswordCache& cache, TXpNode record,
                   const std::string& user, const std::string& password,
                   bool* checked = nullptr) {
  if (!request_rules::SameLogin(ChildText(users, record, "USER"), user)) return false;
  if (!FindChild(users, record, "PASSWORD")) return false;
  std::string hash;
  users.GetText(hash);
  if (!IsPasswordHash(hash)) {
    hash = HashPassword(hash);
    users.SetText(hash);
  }
  if (checked != nullptr) *checked = true;
  return cache.Verify(user, password, hash);
}

}  // namespace

bool TVeltrinService::CheckUser(const std::string& AUser, const std::string& APassword,
                                std::string& AName, bool& IsAdmin) {
  AName.clear();
  IsAdmin = false;
  bool result = false;
  bool marked = false;
  bool checked = false;
  TQuickDom& users = *UserDom;
  ForEachRecord(users, [&](TXpNode record) {
    if (!RecordMatches(users, PasswordCache, record, AUser, APassword, &checked)) {
      return true;
    }
    result = true;
    AName = ChildText(users, record, "NAME");
    IsAdmin = FindChild(users, record, "ADMIN");
    if (FindChild(users, record, "LOGOUT")) {
      users.DeleteCurrent();
      marked = true;
      return false;
    }
    return true;
  });
  if (marked) return false;
  // A name that no record with a password has costs one verification too,
  // as a wrong password does.
  if (!checked && !AUser.empty()) PasswordCache.VerifyUnknownUser(APassword);
  if (!result && !AUser.empty() && !APassword.empty()) {
    WriteLog("User (" + AUser + ") check failed.");
  }
  return result;
}

void TVeltrinService::LogoutUser(const std::string& AUser, const std::string& APassword) {
  TQuickDom& users = *UserDom;
  bool checked = false;
  ForEachRecord(users, [&](TXpNode record) {
    if (RecordMatches(users, PasswordCache, record, AUser, APassword, &checked) &&
        !FindChild(users, record, "LOGOUT")) {
      users.SetCursor(record);
      users.AddChild("LOGOUT");
    }
    return true;
  });
  // The logout is answered alike for every name: its time must not tell
  // either.
  if (!checked && !AUser.empty()) PasswordCache.VerifyUnknownUser(APassword);
}
