// Helpers of the end-to-end tests: a program folder with the real service,
// started through the service manager in a temporary root; raw HTTP over
// loopback with a strict reading of the answer; an independent reading of
// the saved documents with libxml2; the service process's figures from /proc.
#ifndef VELTRIN_TESTS_E2E_UTIL_H_
#define VELTRIN_TESTS_E2E_UTIL_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Runs `command` with /bin/sh; its exit status, -1 when it did not exit.
int Run(const std::string& command);

// `text` with every LF that no CR precedes turned into CR LF.
std::string Crlf(const std::string& text);
std::string Base64(const std::string& text);
// A form body from name/value pairs, each percent-encoded.
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields);

// A TCP port on 127.0.0.1 that nothing listens on just now, outside the
// range that outgoing connections take their ports from; 0 when none was
// found.
int FreePort();

// One answer, read until the server closed the connection.
struct Answer {
  // False when no answer came or it was not a well-formed HTTP/1.1 answer;
  // `error` then says what was wrong.
  bool ok = false;
  std::string error;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header line of that name; "(none)" without one.
  std::string Header(const std::string& name) const;
};

// Checks `raw` as a whole answer of the service: "HTTP/1.1 ddd Reason",
// header lines "Name: value" ended by CR LF, an empty line, and a body
// whose length is the Content-Length (no Content-Length: no body).
Answer ParseAnswer(const std::string& raw);

// Connects to 127.0.0.1:port, sends `request` and reads until the server
// closes; gives up (ok false) after `timeout_ms` without progress.
Answer Send(int port, const std::string& request, int timeout_ms = 30000);

std::string GetRequest(int port, const std::string& path, const std::string& credentials);
std::string PostRequest(int port, const std::string& path, const std::string& credentials,
                        const std::string& form);
// The form of an address-book insert of an entry whose family name is
// `family`, answered by a redirect to `redirect`.
std::string InsertForm(const std::string& family, const std::string& redirect);
// The form of a delete of the entries whose family name is `family`.
std::string DeleteForm(const std::string& family, const std::string& redirect);

// Reads `bytes` with libxml2 (no recovery, no network). True when they are
// well-formed and the document element is `root`; `entries` then holds, for
// each element child of the document element in order, the text of its
// N/FAMILY child, or of its FN child when it has no N/FAMILY, or "".
bool ReadEntries(const std::string& bytes, const std::string& root,
                 std::vector<std::string>* entries);

// Figures of a running process from /proc/<pid>/status; -1 when unknown.
int ThreadCount(pid_t pid);
long ResidentKb(pid_t pid);

// The service program in a program folder of its own under /tmp, with a
// service-manager root of its own. The destructor ends the service (stop,
// then SIGKILL when the stop does not end it), uninstalls it and removes
// the folder.
class Site {
 public:
  // `files`: relative path (from the program folder, "/" first) -> bytes.
  // `copy_from`: a folder whose files are copied into the program folder
  // first (may be empty). With `as_nobody`, every command of the service and
  // so the service itself run as user and group 65534 (needs root).
  Site(const std::string& program, const std::string& scm_tool,
       const std::map<std::string, std::string>& files, const std::string& copy_from = "",
       bool as_nobody = false);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  const std::string& App() const { return app_; }
  std::string Path(const std::string& rel) const { return app_ + rel; }
  const std::string& ScmRoot() const { return scm_root_; }

  // Runs the program with `args` (output dropped); its exit status.
  int Program(const std::string& args) const;
  // Runs the service-manager tool with `args`; its exit status.
  int Scm(const std::string& args) const;
  // Installs (once) and starts the service; true when it is RUNNING.
  bool Start();
  // Installs (once) and starts the service without waiting for its state;
  // true when it is installed and the start command succeeded.
  bool StartOnly();
  // Stops the service and waits until it is STOPPED; true when it is.
  bool Stop();
  // Starts "<program> /STOP /SILENT" without waiting for it; its process id.
  pid_t StopAsync() const;
  bool WaitState(const std::string& state, int seconds) const;
  // The service's process id; 0 when none runs.
  pid_t Pid() const;
  // The system event log's lines, each without its time stamp
  // ("type<TAB>source<TAB>text").
  std::vector<std::string> EventLog() const;
  // The daily logs' messages without their time stamps, each ended by "|".
  std::string LogMessages() const;
  // Files under the program folder whose names hold ".tmp-".
  std::vector<std::string> TempFiles() const;

 private:
  std::string Prefix() const;

  std::string program_;
  std::string scm_tool_;
  std::string work_;
  std::string app_;
  std::string scm_root_;
  bool as_nobody_;
  bool installed_ = false;
};

}  // namespace e2e

#endif  // VELTRIN_TESTS_E2E_UTIL_H_
