// Tobrin_Execute: starts a program file in its own folder.
//
// The started program receives the drive of its folder (the mount point of
// the file system that holds it) as its first argument and the launcher's own
// arguments from argument 2 on after it. The launcher never waits for it.
#ifndef VELTRIN_LAUNCHER_TOBRIN_EXECUTE_H_
#define VELTRIN_LAUNCHER_TOBRIN_EXECUTE_H_

#include <cstdint>
#include <string>

namespace tobrin {

// Starts the program file at `path` (absolute, or relative to the current
// folder) and returns without waiting for it.
//
// - Nothing happens when no file exists at `path`; a folder does not count.
// - The program runs in the folder part of `path` (up to its last "/"), or in
//   the launcher's own folder when that part is empty or names no folder.
// - Its command line is `"path" drive arg2 arg3 ...`, with the launcher's own
//   arguments 2 to the last (read from this process's command line) written
//   as received, and is split at blanks and control characters, with double
//   quotes grouping, into the program's arguments. So an empty drive leaves
//   no argument, and an argument holding a blank arrives as two.
// - The program file started is exactly the file found at `path`.
// - A failure to start is written to stderr as "Error creating process,
//   GetLastError reports " (or "Error opening process, ...") followed by
//   SystemErrorText of the error number.
void ExecuteTarget(const std::string& path);

// The system's text for the error number `code`, followed by a line break;
// empty for a number the system does not know.
std::string SystemErrorText(uint32_t code);

}  // namespace tobrin

#endif  // VELTRIN_LAUNCHER_TOBRIN_EXECUTE_H_
