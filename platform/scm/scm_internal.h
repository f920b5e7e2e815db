// Helpers shared by the controlling side (scm.cc) and the service side
// (scm_service.cc) of the service manager layer.
#ifndef VELTRIN_PLATFORM_SCM_SCM_INTERNAL_H_
#define VELTRIN_PLATFORM_SCM_SCM_INTERNAL_H_

#include <string>

#include "platform/scm/scm.h"

namespace scm_internal {

// Environment handed to a started service process.
constexpr char kEnvService[] = "SCM_SERVICE";
constexpr char kEnvStartupFd[] = "SCM_STARTUP_FD";
// The descriptor number of the start-up socket in a started process.
constexpr int kStartupFd = 3;

// Size of the status record at the start of the lock file.
constexpr size_t kStatusRecordSize = 96;

std::string ServicesDir(const std::string& root);
std::string RunDir(const std::string& root);
std::string EventLogDir(const std::string& root);
std::string RegistryPath(const std::string& root, const std::string& name);
std::string LockPath(const std::string& root, const std::string& name);
std::string SocketPath(const std::string& root, const std::string& name);

// True for a name usable as a file name: not empty, at most 200 bytes, no "/",
// no control characters, not "." or "..".
bool ValidServiceName(const std::string& name);

// The status and the service's process id as one fixed-size text record
// (padded with blanks, ending in "\n"), and back. DecodeStatus fails on a
// short or garbled record; `process_id` may be null.
std::string EncodeStatus(const SERVICE_STATUS& status, DWORD process_id);
bool DecodeStatus(const std::string& text, SERVICE_STATUS* status, DWORD* process_id);

// Writes all of `data` to a socket without raising SIGPIPE.
bool SendAll(int fd, const std::string& data);
// Reads up to and without the first "\n", waiting at most `timeout_ms` in all.
// False on end of stream, error or time-out.
bool ReadLine(int fd, int timeout_ms, std::string* line);

}  // namespace scm_internal

#endif  // VELTRIN_PLATFORM_SCM_SCM_INTERNAL_H_
