/*
 * Checks the steps of a launch one by one, from cutting the folder out of a path to starting a
 * program. The text steps run through tables against one fixed mount table, so the machine's own
 * mounts do not matter. Planning still asks the real file system whether a folder exists, and the
 * start cases go through a real start.
 */
#include "launcher/tobrin_execute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/tobrin_execute_internal.h"

namespace tobrin {
namespace internal {
namespace {

using Args = std::vector<std::string>;

// Three lines as the kernel writes them; the third mount point holds a blank.
const char kMountInfo[] =
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "46 28 0:41 / /mnt/a\\040b rw,relatime - tmpfs none rw\n"
    "47 28 0:42 / /back\\134slash rw - tmpfs none rw";

// A last "/" that follows another one stays, so "a//prog" gives "a//", while "dir/prog" loses its
// "/" and gives "dir".
TEST(FolderPartTest, CutsAtTheLastSlash) {
  struct Case { const char* path; const char* folder; } cases[] = {
      {"/dir/prog", "/dir"},
      {"/a b/c/prog", "/a b/c"},
      {"/prog", "/"},
      {"//prog", "//"},
      {"a//prog", "a//"},
      {"dir/prog", "dir"},
      {"./prog", "."},
      {"prog", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.folder, FolderPart(c.path)) << c.path;
}

// The table's last line has no line break and must still yield its mount point.
TEST(MountPointsTest, DecodesEscapes) {
  EXPECT_EQ((Args{"/", "/dev/shm", "/mnt/a b", "/back\\slash"}),
            MountPoints(kMountInfo));
}

// "/dev/shmx/" begins with the characters of "/dev/shm" but lies outside it, so the answer falls
// back to "/".
TEST(DriveOfTest, LongestMountPointHoldingTheFolder) {
  struct Case { const char* folder; const char* drive; } cases[] = {
      {"/dev/shm/x/", "/dev/shm"},
      {"/dev/shm/", "/dev/shm"},
      {"/dev/shmx/", "/"},
      {"/dev/", "/"},
      {"/mnt/a b/dir/", "/mnt/a b"},
      {"/back\\slash/", "/back\\slash"},
      {"/", "/"},
      {"dir/", ""},
      {"./", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.drive, DriveOf(c.folder, kMountInfo)) << c.folder;
  }
}

// An empty drive leaves two blanks in a row, which must not become an empty argument, while a
// quoted "" does give one. Quotes inside a word join it: a"b c"d arrives as ab cd.
TEST(CommandLineTest, BuildAndSplit) {
  struct Case {
    const char* path;
    const char* drive;
    Args further;
    const char* line;
    Args split;
  } cases[] = {
      {"/dir/prog", "/", {"a", "b c"}, "\"/dir/prog\" / a b c",
       {"/dir/prog", "/", "a", "b", "c"}},
      {"/my dir/prog", "/dev/shm", {}, "\"/my dir/prog\" /dev/shm",
       {"/my dir/prog", "/dev/shm"}},
      {"dir/prog", "", {"x"}, "\"dir/prog\"  x", {"dir/prog", "x"}},
      {"prog", "", {}, "\"prog\" ", {"prog"}},
      {"/p", "/", {"a\"b c\"d", "\"\"", "t\tu"}, "\"/p\" / a\"b c\"d \"\" t\tu",
       {"/p", "/", "ab cd", "", "t", "u"}},
  };
  for (const Case& c : cases) {
    std::string line = BuildCommandLine(c.path, c.drive, c.further);
    EXPECT_EQ(c.line, line) << c.path;
    EXPECT_EQ(c.split, SplitCommandLine(line)) << c.line;
  }
}

TEST(SplitArgumentBlockTest, KeepsEmptyArguments) {
  const char raw[] = "Tobrin\0/x/prog\0a\0\0b c\0";
  // The length is passed because the text would otherwise end at the NUL after "Tobrin". Taking 1
  // off drops the literal's implicit NUL and keeps the one written after "b c".
  const std::string block(raw, sizeof raw - 1);
  EXPECT_EQ((Args{"Tobrin", "/x/prog", "a", "", "b c"}),
            SplitArgumentBlock(block));
  EXPECT_EQ(Args{}, SplitArgumentBlock(""));
}

// "/dev/shm" must exist where this runs, or the first row would get the launcher's folder instead.
TEST(PlanLaunchTest, WorkingFolderAndDrive) {
  struct Case {
    const char* path;
    const char* folder;
    const char* drive;
    const char* line;
  } cases[] = {
      // The file's own folder, when it exists.
      {"/dev/shm/prog", "/dev/shm/", "/dev/shm", "\"/dev/shm/prog\" /dev/shm a"},
      {"/prog", "/", "/", "\"/prog\" / a"},
      // A relative folder has no drive.
      {"./prog", "./", "", "\"./prog\"  a"},
      // No folder part, or no such folder: the launcher's own folder.
      {"prog", "/mnt/a b/bin/", "/mnt/a b", "\"prog\" /mnt/a b a"},
      {"/no/such/folder/prog", "/mnt/a b/bin/", "/mnt/a b",
       "\"/no/such/folder/prog\" /mnt/a b a"},
  };
  for (const Case& c : cases) {
    Launch launch = PlanLaunch(c.path, "/mnt/a b/bin/Tobrin", {"a"}, kMountInfo);
    EXPECT_EQ(c.folder, launch.working_folder) << c.path;
    EXPECT_EQ(c.drive, launch.drive) << c.path;
    EXPECT_EQ(c.line, launch.command_line) << c.path;
  }
}

TEST(StartTargetTest, CreationFailures) {
  // The working folder is "/", so the failure comes from the program file.
  Launch in_root = PlanLaunch("/nonexistent-prog", "/x/Tobrin", {}, kMountInfo);
  EXPECT_EQ("Error creating process, GetLastError reports No such file or directory\n",
            StartTarget("/nonexistent-prog", in_root));

  // A working folder that cannot be entered fails the creation too.
  Launch launch;
  launch.working_folder = "/nonexistent-folder/";
  launch.arguments = {"true"};
  EXPECT_EQ("Error creating process, GetLastError reports No such file or directory\n",
            StartTarget("/bin/true", launch));
}

TEST(StartTargetTest, StartsWithoutWaiting) {
  Launch launch = PlanLaunch("/bin/true", "/x/Tobrin", {}, kMountInfo);
  EXPECT_EQ("", StartTarget("/bin/true", launch));
}

}  // namespace
}  // namespace internal

// 0x80000000 does not fit a signed 32-bit int and must still give empty text.
TEST(SystemErrorTextTest, TextWithLineBreak) {
  struct Case { uint32_t code; const char* text; } cases[] = {
      {2, "No such file or directory\n"},
      {8, "Exec format error\n"},
      {13, "Permission denied\n"},
      {99999, ""},
      {0x80000000u, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, SystemErrorText(c.code)) << c.code;
}

}  // namespace tobrin
