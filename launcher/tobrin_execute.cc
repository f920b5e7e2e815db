/*
 * Starts another program in a working folder derived from its path and passes it the mount point
 * of that folder plus some of this process's own arguments. ExecuteTarget gathers the inputs from
 * /proc, PlanLaunch turns them into a folder, a command line and an argument list without starting
 * anything, and StartTarget spawns the child. Errors travel back as text, where an empty string
 * means success, and ExecuteTarget prints them to stderr. The child is not waited for.
 */
#include "launcher/tobrin_execute.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "launcher/tobrin_execute_internal.h"

extern char** environ;

namespace tobrin {

namespace {

constexpr char kCreateFailed[] = "Error creating process, GetLastError reports ";
constexpr char kOpenFailed[] = "Error opening process, GetLastError reports ";

// Blanks and all control characters separate arguments. The cast keeps bytes from 0x80 up, as in
// UTF-8 names, from comparing as negative where char is signed.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

// True when something other than a folder exists at `path`.
bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole content of a (small, /proc) file; empty when it cannot be read.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::string OwnProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink writes no terminating zero, so the length must come from its result.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// `path` taken against the current folder, so that it still names the same
// file once the child has changed into its working folder.
std::string AbsoluteProgramFile(const std::string& path) {
  // Reading path[0] relies on a path that is not empty; ExecuteTarget has already turned empty
  // ones away through FileExists.
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string folder(cwd);
  if (folder.back() != '/') folder += '/';
  return folder + path;
}

// A mount point as /proc/self/mountinfo writes it: blanks, tabs, line
// breaks and backslashes come as three octal digits after a backslash.
std::string DecodeMountField(const std::string& raw) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t k = 0; k < raw.size(); ++k) {
    // For example, "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a blank. A backslash without three
    // octal digits after it is copied as it stands.
    if (raw[k] == '\\' && k + 3 < raw.size() && octal(raw[k + 1]) &&
        octal(raw[k + 2]) && octal(raw[k + 3])) {
      out += static_cast<char>(((raw[k + 1] - '0') << 6) |
                               ((raw[k + 2] - '0') << 3) | (raw[k + 3] - '0'));
      k += 3;
    } else {
      out += raw[k];
    }
  }
  return out;
}

struct FileActionsDestroy {
  void operator()(posix_spawn_file_actions_t* a) const {
    posix_spawn_file_actions_destroy(a);
  }
};

}  // namespace

namespace internal {

// The trailing slash is dropped except where the folder would lose its meaning or a double slash
// precedes the name: "/usr/bin/x" gives "/usr/bin", "/x" gives "/", "a//x" gives "a//". A bare
// name gives an empty string.
std::string FolderPart(const std::string& path) {
  size_t last = path.rfind('/');
  if (last == std::string::npos) return std::string();
  if (last > 0 && path[last - 1] != '/') return path.substr(0, last);
  return path.substr(0, last + 1);
}

std::vector<std::string> MountPoints(const std::string& mountinfo) {
  std::vector<std::string> points;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t eol = mountinfo.find('\n', pos);
    if (eol == std::string::npos) eol = mountinfo.size();
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    size_t field_start = pos;
    int field = 0;
    // Running up to and including eol lets the line end close the last field. A line with fewer
    // than five fields adds no mount point.
    for (size_t i = pos; i <= eol; ++i) {
      if (i < eol && mountinfo[i] != ' ') continue;
      if (field == 4) {
        std::string point =
            DecodeMountField(mountinfo.substr(field_start, i - field_start));
        points.push_back(point);
        break;
      }
      ++field;
      field_start = i + 1;
    }
    pos = eol + 1;
  }
  return points;
}

// Picks the longest mount point that contains the folder. The folder should end in "/": with
// mounts "/", "/mnt" and "/mnt/data", the folder "/mnt/data/" gives "/mnt/data", but "/mnt/data"
// without the slash gives only "/mnt". Of equally long matches the first one stays.
std::string DriveOf(const std::string& folder, const std::string& mountinfo) {
  if (folder.empty() || folder[0] != '/') return std::string();
  std::string best;
  for (const std::string& point : MountPoints(mountinfo)) {
    if (point.empty() || point[0] != '/' || point.size() <= best.size()) {
      continue;
    }
    if (folder.compare(0, point.size(), point) != 0) continue;
    // The mount point must end at a "/" of the folder, not inside a name.
    if (point.back() == '/' ||
        (folder.size() > point.size() && folder[point.size()] == '/')) {
      best = point;
    }
  }
  return best;
}

std::string BuildCommandLine(const std::string& path, const std::string& drive,
                             const std::vector<std::string>& further_args) {
  std::string line = "\"" + path + "\" " + drive;
  for (const std::string& arg : further_args) line += " " + arg;
  return line;
}

// Quotes switch separators off and on and are themselves dropped, even inside a word: "/opt/my
// app/run" in quotes, then /opt, gives two arguments. An empty pair of quotes gives an empty
// argument, and an unclosed quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && IsSeparator(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsSeparator(line[i]))) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        arg += line[i];
      }
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

// Each argument ends with a zero byte, so the last terminator adds no extra piece, while empty
// arguments in between are kept: a, 0, 0, b, 0 gives "a", "" and "b".
std::vector<std::string> SplitArgumentBlock(const std::string& block) {
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\0', pos);
    if (end == std::string::npos) end = block.size();
    args.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

Launch PlanLaunch(const std::string& path, const std::string& own_program_path,
                  const std::vector<std::string>& further_args,
                  const std::string& mountinfo) {
  Launch launch;
  launch.working_folder = FolderPart(path);
  // A path without a slash has an empty folder part, which also counts as not existing, so it too
  // falls back to the folder of this program.
  if (!FolderExists(launch.working_folder)) {
    launch.working_folder = FolderPart(own_program_path);
  }
  // DriveOf needs the closing slash to match a folder that is itself a mount point. If both folder
  // parts were empty, this yields "/".
  if (launch.working_folder.empty() || launch.working_folder.back() != '/') {
    launch.working_folder += '/';
  }
  launch.drive = DriveOf(launch.working_folder, mountinfo);
  launch.command_line = BuildCommandLine(path, launch.drive, further_args);
  launch.arguments = SplitCommandLine(launch.command_line);
  return launch;
}

std::string StartTarget(const std::string& program_file, const Launch& launch) {
  posix_spawn_file_actions_t actions_storage;
  if (int rc = posix_spawn_file_actions_init(&actions_storage)) {
    return kCreateFailed + SystemErrorText(static_cast<uint32_t>(rc));
  }
  // Takes over only after a successful init, so the early return above destroys nothing. The
  // deleter releases the contents of the actions; the object itself stays on the stack.
  std::unique_ptr<posix_spawn_file_actions_t, FileActionsDestroy> actions(
      &actions_storage);
  int rc = posix_spawn_file_actions_addchdir_np(actions.get(),
                                                launch.working_folder.c_str());
  // Only the standard streams are handed on; the console is shared.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc != 0) return kCreateFailed + SystemErrorText(static_cast<uint32_t>(rc));

  // posix_spawn wants pointers to writable characters, hence the copy. The list must not change
  // once argv points into its strings.
  std::vector<std::string> arguments = launch.arguments;
  if (arguments.empty()) arguments.push_back(program_file);
  std::vector<char*> argv;
  for (std::string& arg : arguments) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program_file.c_str(), actions.get(), nullptr,
                   argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) return kCreateFailed + SystemErrorText(static_cast<uint32_t>(rc));

  // Open the new process by its id, and let go of it again at once.
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return std::string();
  }
  // Saved at once, because later calls may overwrite errno.
  int err = errno;
  if (err == ENOSYS) {  // kernels before pidfds: check that it is there
    // Signal 0 delivers nothing; it only tests whether the process exists and may be signalled.
    if (kill(pid, 0) == 0) return std::string();
    err = errno;
  }
  return kOpenFailed + SystemErrorText(static_cast<uint32_t>(err));
}

}  // namespace internal

void ExecuteTarget(const std::string& path) {
  if (!FileExists(path)) return;
  std::vector<std::string> own_args =
      internal::SplitArgumentBlock(ReadWholeFile("/proc/self/cmdline"));
  std::vector<std::string> further_args;
  // The program name and the first argument are not passed on: of four entries, the last two are.
  // The size test keeps begin() + 2 within the list.
  if (own_args.size() > 2) {
    further_args.assign(own_args.begin() + 2, own_args.end());
  }
  internal::Launch launch =
      internal::PlanLaunch(path, OwnProgramPath(), further_args,
                           ReadWholeFile("/proc/self/mountinfo"));
  // The path is made absolute here, in the parent, because the child changes folder before the
  // program file is looked up. The command line keeps the path as it was given.
  std::string message =
      internal::StartTarget(AbsoluteProgramFile(path), launch);
  if (message.empty()) return;
  // A message is one line on the console.
  if (message.back() != '\n') message += '\n';
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
}

// The text ends with a line break. For a code without a text the result is empty, and
// ExecuteTarget then adds the line break to its message.
std::string SystemErrorText(uint32_t code) {
  // A larger code would not fit the int that strerrordesc_np takes.
  if (code > static_cast<uint32_t>(INT_MAX)) return std::string();
  const char* text = strerrordesc_np(static_cast<int>(code));
  if (text == nullptr) return std::string();
  return std::string(text) + "\n";
}

}  // namespace tobrin
