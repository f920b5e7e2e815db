// The steps of ExecuteTarget, taken apart so that they can be checked one by
// one. All functions but StartTarget are pure apart from the folder test in
// PlanLaunch.
#ifndef VELTRIN_LAUNCHER_TOBRIN_EXECUTE_INTERNAL_H_
#define VELTRIN_LAUNCHER_TOBRIN_EXECUTE_INTERNAL_H_

#include <string>
#include <vector>

namespace tobrin {
namespace internal {

// What one run starts and where.
struct Launch {
  std::string working_folder;  // always ends in "/"
  std::string drive;           // mount point of the working folder, or empty
  std::string command_line;
  std::vector<std::string> arguments;  // command_line split; [0] names the program
};

// The folder part of `path`: up to its last "/", without that "/" unless it
// is the first character or follows another "/" (so "/prog" gives "/" and
// "/dir/prog" gives "/dir"). Empty when `path` holds no "/".
std::string FolderPart(const std::string& path);

// The mount points listed in `mountinfo` (the text of /proc/self/mountinfo),
// with their octal escapes ("\040" for a blank) decoded.
std::vector<std::string> MountPoints(const std::string& mountinfo);

// The longest mount point of `mountinfo` that holds the absolute `folder`;
// empty for a relative folder.
std::string DriveOf(const std::string& folder, const std::string& mountinfo);

// `"path" drive` and then a blank and each of `further_args` unchanged.
std::string BuildCommandLine(const std::string& path, const std::string& drive,
                             const std::vector<std::string>& further_args);

// Splits a command line into arguments: blanks and control characters
// separate them, double quotes group characters (blanks included) and are
// removed.
std::vector<std::string> SplitCommandLine(const std::string& line);

// The arguments held in the NUL-separated text of /proc/<pid>/cmdline.
std::vector<std::string> SplitArgumentBlock(const std::string& block);

// Works out where and how `path` is started. `own_program_path` is the
// launcher's own program file; `mountinfo` the mount table text.
Launch PlanLaunch(const std::string& path, const std::string& own_program_path,
                  const std::vector<std::string>& further_args,
                  const std::string& mountinfo);

// Starts `program_file` as `launch` says and does not wait for it. Returns
// the failure message to show, or the empty text when the program started.
std::string StartTarget(const std::string& program_file, const Launch& launch);

}  // namespace internal
}  // namespace tobrin

#endif  // VELTRIN_LAUNCHER_TOBRIN_EXECUTE_INTERNAL_H_
