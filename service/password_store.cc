#include "service/password_store.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>

#include "xmldoc/quickdom.h"

namespace {

// Appends `text` with its length in front, so that no two different
// sequences of texts feed the same bytes to the hash.
void UpdateWithText(crypto_generichash_state* state, const std::string& text) {
  unsigned char length[8];
  std::uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(n >> (8 * i));
  crypto_generichash_update(state, length, sizeof length);
  crypto_generichash_update(
      state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

void PasswordStoreInitialize() {
  // sodium_init is itself thread-safe and returns 1 once it has run.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

bool IsPasswordHash(const std::string& text) {
  PasswordStoreInitialize();
  // The library reads a C string: a text with a zero byte or one too long
  // for a hash string is no hash.
  if (text.size() >= crypto_pwhash_STRBYTES ||
      text.find('\0') != std::string::npos) {
    return false;
  }
  // -1 means the text does not decode as an argon2id hash string; 0 and 1
  // say whether its cost differs from ours.
  return crypto_pwhash_argon2id_str_needs_rehash(text.c_str(), kPasswordOpsLimit,
                                                 kPasswordMemLimit) != -1;
}

std::string HashPassword(const std::string& password) {
  PasswordStoreInitialize();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            kPasswordOpsLimit, kPasswordMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("Password hashing failed");
  }
  return std::string(out);
}

bool VerifyPasswordHash(const std::string& hash, const std::string& password) {
  if (!IsPasswordHash(hash)) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(),
                                   password.size()) == 0;
}

int HashPlainPasswords(TQuickDom& users) {
  int replaced = 0;
  if (!users.SelectFirst(u"/xUser/User")) return 0;
  TXpNode record = users.GetCursor();
  while (record != nullptr) {
    users.SetCursor(record);
    if (users.FirstChild() && users.FindSibling("PASSWORD")) {
      do {
        std::string text;
        users.GetText(text);
        if (!IsPasswordHash(text)) {
          users.SetText(HashPassword(text));
          ++replaced;
        }
      } while (users.NextSibling("PASSWORD"));
    }
    users.SetCursor(record);
    record = users.NextSibling("User") ? users.GetCursor() : nullptr;
  }
  return replaced;
}

// Half the cores, at least one: guessing from many connections cannot take
// the whole machine or its memory.
const std::size_t TPasswordCache::kConcurrentVerifications =
    std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);

TPasswordCache::TPasswordCache(Verifier verify) : verify_(verify) {
  PasswordStoreInitialize();
  static_assert(sizeof key_ == crypto_generichash_KEYBYTES, "key size");
  crypto_generichash_keygen(key_);
}

std::string TPasswordCache::EntryKey(const std::string& user,
                                     const std::string& password,
                                     const std::string& hash) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, key_, sizeof key_, crypto_generichash_BYTES);
  UpdateWithText(&state, user);
  UpdateWithText(&state, password);
  UpdateWithText(&state, hash);
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash_final(&state, digest, sizeof digest);
  sodium_memzero(&state, sizeof state);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool TPasswordCache::Remembered(const std::string& user, const std::string& password,
                                const std::string& hash) {
  const std::string key = EntryKey(user, password, hash);
  std::lock_guard<std::mutex> lock(mutex_);
  return verified_.count(key) != 0;
}

bool TPasswordCache::Verify(const std::string& user, const std::string& password,
                            const std::string& hash) {
  std::string key = EntryKey(user, password, hash);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (verified_.count(key) != 0) return true;
  }
  // The slow verification runs without the cache's lock.
  if (!FullVerification(hash, password)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (verified_.size() >= kMaxEntries) verified_.clear();
  verified_.insert(std::move(key));
  return true;
}

bool TPasswordCache::VerifyUnknownUser(const std::string& password) {
  // The decoy is the hash of a random password that is never kept, made
  // with the cost of the hashes that Veltrin writes.
  std::call_once(decoy_once_, [this] {
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    char hex[2 * sizeof secret + 1];
    sodium_bin2hex(hex, sizeof hex, secret, sizeof secret);
    sodium_memzero(secret, sizeof secret);
    decoy_hash_ = HashPassword(hex);
    sodium_memzero(hex, sizeof hex);
  });
  FullVerification(decoy_hash_, password);
  return false;
}

bool TPasswordCache::FullVerification(const std::string& hash, const std::string& password) {
  {
    std::unique_lock<std::mutex> lock(turns_mutex_);
    turn_free_.wait(lock, [this] { return running_ < kConcurrentVerifications; });
    ++running_;
  }
  // Gives the turn back however the verification ends.
  struct Turn {
    TPasswordCache* cache;
    ~Turn() {
      std::lock_guard<std::mutex> lock(cache->turns_mutex_);
      --cache->running_;
      cache->turn_free_.notify_one();
    }
  } turn{this};
  ++full_verifications_;
  return verify_(hash, password);
}

void TPasswordCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  verified_.clear();
}
