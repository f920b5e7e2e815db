// Password hashes of the users document and the cache of verified logins.
//
// The PASSWORD text of a user record never holds a password in clear: it
// holds an argon2id hash string as libsodium's crypto_pwhash_str writes it
// ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"). When the users document is
// loaded, HashPlainPasswords replaces every text that is no such hash by the
// hash of that text, so an installation that starts from a seed file with
// plain passwords keeps only hashes from its first save on.
//
// Cost: one verification runs argon2id with kPasswordOpsLimit passes over
// kPasswordMemLimit bytes, about 10 ms on a current server core. Since a
// browser sends the same credentials with every page, style sheet and image,
// TPasswordCache remembers successful verifications, so a user pays for one
// verification per login, not per request.
//
// Passwords are 8-bit text in the system's code page, hashed byte for byte.
//
// Thread safety: the free functions are safe from any thread; a
// TPasswordCache may be shared by several threads.
#ifndef VELTRIN_SERVICE_PASSWORD_STORE_H_
#define VELTRIN_SERVICE_PASSWORD_STORE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>

class TQuickDom;

// argon2id cost of every hash that Veltrin writes: 2 passes over 8 MiB.
constexpr unsigned long long kPasswordOpsLimit = 2;
constexpr std::size_t kPasswordMemLimit = 8u * 1024 * 1024;

// Makes libsodium ready. Every function here calls it; it is idempotent and
// thread-safe. Throws std::runtime_error when libsodium cannot start.
void PasswordStoreInitialize();

// True when `text` is a well-formed argon2id hash string (of any cost).
bool IsPasswordHash(const std::string& text);

// The argon2id hash string of `password`, with a fresh random salt.
// Throws std::runtime_error when the hash cannot be computed (no memory).
std::string HashPassword(const std::string& password);

// True when `password` is the password that `hash` was made from. False for
// a wrong password and for a `hash` that is no hash string.
bool VerifyPasswordHash(const std::string& hash, const std::string& password);

// Replaces the text of every PASSWORD child of every record of a users
// document (User elements under the document element xUser) by its hash,
// unless the text is a hash already. An empty PASSWORD element gets the hash
// of the empty password. Other elements and a document without xUser stay
// untouched. Returns the number of texts replaced. The cursor is left on no
// particular node. Throws std::runtime_error as HashPassword does.
int HashPlainPasswords(TQuickDom& users);

// Successful verifications, remembered for the life of the process.
//
// An entry is the keyed BLAKE2b hash (crypto_generichash, with a key drawn at
// random when the cache is made) of the user name, the password and the hash
// string that the password was verified against. Neither the password nor
// anything from which it could be guessed without the key is kept. An entry
// counts only for the very hash string it was made with: when a record's
// PASSWORD changes, the old entries no longer match anything. Failed
// verifications are never remembered, so a wrong password always costs a
// full verification.
class TPasswordCache {
 public:
  // At most this many entries; a full cache is emptied and starts again.
  static constexpr std::size_t kMaxEntries = 4096;
  // Full verifications that run at the same time.
  static const std::size_t kConcurrentVerifications;

  // How a password is checked against a hash string when no entry answers.
  using Verifier = bool (*)(const std::string& hash, const std::string& password);

  // `verify` is VerifyPasswordHash unless a test passes its own.
  explicit TPasswordCache(Verifier verify = VerifyPasswordHash);
  TPasswordCache(const TPasswordCache&) = delete;
  TPasswordCache& operator=(const TPasswordCache&) = delete;

  // True when `password` matches `hash`: at once when this user and
  // password were verified against this same hash string before, otherwise
  // by a full verification, whose success is remembered.
  bool Verify(const std::string& user, const std::string& password,
              const std::string& hash);

  // True when this user and password verified against this same hash
  // string before: Verify would answer at once, without a full
  // verification.
  bool Remembered(const std::string& user, const std::string& password,
                  const std::string& hash);

  // Runs a full verification of `password` against the hash of a random
  // password that is never kept, and returns false. A login under an
  // unknown user name calls it, so that it takes as long as a login with a
  // wrong password and the time of the answer does not tell which user
  // names exist. The first call also makes that hash (one more hashing).
  bool VerifyUnknownUser(const std::string& password);

  // How many full verifications have run (remembered successes excluded).
  std::size_t FullVerifications() const { return full_verifications_.load(); }

  // Forgets every entry.
  void Clear();

 private:
  std::string EntryKey(const std::string& user, const std::string& password,
                       const std::string& hash) const;
  // Runs verify_ once a turn is free.
  bool FullVerification(const std::string& hash, const std::string& password);

  const Verifier verify_;
  unsigned char key_[32];  // set once by the constructor
  std::mutex mutex_;
  std::unordered_set<std::string> verified_;  // Guarded by mutex_
  std::once_flag decoy_once_;
  std::string decoy_hash_;  // set once, under decoy_once_
  std::atomic<std::size_t> full_verifications_{0};
  std::mutex turns_mutex_;
  std::condition_variable turn_free_;
  std::size_t running_ = 0;  // Guarded by turns_mutex_
};

#endif  // VELTRIN_SERVICE_PASSWORD_STORE_H_
