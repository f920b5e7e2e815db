// Runs the built Tobrin against a small target program that writes its working
// folder and arguments to the file named by LAUNCHER_RECORD.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The mount point that holds `folder`, as findmnt reads it from
// /proc/self/mountinfo.
std::string MountPointOf(const std::string& folder) {
  std::string command = "findmnt -n -o TARGET --target '" + folder + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "?";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  // A folder mounted over more than once is listed once per mount.
  return out.substr(0, out.find('\n'));
}

struct TobrinRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("/tmp");
    record_ = dir_ + "/record";
    setenv("LAUNCHER_RECORD", record_.c_str(), 1);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (!shm_dir_.empty()) fs::remove_all(shm_dir_, ec);
  }

  static std::string MakeTempFolder(const std::string& parent) {
    std::string templ = parent + "/launcher-test-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) return "";
    return fs::canonical(templ).string();
  }

  // Copies the target program to `path`, creating its folder.
  static void PlaceTarget(const std::string& path,
                          fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(RECORD_TARGET_PROGRAM, path);
    fs::permissions(path, perms);
  }

  // Runs Tobrin in `cwd` with `args` and waits for it (not for its target).
  TobrinRun RunTobrin(const std::string& cwd, const std::vector<std::string>& args) {
    std::string out_file = dir_ + "/tobrin.out";
    std::string err_file = dir_ + "/tobrin.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {TOBRIN_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    TobrinRun run;
    pid_t pid;
    if (posix_spawn(&pid, TOBRIN_PROGRAM, &actions, nullptr, argv.data(),
                    environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(out_file);
    run.err = ReadFile(err_file);
    return run;
  }

  // The target's record; empty when none appeared. The launcher does not wait
  // for its target, so the record may come a little after the launcher ends.
  std::string WaitForRecord() {
    for (int i = 0; i < 400; ++i) {
      if (fs::exists(record_)) return ReadFile(record_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  std::string dir_;
  std::string shm_dir_;
  std::string record_;
};

TEST_F(LauncherTest, PathWithFurtherArgumentsOneHoldingABlank) {
  PlaceTarget(dir_ + "/bin/target");
  TobrinRun run = RunTobrin(dir_, {dir_ + "/bin/target", "a", "b c"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("cwd " + dir_ + "/bin\n"
            "arg [" + MountPointOf(dir_ + "/bin") + "]\n"
            "arg [a]\n"
            "arg [b]\n"
            "arg [c]\n",
            WaitForRecord());
}

TEST_F(LauncherTest, FolderNameWithBlanks) {
  PlaceTarget(dir_ + "/my tools/the target");
  TobrinRun run = RunTobrin("/", {dir_ + "/my tools/the target", "x"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("cwd " + dir_ + "/my tools\n"
            "arg [" + MountPointOf(dir_ + "/my tools") + "]\n"
            "arg [x]\n",
            WaitForRecord());
}

// A name without a folder runs in the launcher's own folder, yet the file
// started is the one found in the current folder.
TEST_F(LauncherTest, BareNameInCurrentFolder) {
  PlaceTarget(dir_ + "/target");
  const std::string own_folder =
      fs::canonical(fs::path(TOBRIN_PROGRAM).parent_path()).string();
  TobrinRun run = RunTobrin(dir_, {"target", "x"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("cwd " + own_folder + "\n"
            "arg [" + MountPointOf(own_folder) + "]\n"
            "arg [x]\n",
            WaitForRecord());
}

// A relative folder has no drive: argument 2 becomes the first argument.
TEST_F(LauncherTest, RelativePathWithFolder) {
  PlaceTarget(dir_ + "/sub/target");
  TobrinRun run = RunTobrin(dir_, {"sub/target", "x", "y"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("cwd " + dir_ + "/sub\n"
            "arg [x]\n"
            "arg [y]\n",
            WaitForRecord());
}

TEST_F(LauncherTest, DriveIsTheMountPointOfTheFolder) {
  if (MountPointOf("/dev/shm") != "/dev/shm") {
    GTEST_SKIP() << "/dev/shm is no mount point here";
  }
  shm_dir_ = MakeTempFolder("/dev/shm");
  ASSERT_FALSE(shm_dir_.empty());
  PlaceTarget(shm_dir_ + "/target");
  TobrinRun run = RunTobrin(dir_, {shm_dir_ + "/target"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("cwd " + shm_dir_ + "\n"
            "arg [/dev/shm]\n",
            WaitForRecord());
}

// Nothing is started and nothing is shown.
TEST_F(LauncherTest, NothingHappens) {
  fs::create_directories(dir_ + "/folder");
  const std::vector<std::vector<std::string>> cases = {
      {},                           // no argument
      {dir_ + "/folder"},           // a folder
      {dir_ + "/folder/", "a"},     // a folder, with a closing "/"
      {dir_ + "/missing", "a"},     // no such file
      {""},                         // an empty path
  };
  for (const auto& args : cases) {
    TobrinRun run = RunTobrin(dir_, args);
    const std::string label = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(0, run.exit_code) << label;
    EXPECT_EQ("", run.out) << label;
    EXPECT_EQ("", run.err) << label;
  }
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(LauncherTest, CreationFailuresAreReportedOnStderr) {
  {
    std::ofstream text(dir_ + "/notes.txt");
    text << "hello\n";
  }
  fs::permissions(dir_ + "/notes.txt", fs::perms::owner_all);
  PlaceTarget(dir_ + "/no-exec",
              fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {dir_ + "/notes.txt",
       "Error creating process, GetLastError reports Exec format error\n"},
      {dir_ + "/no-exec",
       "Error creating process, GetLastError reports Permission denied\n"},
  };
  for (const Case& c : cases) {
    TobrinRun run = RunTobrin(dir_, {c.path, "a"});
    EXPECT_EQ(0, run.exit_code) << c.path;
    EXPECT_EQ("", run.out) << c.path;
    EXPECT_EQ(c.err, run.err) << c.path;
  }
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
