#include "service/password_store.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "xmldoc/quickdom.h"

namespace {

// Made by crypto_pwhash_str with opslimit 1 and memlimit 4 MiB from "pw".
const char kHashOfPw[] =
    "$argon2id$v=19$m=4096,t=1,p=1$9qF8YhN8nC+NTP/yTbrSoQ$"
    "IKq8xARzbPYJZhgZwk0O4utE4kYIh7zvE8V+o/iu4b8";

TEST(PasswordStoreTest, IsPasswordHash) {
  struct Case {
    // A std::string, not a char pointer, so that the case ending in a zero byte keeps that byte.
    // In the shortened case, sizeof also counts the terminating zero, so subtracting 2 drops
    // exactly one character of the hash.
    std::string text;
    bool hash;
  } cases[] = {
      {kHashOfPw, true},
      {"$argon2id$v=19$m=8192,t=2,p=1$GKY7eVRdwD8+C/5uK8i2qg$"
       "YxCiioCGpMkkAyJueiQjZ0gq/OnFfFlbey2P4UYEYWg",
       true},
      {"", false},
      {"veltrin", false},
      {"$argon2id$", false},
      // Cut short by one character, and with a blank after it.
      {std::string(kHashOfPw, sizeof kHashOfPw - 2), false},
      {std::string(kHashOfPw) + " ", false},
      // argon2i is not the algorithm of the store.
      {"$argon2i$v=19$m=4096,t=1,p=1$9qF8YhN8nC+NTP/yTbrSoQ$"
       "IKq8xARzbPYJZhgZwk0O4utE4kYIh7zvE8V+o/iu4b8",
       false},
      {std::string(kHashOfPw) + std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hash, IsPasswordHash(c.text)) << c.text;
  }
}

TEST(PasswordStoreTest, HashAndVerify) {
  std::string hash = HashPassword("Secret 1");
  // The first 30 characters hold the algorithm, version and cost settings; the random salt starts
  // right after them.
  EXPECT_EQ("$argon2id$v=19$m=8192,t=2,p=1$", hash.substr(0, 30));
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_TRUE(VerifyPasswordHash(hash, "Secret 1"));
  EXPECT_FALSE(VerifyPasswordHash(hash, "secret 1"));
  EXPECT_FALSE(VerifyPasswordHash(hash, "Secret 1 "));
  EXPECT_FALSE(VerifyPasswordHash(hash, ""));
  // A fresh salt every time.
  EXPECT_NE(hash, HashPassword("Secret 1"));

  // This hash was made with m=4096,t=1, not the m=8192,t=2 of new hashes, so verification has to
  // take the cost from the hash itself.
  EXPECT_TRUE(VerifyPasswordHash(kHashOfPw, "pw"));
  EXPECT_FALSE(VerifyPasswordHash(kHashOfPw, "PW"));
  // A text that is no hash verifies nothing, not even itself.
  EXPECT_FALSE(VerifyPasswordHash("veltrin", "veltrin"));

  std::string empty = HashPassword("");
  EXPECT_TRUE(VerifyPasswordHash(empty, ""));
  EXPECT_FALSE(VerifyPasswordHash(empty, " "));

  // Bytes of the code page beyond ASCII, zero byte included, are hashed as
  // they are.
  std::string odd("\xE9t\xE9\0x", 5);
  // The explicit length 5 keeps the zero byte and the x after it. Treated as a C string, the
  // password would end after three bytes and the shorter one below would match too.
  std::string odd_hash = HashPassword(odd);
  EXPECT_TRUE(VerifyPasswordHash(odd_hash, odd));
  EXPECT_FALSE(VerifyPasswordHash(odd_hash, "\xE9t\xE9"));
}

class HashPlainPasswordsTest : public ::testing::Test {
 protected:
  void Load(const std::string& xml) {
    char name[] = "/tmp/password_store_testXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
      // The inner scope closes the stream, so the whole text is on disk before the document is
      // loaded.
      std::ofstream out(name, std::ios::binary);
      out << xml;
    }
    ASSERT_EQ(0, dom_.LoadFromFile(name));
    std::remove(name);
  }
  // Returns an empty string both for a missing node and for an empty one, so a test for absence
  // must call SelectFirst itself.
  std::string Text(const std::u16string& xpath) {
    std::string text;
    if (dom_.SelectFirst(xpath)) dom_.GetText(text);
    return text;
  }
  TQuickDom dom_;
};

TEST_F(HashPlainPasswordsTest, ReplacesPlainTextsOfRecordsOnly) {
  Load(std::string("<xUser>"
                   "<User><USER>a</USER><PASSWORD>alpha one</PASSWORD></User>"
                   "<User><USER>b</USER><PASSWORD/></User>"
                   "<User><USER>c</USER><PASSWORD>") +
       kHashOfPw +
       "</PASSWORD></User>"
       "<User><USER>d</USER></User>"
       "<User/>"
       "<User><PASSWORD>first</PASSWORD><PASSWORD>second</PASSWORD></User>"
       "<Other><PASSWORD>kept</PASSWORD></Other>"
       "</xUser>");
  // Counts passwords, not records: one each for a and b, two for the sixth record. The one of c is
  // already a hash, d has none, and Other is not a User.
  EXPECT_EQ(4, HashPlainPasswords(dom_));

  std::string a = Text(u"/xUser/User[1]/PASSWORD");
  EXPECT_TRUE(VerifyPasswordHash(a, "alpha one")) << a;
  // An empty element counts as the plain empty password and receives a hash too.
  std::string b = Text(u"/xUser/User[2]/PASSWORD");
  EXPECT_TRUE(VerifyPasswordHash(b, "")) << b;
  EXPECT_EQ(kHashOfPw, Text(u"/xUser/User[3]/PASSWORD"));
  EXPECT_FALSE(dom_.SelectFirst(u"/xUser/User[4]/PASSWORD"));
  EXPECT_TRUE(VerifyPasswordHash(Text(u"/xUser/User[6]/PASSWORD[1]"), "first"));
  EXPECT_TRUE(VerifyPasswordHash(Text(u"/xUser/User[6]/PASSWORD[2]"), "second"));
  EXPECT_EQ("kept", Text(u"/xUser/Other/PASSWORD"));
  // The names stay.
  EXPECT_EQ("a", Text(u"/xUser/User[1]/USER"));

  // A second pass finds nothing left to hash.
  EXPECT_EQ(0, HashPlainPasswords(dom_));
  // Salts are fresh for each hash, so an equal text proves that the password was not hashed again.
  EXPECT_EQ(a, Text(u"/xUser/User[1]/PASSWORD"));
}

TEST_F(HashPlainPasswordsTest, OtherDocumentElementIsLeftAlone) {
  Load("<Users><User><PASSWORD>plain</PASSWORD></User></Users>");
  EXPECT_EQ(0, HashPlainPasswords(dom_));
  EXPECT_EQ("plain", Text(u"/Users/User/PASSWORD"));
}

// A verifier that accepts one fixed pair and can be switched off.
bool g_accept = true;
bool FakeVerify(const std::string& hash, const std::string& password) {
  return g_accept && hash == "H1" && password == "pw";
}

TEST(PasswordCacheTest, RemembersSuccessForTheSameHashOnly) {
  g_accept = true;
  TPasswordCache cache(FakeVerify);
  EXPECT_TRUE(cache.Verify("alice", "pw", "H1"));
  // From now on the verifier refuses everything: only remembered entries pass.
  g_accept = false;
  EXPECT_TRUE(cache.Verify("alice", "pw", "H1"));
  EXPECT_FALSE(cache.Verify("alice", "pw", "H2"));
  EXPECT_FALSE(cache.Verify("bob", "pw", "H1"));
  EXPECT_FALSE(cache.Verify("alice", "pW", "H1"));
  // Length prefixes keep the parts apart.
  EXPECT_FALSE(cache.Verify("alicep", "w", "H1"));
  cache.Clear();
  EXPECT_FALSE(cache.Verify("alice", "pw", "H1"));
}

TEST(PasswordCacheTest, FailuresAreNotRemembered) {
  g_accept = false;
  TPasswordCache cache(FakeVerify);
  EXPECT_FALSE(cache.Verify("alice", "pw", "H1"));
  g_accept = true;
  EXPECT_TRUE(cache.Verify("alice", "pw", "H1"));
}

// A verifier that accepts everything and keeps the hash it was given.
std::string g_seen_hash;
// Since this accepts everything, a refusal in the test below must come from the cache itself.
bool AcceptAndRecord(const std::string& hash, const std::string&) {
  g_seen_hash = hash;
  return true;
}

TEST(PasswordCacheTest, UnknownUsersCostAFullVerificationAndNeverPass) {
  TPasswordCache cache(AcceptAndRecord);
  EXPECT_FALSE(cache.VerifyUnknownUser("pw"));
  EXPECT_TRUE(IsPasswordHash(g_seen_hash)) << g_seen_hash;
  const std::string decoy = g_seen_hash;
  EXPECT_FALSE(cache.VerifyUnknownUser(""));
  EXPECT_EQ(decoy, g_seen_hash);
  EXPECT_EQ(2u, cache.FullVerifications());
  // Remembered successes are no full verifications.
  EXPECT_TRUE(cache.Verify("u", "pw", "H"));
  EXPECT_TRUE(cache.Verify("u", "pw", "H"));
  // Two calls for unknown users plus the first Verify make 3; the repeated Verify is answered from
  // memory.
  EXPECT_EQ(3u, cache.FullVerifications());
}

// A verifier that takes a while and notes how many run at once.
std::atomic<int> g_running{0};
std::atomic<int> g_most_running{0};
bool SlowVerify(const std::string&, const std::string&) {
  const int now = ++g_running;
  int most = g_most_running.load();
  // Raises the recorded maximum without a lock. A failed exchange reloads `most`: with now 2 and
  // most 1, if another thread has stored 3, `most` becomes 3 and the loop ends.
  while (now > most && !g_most_running.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  --g_running;
  // Refusing keeps the results from being remembered, so each call costs a full verification.
  return false;
}

TEST(PasswordCacheTest, FullVerificationsTakeTurns) {
  TPasswordCache cache(SlowVerify);
  const std::size_t turns = TPasswordCache::kConcurrentVerifications;
  std::vector<std::thread> threads;
  // More threads than turns, so some must wait: a limit of 2 would give 10 threads. Even ones use
  // Verify and odd ones VerifyUnknownUser, which shows that both share one limit.
  for (std::size_t i = 0; i < 4 * turns + 2; ++i) {
    threads.emplace_back([&cache, i] {
      if (i % 2 == 0) {
        cache.Verify("u", "wrong" + std::to_string(i), "H");
      } else {
        cache.VerifyUnknownUser("wrong");
      }
    });
  }
  // The threads use `cache` by reference, and the counts are final only once all have ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(4 * turns + 2, cache.FullVerifications());  // every one ran
  EXPECT_LE(static_cast<std::size_t>(g_most_running.load()), turns);
  EXPECT_GE(g_most_running.load(), 1);
}

TEST(PasswordCacheTest, RealHashes) {
  TPasswordCache cache;
  EXPECT_TRUE(cache.Verify("u", "pw", kHashOfPw));
  EXPECT_TRUE(cache.Verify("u", "pw", kHashOfPw));
  EXPECT_FALSE(cache.Verify("u", "px", kHashOfPw));
  // A stored plain text is refused even when the password equals it.
  EXPECT_FALSE(cache.Verify("u", "pw", "pw"));
}

}  // namespace
