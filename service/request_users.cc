// Users and authentication of TVeltrinService: CheckUser and LogoutUser over
// the users document.
//
// A record is a User element directly under the document element xUser. The
// user name and the password are compared in code with the texts read from
// each record; neither ever becomes part of an XPath expression. PASSWORD
// holds an argon2id hash (password_store.h); a plain text found there, which
// only a change made after the load can have put there, is replaced by its
// hash before it is compared.
//
// The handler's checks (CheckLogin, LogoutWithLock) verify the password with
// the document lock released and then walk the records again under the
// lock; CheckUser and LogoutUser verify with the caller's lock held. A logout
// costs the same full verifications whether or not the password is right.
#include <algorithm>
#include <map>
#include <vector>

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

// Whether the request's password verified against each hash string met so
// far in a record of the request's login.
using TVerdicts = std::map<std::string, bool>;

// The PASSWORD text of `record`, hashed first when it is a plain text (which
// only a change made after the load can have put there). False when the
// record has no PASSWORD child.
bool RecordHash(TQuickDom& users, TXpNode record, std::string& hash) {
  if (!FindChild(users, record, "PASSWORD")) return false;
  users.GetText(hash);
  if (!IsPasswordHash(hash)) {
    hash = HashPassword(hash);
    users.SetText(hash);
  }
  return true;
}

// The hash strings of the records of `user` that have no verdict yet.
std::vector<std::string> PendingHashes(TQuickDom& users, const std::string& user,
                                       const TVerdicts& verdicts) {
  std::vector<std::string> pending;
  ForEachRecord(users, [&](TXpNode record) {
    std::string hash;
    if (request_rules::SameLogin(ChildText(users, record, "USER"), user) &&
        RecordHash(users, record, hash) && verdicts.count(hash) == 0 &&
        std::find(pending.begin(), pending.end(), hash) == pending.end()) {
      pending.push_back(hash);
    }
    return true;
  });
  return pending;
}

// Verifies `password` against every hash of the records of `user` and
// records the verdicts. Remembered successes (the signed-in user's every
// request) are answered under the lock. With `lock`, full verifications run
// with the lock released; the records are then looked up again under the
// lock, and hashes that changed meanwhile are verified in another round. A login under a
// name that no record with a password has costs one verification too, as a
// wrong password does, so that the time of the answer does not tell which
// names exist. `remembered` counts the verdicts answered from memory. False
// when the lock could not be taken again.
bool Verify(TQuickDom& users, TPasswordCache& cache, const std::string& user,
            const std::string& password, TDocumentLockGuard* lock, TVerdicts& verdicts,
            int& remembered) {
  // A round needs a change of the users document while the lock is let go;
  // should changes keep coming, the last rounds verify under the lock.
  constexpr int kUnlockedRounds = 8;
  for (int round = 0;; ++round) {
    std::vector<std::string> pending = PendingHashes(users, user, verdicts);
    const bool decoy = pending.empty() && verdicts.empty() && !user.empty();
    std::vector<std::string> slow;
    for (const std::string& hash : pending) {
      if (cache.Remembered(user, password, hash)) {
        verdicts[hash] = true;
        ++remembered;
      } else {
        slow.push_back(hash);
      }
    }
    if (slow.empty() && !decoy) return true;
    const bool unlocked = lock != nullptr && round < kUnlockedRounds;
    if (unlocked) lock->Unlock();
    if (decoy) {
      cache.VerifyUnknownUser(password);
    } else {
      for (const std::string& hash : slow) verdicts[hash] = cache.Verify(user, password, hash);
    }
    // Under a lock held throughout, the records are as they were.
    if (!unlocked) return true;
    if (!lock->Relock()) return false;
    if (decoy) {
      // Records of that name may have come meanwhile: they count too, but
      // the decoy is not run a second time.
      verdicts[std::string()] = false;
    }
  }
}

// True when `record` belongs to the credentials: its USER text (empty when
// missing) equals `user` with A to Z folded, and it has a PASSWORD child
// whose hash verified the password (`verdicts`).
bool RecordMatches(TQuickDom& users, TXpNode record, const std::string& user,
                   const TVerdicts& verdicts) {
  if (!request_rules::SameLogin(ChildText(users, record, "USER"), user)) return false;
  std::string hash;
  if (!RecordHash(users, record, hash)) return false;
  auto verdict = verdicts.find(hash);
  return verdict != verdicts.end() && verdict->second;
}

}  // namespace

bool TVeltrinService::CheckUser(const std::string& AUser, const std::string& APassword,
                                std::string& AName, bool& IsAdmin) {
  return CheckLoginUnder(AUser, APassword, AName, IsAdmin, nullptr) == TLoginResult::kAccepted;
}

TVeltrinService::TLoginResult TVeltrinService::CheckLogin(const std::string& AUser,
                                                          const std::string& APassword,
                                                          std::string& AName, bool& IsAdmin,
                                                          TDocumentLockGuard& Lock) {
  return CheckLoginUnder(AUser, APassword, AName, IsAdmin, &Lock);
}

TVeltrinService::TLoginResult TVeltrinService::CheckLoginUnder(const std::string& AUser,
                                                               const std::string& APassword,
                                                               std::string& AName, bool& IsAdmin,
                                                               TDocumentLockGuard* Lock) {
  AName.clear();
  IsAdmin = false;
  TQuickDom& users = *UserDom;
  TVerdicts verdicts;
  int remembered = 0;
  if (!Verify(users, PasswordCache, AUser, APassword, Lock, verdicts, remembered)) {
    return TLoginResult::kStopped;
  }
  bool result = false;
  bool marked = false;
  ForEachRecord(users, [&](TXpNode record) {
    if (!RecordMatches(users, record, AUser, verdicts)) return true;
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
  if (marked) return TLoginResult::kLoggedOut;
  if (!result && !AUser.empty() && !APassword.empty()) {
    WriteLog("User (" + AUser + ") check failed.");
  }
  return result ? TLoginResult::kAccepted : TLoginResult::kRefused;
}

void TVeltrinService::LogoutUser(const std::string& AUser, const std::string& APassword) {
  LogoutUnder(AUser, APassword, nullptr);
}

bool TVeltrinService::LogoutWithLock(const std::string& AUser, const std::string& APassword,
                                     TDocumentLockGuard& Lock) {
  return LogoutUnder(AUser, APassword, &Lock);
}

bool TVeltrinService::LogoutUnder(const std::string& AUser, const std::string& APassword,
                                  TDocumentLockGuard* Lock) {
  TQuickDom& users = *UserDom;
  TVerdicts verdicts;
  // The logout is answered alike for every name and every password: its
  // time must not tell either. A remembered password would be answered
  // sooner than a wrong one, so each verdict from memory costs a full
  // verification all the same.
  int remembered = 0;
  if (!Verify(users, PasswordCache, AUser, APassword, Lock, verdicts, remembered)) return false;
  if (remembered > 0) {
    if (Lock != nullptr) Lock->Unlock();
    for (int i = 0; i < remembered; ++i) PasswordCache.VerifyUnknownUser(APassword);
    if (Lock != nullptr && !Lock->Relock()) return false;
  }
  ForEachRecord(users, [&](TXpNode record) {
    if (RecordMatches(users, record, AUser, verdicts) && !FindChild(users, record, "LOGOUT")) {
      users.SetCursor(record);
      users.AddChild("LOGOUT");
    }
    return true;
  });
  return true;
}
