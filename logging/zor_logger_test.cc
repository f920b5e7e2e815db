/*
 * Runs the logger on real files in a temporary folder and compares the bytes, the folder listing
 * and the counters it leaves behind. Where dates matter, a fake clock reads a time held by the
 * fixture, so a test moves to another day by assigning one field. Lost entries are provoked with a
 * second process that holds the lock, a folder in the file's place and a full device. The test on
 * the system clock can check only the shape of its output, since the time is not known beforehand.
 */
#include "logging/zor_logger.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so neither the folder nor the time carries
// over from one test to the next.
class ZorLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zor_logger_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The one-digit fields make zero padding visible: this time gives the file name 20240315 and
    // the stamp 09:05:03:007.
    now_ = {2024, 3, 15, 9, 5, 3, 7};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The clock reads now_ at the moment of each call, so a change to now_ reaches a logger that
  // already exists. It holds a pointer to the fixture and must not outlive it.
  TZOR_Logger::Clock FakeClock() {
    return [this] { return now_; };
  }

  // Replaces an existing file. The stream is a temporary, so the file is flushed and closed before
  // the function returns.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }

  // A missing file reads as empty text, just like an empty one.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Sorted names in the folder; folders end in "/".
  std::string Listing() {
    std::vector<std::string> names;
    // The iterator gives names in no fixed order, hence the sort below. A blank follows each name,
    // the last one too, so expected listings end in a blank.
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string() +
                      (e.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
  }

  std::string dir_;
  TZOR_Logger::LocalTime now_;
};

// True when `text` fits `shape`, in which '#' stands for any digit and every
// other character for itself.
bool FitsShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 127 may have.
    if (shape[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

TEST_F(ZorLoggerTest, ConstructorFolderAndExtension) {
  const std::string cwd = Cwd();
  ASSERT_FALSE(cwd.empty());
  // In "/" the logger's path would be "/", since no second slash is added, while "~/" would expand
  // to "//".
  ASSERT_NE(cwd, "/") << "the checks below need a current directory below /";
  struct Case {
    std::string path;  // "@" stands for the temporary folder
    std::string extension;
    std::string want_path;  // "@" temporary folder, "~" current directory
    std::string want_extension;
  } cases[] = {
      {"", "", "~/", ".log"},
      {"@/missing", "txt", "~/", ".txt"},
      {"@/file.log", "log", "~/", ".log"},
      {"@", ".txt", "@/", ".txt"},
      {"@/", "log", "@/", ".log"},
      {"@/sub/", "", "@/sub/", ".log"},
  };
  // This path exists but is no folder, so the row that names it must fall back to the current
  // directory.
  Put("file.log", "x");
  ASSERT_TRUE(fs::create_directory(dir_ + "/sub"));
  auto expand = [&](std::string s) {
    if (!s.empty() && s[0] == '@') s.replace(0, 1, dir_);
    if (!s.empty() && s[0] == '~') s.replace(0, 1, cwd);
    return s;
  };
  for (const Case& c : cases) {
    TZOR_Logger logger(expand(c.path), c.extension);
    EXPECT_EQ(logger.Path(), expand(c.want_path)) << c.path;
    EXPECT_EQ(logger.Extension(), c.want_extension) << c.extension;
    EXPECT_EQ(logger.FileName(), "") << c.path;
    EXPECT_TRUE(logger.FLineBreak);
    EXPECT_FALSE(logger.FTimeStamp || logger.FAutoDelete ||
                 logger.FDeleteAlways || logger.FThreadSafe);
    EXPECT_EQ(logger.FMaxAgeDays, 0);
    EXPECT_EQ(logger.FMaxFiles, 0);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(ZorLoggerTest, EntryBytes) {
  // The bytes in the last row are not valid UTF-8 and must come through unchanged; its empty
  // message still writes a line break.
  struct Case {
    bool time_stamp;
    bool line_break;
    std::vector<std::string> messages;
    std::string want;
  } cases[] = {
      {false, true, {"abc"}, "abc\r\n"},
      {true, true, {"abc"}, "09:05:03:007: abc\r\n"},
      {false, false, {"ab", "cd"}, "abcd"},
      {true, false, {"x", "y"}, "09:05:03:007: x09:05:03:007: y"},
      {false, true, {"\xE9t\xE9\x81\x80", ""}, "\xE9t\xE9\x81\x80\r\n\r\n"},
  };
  int row = 0;
  for (const Case& c : cases) {
    // The clock stands still, so each row would write to the same file name; a sub-folder per row
    // keeps their bytes apart.
    const std::string sub = "row" + std::to_string(row++);
    ASSERT_TRUE(fs::create_directory(dir_ + "/" + sub));
    TZOR_Logger logger(dir_ + "/" + sub, "", FakeClock());
    logger.FTimeStamp = c.time_stamp;
    logger.FLineBreak = c.line_break;
    for (const std::string& m : c.messages) EXPECT_TRUE(logger.WriteLine(m));
    EXPECT_EQ(logger.FileName(), dir_ + "/" + sub + "/20240315.log");
    EXPECT_EQ(Read(sub + "/20240315.log"), c.want) << sub;
    EXPECT_EQ(logger.WriteErrors(), 0) << sub;
  }
}

TEST_F(ZorLoggerTest, AppendsToAnExistingFile) {
  Put("20240315.txt", "old\r\n");
  TZOR_Logger logger(dir_, "txt", FakeClock());
  ASSERT_TRUE(logger.WriteLine("new"));
  EXPECT_EQ(Read("20240315.txt"), "old\r\nnew\r\n");
}

// One logger serves both days, which shows that the file name is worked out anew at each write.
// The two times are one millisecond apart.
TEST_F(ZorLoggerTest, FirstWriteAfterMidnightGoesToANewFile) {
  TZOR_Logger logger(dir_, "", FakeClock());
  logger.FTimeStamp = true;
  now_ = {2024, 12, 31, 23, 59, 59, 999};
  ASSERT_TRUE(logger.WriteLine("a"));
  now_ = {2025, 1, 1, 0, 0, 0, 0};
  ASSERT_TRUE(logger.WriteLine("b"));
  EXPECT_EQ(logger.FileName(), dir_ + "/20250101.log");
  EXPECT_EQ(Read("20241231.log"), "23:59:59:999: a\r\n");
  EXPECT_EQ(Read("20250101.log"), "00:00:00:000: b\r\n");
}

// Pruning comes before the day's file is created, so a count limit of 3 leaves three earlier files
// plus the new one. In the first row four files exceed 3, 20240311.log goes, and the search stops
// at three.
TEST_F(ZorLoggerTest, Pruning) {
  struct Case {
    const char* what;
    TZOR_Logger::LocalTime now;
    bool auto_delete;
    bool delete_always;
    // 7 days before 2024-03-15 gives the limit name 20240308.log. Names that sort before it go, so
    // 20240307.log is removed and 20240308.log stays. "2020.log" goes as well, because '0' sorts
    // before '4' at its fourth character.
    int max_age_days;
    // The day's file counts when it already exists: in the last row three files exceed 2,
    // 20240313.log goes, and two remain after the write.
    int max_files;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string want;  // listing after one write
  } cases[] = {
      {"count keeps three earlier files",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 0, 3,
       {"20240311.log", "20240312.log", "20240313.log", "20240314.log"}, {},
       "20240312.log 20240313.log 20240314.log 20240315.log "},
      {"age keeps the file dated exactly N days back",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 7, 0,
       {"20240306.log", "20240307.log", "20240308.log", "20240314.log"}, {},
       "20240308.log 20240314.log 20240315.log "},
      {"age limit across a leap day",
       {2024, 3, 2, 0, 0, 0, 0}, true, false, 2, 0,
       {"20240227.log", "20240228.log", "20240229.log"}, {},
       "20240229.log 20240302.log "},
      {"age limit across a new year",
       {2025, 1, 1, 0, 0, 0, 0}, true, false, 1, 0,
       {"20241230.log", "20241231.log"}, {},
       "20241231.log 20250101.log "},
      {"a name before the dates is expired",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 7, 0,
       {"1.log", "20240314.log"}, {},
       "20240314.log 20240315.log "},
      {"a name before the dates goes first under the count",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 0, 2,
       {"1.log", "20240313.log", "20240314.log"}, {},
       "20240313.log 20240314.log 20240315.log "},
      {"a sub-folder is neither counted nor deleted",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 7, 2,
       {"20240313.log", "20240314.log"}, {"20240301.log"},
       "20240301.log/ 20240313.log 20240314.log 20240315.log "},
      {"names outside the pattern stay",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 7, 0,
       {"123456789.log", "20200101.txt", "2020.log", "20200101.LOG"}, {},
       "123456789.log 20200101.LOG 20200101.txt 20240315.log "},
      {"both limits 0 delete nothing",
       {2024, 3, 15, 12, 0, 0, 0}, true, true, 0, 0,
       {"1.log", "20200101.log", "20240315.log"}, {},
       "1.log 20200101.log 20240315.log "},
      {"negative limits delete nothing",
       {2024, 3, 15, 12, 0, 0, 0}, true, true, -1, -5,
       {"1.log", "20200101.log"}, {},
       "1.log 20200101.log 20240315.log "},
      {"no pruning without auto delete",
       {2024, 3, 15, 12, 0, 0, 0}, false, true, 7, 1,
       {"20200101.log", "20240314.log"}, {},
       "20200101.log 20240314.log 20240315.log "},
      {"day's file exists: no pruning without delete always",
       {2024, 3, 15, 12, 0, 0, 0}, true, false, 7, 1,
       {"20200101.log", "20240315.log"}, {},
       "20200101.log 20240315.log "},
      {"day's file exists: pruning with delete always",
       {2024, 3, 15, 12, 0, 0, 0}, true, true, 0, 2,
       {"20240313.log", "20240314.log", "20240315.log"}, {},
       "20240314.log 20240315.log "},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    // The folder must exist before the logger is built, or the logger would fall back to the
    // current directory and write there.
    ASSERT_TRUE(fs::create_directory(dir_));
    for (const std::string& f : c.files) Put(f, "old\r\n");
    for (const std::string& d : c.folders) {
      ASSERT_TRUE(fs::create_directory(dir_ + "/" + d));
    }
    now_ = c.now;
    TZOR_Logger logger(dir_, "", FakeClock());
    logger.FAutoDelete = c.auto_delete;
    logger.FDeleteAlways = c.delete_always;
    logger.FMaxAgeDays = c.max_age_days;
    logger.FMaxFiles = c.max_files;
    EXPECT_TRUE(logger.WriteLine("x")) << c.what;
    EXPECT_EQ(Listing(), c.want) << c.what;
    // A failed deletion does not make WriteLine return false, so it has to be checked through its
    // own counter.
    EXPECT_EQ(logger.DeleteErrors(), 0) << c.what;
  }
}

// Another process holds the day's file under an exclusive lock: every entry
// is lost and counted, and the file is left as it was.
TEST_F(ZorLoggerTest, FileLockedByAnotherProcess) {
  Put("20240315.log", "old\r\n");
  const std::string path = dir_ + "/20240315.log";
  // The child reports over the first pipe that it holds the lock, and keeps it until a byte
  // arrives on the second.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An flock belongs to the open file, so the child opens its own; the lock ends when the child
    // exits and the descriptor closes.
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) != 1) _exit(3);
    // _exit leaves at once; returning from here would let the child run TearDown and delete the
    // folder the parent still uses.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  TZOR_Logger logger(dir_, "", FakeClock());
  EXPECT_FALSE(logger.WriteLine("first"));
  EXPECT_EQ(logger.WriteErrors(), 1);
  EXPECT_FALSE(logger.WriteLine("second"));
  EXPECT_EQ(logger.WriteErrors(), 2);
  EXPECT_EQ(logger.LineCount(), 2);
  EXPECT_EQ(Read("20240315.log"), "old\r\n");

  ASSERT_EQ(write(release[1], &c, 1), 1);
  int status = 0;
  // Once the child has been reaped its lock is gone, so the third write below cannot meet it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  // The same logger works again without a reset, and the two lost entries are not written later.
  EXPECT_TRUE(logger.WriteLine("third"));
  EXPECT_EQ(logger.WriteErrors(), 2);
  EXPECT_EQ(logger.LineCount(), 3);
  EXPECT_EQ(Read("20240315.log"), "old\r\nthird\r\n");
}

// A day's file that cannot be opened or written: the entry is lost and
// counted, also when the write itself fails (a full disk).
TEST_F(ZorLoggerTest, UnwritableDayFile) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a folder of that name",
       [](const std::string& p) { fs::create_directory(p); }},
      {"a full disk",
       [](const std::string& p) { fs::create_symlink("/dev/full", p); }},
  };
  for (const Case& c : cases) {
    // Removes a symbolic link itself and not its target, so /dev/full is left alone.
    fs::remove_all(dir_ + "/20240315.log");
    c.make(dir_ + "/20240315.log");
    TZOR_Logger logger(dir_, "", FakeClock());
    EXPECT_FALSE(logger.WriteLine("abc")) << c.what;
    EXPECT_EQ(logger.WriteErrors(), 1) << c.what;
    EXPECT_EQ(logger.LineCount(), 1) << c.what;
  }
}

// Without the writer's own lock, threads sharing one writer would meet the
// day's file locked by each other and lose entries.
TEST_F(ZorLoggerTest, ThreadSafeWriterSharedByThreads) {
  TZOR_Logger logger(dir_, "", FakeClock());
  logger.FThreadSafe = true;
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each thread changes its own element and no lock is
  // needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&logger, &failures, t] {
      for (int i = 0; i < 50; ++i) {
        if (!logger.WriteLine("line")) ++failures[t];
      }
    });
  }
  // The counters are plain fields, so they are read after the last thread has ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
  EXPECT_EQ(logger.WriteErrors(), 0);
}

// The system clock names the file by the local date and stamps the local
// time of day.
TEST_F(ZorLoggerTest, SystemClock) {
  TZOR_Logger logger(dir_, "", nullptr);
  logger.FTimeStamp = true;
  ASSERT_TRUE(logger.WriteLine("abc"));
  // The name is taken from the logger and not worked out here, because the date could change
  // between the two.
  const std::string name = fs::path(logger.FileName()).filename().string();
  EXPECT_TRUE(FitsShape(name, "########.log")) << name;
  EXPECT_TRUE(FitsShape(Read(name), "##:##:##:###: abc\r\n")) << Read(name);
}

}  // namespace
