// CheckUser and LogoutUser over a small users document.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "service/password_store.h"
#include "service/vcard_main.h"

namespace {

const char kUsers[] =
    "<xUser>"
    "<User><USER>alice</USER><PASSWORD>pw1</PASSWORD><NAME>Alice</NAME></User>"
    "<User><USER>ALICE</USER><PASSWORD>pw1</PASSWORD><NAME>Alice Admin</NAME>"
    "<ADMIN>false</ADMIN></User>"
    "<User><USER>\xC9mile</USER><PASSWORD>e e</PASSWORD><NAME>Emile</NAME></User>"
    "<User><USER>nopass</USER><NAME>No password</NAME></User>"
    "<User><USER>empty</USER><PASSWORD/><NAME>Empty</NAME></User>"
    "<User><PASSWORD>anon</PASSWORD><NAME>Anonymous</NAME></User>"
    "<User><USER>o'brien</USER><PASSWORD>x\"y</PASSWORD></User>"
    "<Group><User><USER>deep</USER><PASSWORD>deep</PASSWORD></User></Group>"
    "</xUser>";

class RequestUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/request_users_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    app_ = std::make_unique<TServiceApplication>(std::vector<std::string>{}, dir_ + "/veltrind");
    app_->CreateForm(&VeltrinService);
    module_ = VeltrinService;
    module_->AppDir = dir_;
    Load(kUsers);
  }
  void TearDown() override {
    app_.reset();
    ASSERT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
  }
  // Loads the users document as the start does: plain passwords hashed.
  void Load(const std::string& xml) {
    const std::string path = dir_ + "/user.xml";
    {
      std::ofstream out(path, std::ios::binary);
      out << xml;
    }
    ASSERT_EQ(0, module_->UserDom->LoadFromFile(path));
    HashPlainPasswords(*module_->UserDom);
  }
  bool Check(const std::string& user, const std::string& password) {
    name_ = "unset";
    admin_ = true;
    return module_->CheckUser(user, password, name_, admin_);
  }
  bool Has(const std::u16string& xpath) { return module_->UserDom->SelectFirst(xpath); }
  // The day's log lines without their time stamps.
  std::string LogMessages() {
    std::string messages;
    DIR* folder = opendir(dir_.c_str());
    while (dirent* entry = readdir(folder)) {
      std::string file = entry->d_name;
      if (file.size() != 12 || file.compare(8, 4, ".log") != 0) continue;
      std::ifstream in(dir_ + "/" + file, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) messages += line.substr(14, line.size() - 15) + "\n";
    }
    closedir(folder);
    return messages;
  }

  std::string dir_;
  std::unique_ptr<TServiceApplication> app_;
  TVeltrinService* module_ = nullptr;
  std::string name_;
  bool admin_ = false;
};

TEST_F(RequestUsersTest, RecordMatching) {
  struct Case {
    const char* user;
    const char* password;
    bool ok;
    const char* name;
    bool admin;
  } cases[] = {
      // The later of two matching records gives name and rights; an ADMIN
      // element grants them whatever it holds.
      {"Alice", "pw1", true, "Alice Admin", true},
      {"alice", "PW1", false, "", false},
      {"alice", "pw1 ", false, "", false},
      {"\xC9MILE", "e e", true, "Emile", false},
      {"\xE9mile", "e e", false, "", false},
      {"nopass", "", false, "", false},
      {"empty", "", true, "Empty", false},
      {"empty", "x", false, "", false},
      {"", "anon", true, "Anonymous", false},
      {"O'Brien", "x\"y", true, "", false},
      {"' or '1'='1", "x\"y", false, "", false},
      {"deep", "deep", false, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, Check(c.user, c.password)) << c.user;
    if (c.ok) {
      EXPECT_EQ(c.name, name_) << c.user;
      EXPECT_EQ(c.admin, admin_) << c.user;
    } else {
      EXPECT_FALSE(admin_) << c.user;
    }
  }
  // Only failures with both texts given are logged, with the name as sent.
  EXPECT_EQ(
      "User (alice) check failed.\n"
      "User (alice) check failed.\n"
      "User (\xE9mile) check failed.\n"
      "User (empty) check failed.\n"
      "User (' or '1'='1) check failed.\n"
      "User (deep) check failed.\n",
      LogMessages());
}

TEST_F(RequestUsersTest, LineBreaksInAUserNameStayInsideItsLogLine) {
  // The user name comes from the client: it must not add lines of its own.
  EXPECT_FALSE(Check("x\r\n12:00:00:000: Stopping Veltrin", "pw"));
  EXPECT_FALSE(Check("a\nb\rc", "pw"));
  EXPECT_EQ(
      "User (x  12:00:00:000: Stopping Veltrin) check failed.\n"
      "User (a b c) check failed.\n",
      LogMessages());
}

TEST_F(RequestUsersTest, LogoutMarkCycle) {
  module_->LogoutUser("\xC9MILE", "e e");
  module_->LogoutUser("\xC9mile", "e e");  // a second mark is not added
  EXPECT_TRUE(Has(u"/xUser/User[3]/LOGOUT"));
  EXPECT_FALSE(Has(u"/xUser/User[3]/LOGOUT[2]"));
  EXPECT_TRUE(Has(u"/xUser/User[3]/*[last()][self::LOGOUT]"));

  EXPECT_FALSE(Check("\xC9mile", "e e"));
  EXPECT_FALSE(Has(u"/xUser/User[3]/LOGOUT"));
  EXPECT_TRUE(Check("\xC9mile", "e e"));

  // Both alice records get a mark; each check removes one.
  module_->LogoutUser("alice", "pw1");
  EXPECT_FALSE(Check("alice", "pw1"));
  EXPECT_FALSE(Check("ALICE", "pw1"));
  EXPECT_TRUE(Check("alice", "pw1"));

  // Wrong credentials mark nothing.
  module_->LogoutUser("alice", "wrong");
  module_->LogoutUser("nobody", "pw1");
  EXPECT_FALSE(Has(u"//LOGOUT"));
  EXPECT_TRUE(Check("alice", "pw1"));

  // A failure at a mark writes no log line.
  EXPECT_EQ("", LogMessages());
}

TEST_F(RequestUsersTest, ChangedPasswordsAreNotServedFromTheCache) {
  ASSERT_TRUE(Check("empty", ""));
  ASSERT_TRUE(Has(u"/xUser/User[5]/PASSWORD"));
  module_->UserDom->SetText(HashPassword("new one"));
  EXPECT_FALSE(Check("empty", ""));
  EXPECT_TRUE(Check("empty", "new one"));

  // A plain text put there after the load is hashed when it is first met.
  ASSERT_TRUE(Has(u"/xUser/User[5]/PASSWORD"));
  module_->UserDom->SetText("plain");
  EXPECT_TRUE(Check("empty", "plain"));
  std::string stored;
  ASSERT_TRUE(Has(u"/xUser/User[5]/PASSWORD"));
  module_->UserDom->GetText(stored);
  EXPECT_TRUE(IsPasswordHash(stored)) << stored;
}

// The time of a refusal must not tell whether the user name exists: every
// refused name costs the same number of full verifications.
TEST_F(RequestUsersTest, UnknownNamesCostAVerificationLikeWrongPasswords) {
  struct Case {
    const char* user;
    const char* password;
    size_t verifications;
  };
  const Case cases[] = {
      {"\xC9mile", "wrong", 1},   // known name, wrong password
      {"nobody", "wrong", 1},     // unknown name
      {"nopass", "x", 1},         // known name without a password
      {"nobody", "", 1},          // unknown name, no password
  };
  for (const Case& c : cases) {
    size_t before = module_->PasswordCache.FullVerifications();
    EXPECT_FALSE(Check(c.user, c.password)) << c.user;
    EXPECT_EQ(c.verifications, module_->PasswordCache.FullVerifications() - before)
        << c.user;
    // The logout request checks the credentials in the same way.
    before = module_->PasswordCache.FullVerifications();
    module_->LogoutUser(c.user, c.password);
    EXPECT_EQ(c.verifications, module_->PasswordCache.FullVerifications() - before)
        << "logout " << c.user;
  }
}

// A logout costs one full verification per hash it checks whether the
// password is right (and remembered from an earlier request) or wrong, so
// that its time tells neither; a right one still marks the login.
TEST_F(RequestUsersTest, LogoutCostsTheSameVerificationsForRightAndWrongPasswords) {
  ASSERT_TRUE(Check("\xC9mile", "e e"));  // remembered from here on
  for (const char* password : {"e e", "wrong"}) {
    const size_t before = module_->PasswordCache.FullVerifications();
    module_->LogoutUser("\xC9mile", password);
    EXPECT_EQ(1u, module_->PasswordCache.FullVerifications() - before) << password;
  }
  EXPECT_TRUE(Has(u"/xUser/User[3]/LOGOUT"));
  EXPECT_FALSE(Check("\xC9mile", "e e"));
  EXPECT_TRUE(Check("\xC9mile", "e e"));
  // Through the handler's check, with the lock let go for the verification.
  TDocumentLock lock;
  lock.Create();
  TDocumentLockGuard guard(lock);
  const size_t before = module_->PasswordCache.FullVerifications();
  ASSERT_TRUE(module_->LogoutWithLock("\xC9mile", "e e", guard));
  EXPECT_TRUE(guard.Held());
  EXPECT_EQ(1u, module_->PasswordCache.FullVerifications() - before);
  EXPECT_TRUE(Has(u"/xUser/User[3]/LOGOUT"));
}

// The handler's check lets the document lock go while it verifies: another
// request that waits for the lock runs meanwhile, and a password that it
// changes meanwhile is the one checked.
TEST_F(RequestUsersTest, VerificationRunsWithoutTheLock) {
  // Twenty records of one name: twenty verifications with the lock let go,
  // time enough for the waiting thread.
  std::string xml = "<xUser>";
  for (int i = 0; i < 20; ++i) xml += "<User><USER>carol</USER><PASSWORD>old " + std::to_string(i) + "</PASSWORD></User>";
  xml += "<User><USER>carol</USER><PASSWORD>old</PASSWORD><NAME>Carol</NAME></User></xUser>";
  Load(xml);
  TDocumentLock lock;
  lock.Create();
  TDocumentLockGuard guard(lock);
  ASSERT_TRUE(guard.Held());
  std::thread other([&] {
    TDocumentLockGuard hold(lock);
    ASSERT_TRUE(hold.Held());
    ASSERT_TRUE(Has(u"/xUser/User[21]/PASSWORD"));
    module_->UserDom->SetText(HashPassword("new"));
  });
  // Let the other thread reach the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(TVeltrinService::TLoginResult::kAccepted,
            module_->CheckLogin("carol", "new", name_, admin_, guard));
  EXPECT_TRUE(guard.Held());
  EXPECT_EQ("Carol", name_);
  guard.Unlock();
  other.join();

  // With the old password: refused, with the log line of CheckUser.
  ASSERT_TRUE(guard.Relock());
  EXPECT_EQ(TVeltrinService::TLoginResult::kRefused,
            module_->CheckLogin("carol", "old", name_, admin_, guard));
  EXPECT_EQ("User (carol) check failed.\n", LogMessages());
  // A logout mark is told apart from a refusal.
  ASSERT_TRUE(module_->LogoutWithLock("carol", "new", guard));
  EXPECT_EQ(TVeltrinService::TLoginResult::kLoggedOut,
            module_->CheckLogin("carol", "new", name_, admin_, guard));
  EXPECT_EQ(TVeltrinService::TLoginResult::kAccepted,
            module_->CheckLogin("carol", "new", name_, admin_, guard));

  // A lock that died meanwhile (the service stopped) is not taken again.
  lock.Dispose();
  EXPECT_EQ(TVeltrinService::TLoginResult::kStopped,
            module_->CheckLogin("carol", "new", name_, admin_, guard));
  EXPECT_FALSE(guard.Held());
}

TEST_F(RequestUsersTest, DocumentWithoutUserRoot) {
  Load("<Users><User><USER>a</USER><PASSWORD>b</PASSWORD></User></Users>");
  EXPECT_FALSE(Check("a", "b"));
  module_->LogoutUser("a", "b");
  EXPECT_FALSE(Has(u"//LOGOUT"));
}

}  // namespace
