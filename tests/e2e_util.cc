/*
 * Gives the end-to-end tests a disposable service installation, a raw HTTP client and readers for
 * what the service leaves on disk. A Site builds a folder under /tmp and drives the service
 * through shell commands, whose exit status Run() hands back; files written by the service or its
 * manager are read back to learn about its state. Requests are built as plain strings, with Form()
 * encoding their fields, and go through Send(), which collects bytes until the server closes and
 * passes them to ParseAnswer(). Failures come back as values such as false, 0, -1 or
 * Answer::error, so the calling test decides what to assert.
 */
#include "tests/e2e_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

// Works on unsigned bytes, because isalnum() needs a non-negative value and the shift must give an
// index of 0 to 15. Byte 0xEB becomes "%EB" (14 is E, 11 is B) and a blank becomes "%20", not "+".
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The text of the first child element of `node` named `name`; false without.
bool ChildText(xmlNode* node, const char* name, xmlNode** child) {
  // Hands back the element itself, not its text; TextOf() fetches that. Only direct children are
  // looked at, and without a match *child keeps the caller's value.
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) {
      *child = c;
      return true;
    }
  }
  return false;
}

std::string TextOf(xmlNode* node) {
  // libxml2 returns a newly allocated string that the caller must release with xmlFree(), hence
  // the copy into a std::string first.
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

std::string StatusField(pid_t pid, const std::string& field) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is part of the comparison, so a field whose name merely starts with `field` does
    // not match. The rest of the line keeps its leading white space and any unit.
    if (line.compare(0, field.size() + 1, field + ":") == 0) return line.substr(field.size() + 1);
  }
  return "";
}

}  // namespace

// A file that cannot be opened gives "", the same as an empty one; use Exists() where the
// difference matters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int Run(const std::string& command) {
  int rc = std::system(command.c_str());
  // system() returns a wait status, not an exit code: on Linux an exit with 3 arrives as 768 and
  // has to be unpacked.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back at the input, not at `out`, so existing CR LF pairs stay as they are and a second
    // pass changes nothing: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string Base64(const std::string& text) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // Packs up to three bytes into 24 bits, to be cut into four 6-bit digits; missing bytes count
    // as zero. "a" (97) gives digits 24 and 16, then padding: "YQ==". The casts keep bytes above
    // 127 from being sign-extended over their neighbours.
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& f : fields) {
    // Each pair adds at least "=", so an empty body means that this is the first pair, even when
    // its name and value are empty.
    if (!body.empty()) body += '&';
    body += UrlEncode(f.first) + "=" + UrlEncode(f.second);
  }
  return body;
}

// The port is drawn below the system's range of ephemeral ports
// (32768-60999 on Linux): a port from that range can be taken as the local
// end of any outgoing connection of a test running alongside before the
// service binds it.
int FreePort() {
  // Static, so later calls continue the sequence instead of restarting it; the process id is mixed
  // in to set apart test processes that run side by side.
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pick(20000, 32767);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Binding fails while another socket holds the port, so this detects a user of it without
    // connecting. The socket is closed before returning, to let the service bind the port itself.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

// Names are compared with their case. The "(none)" result keeps a missing header apart from one
// with an empty value, which ParseAnswer() relies on for Content-Length.
std::string Answer::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first == name) return h.second;
  }
  return "(none)";
}

Answer ParseAnswer(const std::string& raw) {
  Answer a;
  std::size_t head_end = raw.find("\r\n\r\n");
  if (raw.empty()) {
    a.error = "no answer";
    return a;
  }
  if (head_end == std::string::npos) {
    a.error = "no end of the header";
    return a;
  }
  std::size_t line_end = raw.find("\r\n");
  std::string status_line = raw.substr(0, line_end);
  // "HTTP/1.1 ddd Reason"
  bool status_ok = status_line.size() > 13 && status_line.compare(0, 9, "HTTP/1.1 ") == 0 &&
                   std::isdigit(static_cast<unsigned char>(status_line[9])) &&
                   std::isdigit(static_cast<unsigned char>(status_line[10])) &&
                   std::isdigit(static_cast<unsigned char>(status_line[11])) && status_line[12] == ' ';
  if (!status_ok) {
    a.error = "bad status line: " + status_line;
    return a;
  }
  a.status = std::atoi(status_line.c_str() + 9);
  std::size_t at = line_end + 2;
  // head_end is where the CR LF of the last header line starts, so after that line `at` equals
  // head_end + 2 and the loop ends. Without headers, line_end equals head_end and the loop is
  // never entered.
  while (at < head_end + 2) {
    std::size_t end = raw.find("\r\n", at);
    std::string line = raw.substr(at, end - at);
    std::size_t colon = line.find(": ");
    // A lone LF would otherwise pass unnoticed inside a value, since lines are split at CR LF.
    if (colon == std::string::npos || colon == 0 || line.find('\n') != std::string::npos) {
      a.error = "bad header line: " + line;
      return a;
    }
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = end + 2;
  }
  a.body = raw.substr(head_end + 4);
  std::string length = a.Header("Content-Length");
  if (length == "(none)") {
    if (!a.body.empty()) {
      a.error = "a body without Content-Length";
      return a;
    }
  } else if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
             std::stoul(length) != a.body.size()) {
    a.error = "Content-Length " + length + " for a body of " + std::to_string(a.body.size());
    return a;
  }
  // Set only after every check has passed. On an earlier return, status and headers may already be
  // filled in while ok is still false.
  a.ok = true;
  return a;
}

Answer Send(int port, const std::string& request, int timeout_ms) {
  Answer failed;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failed.error = std::string("socket: ") + std::strerror(errno);
    return failed;
  }
  // Bounds connect() too.
  timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // 1500 ms becomes 1 s and 500000 us. This limit covers connecting and sending; the wait for the
  // answer is bounded by poll() below.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    failed.error = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return failed;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error; the default
    // SIGPIPE would end the whole test process. send() may take only part of the data, so the loop
    // goes on from `sent`.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed.error = std::string("send: ") + std::strerror(errno);
      close(fd);
      return failed;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[16384];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // The full timeout starts anew with each wait, so a slow answer that keeps arriving may take
    // longer than timeout_ms in total.
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      failed.error = "no answer within " + std::to_string(timeout_ms) + " ms";
      close(fd);
      return failed;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed.error = std::string("recv: ") + std::strerror(errno) + " after " +
                     std::to_string(raw.size()) + " bytes";
      close(fd);
      return failed;
    }
    // The server's close marks the end of the answer; Content-Length is checked only afterwards,
    // in ParseAnswer(). A connection left open therefore ends in the timeout error.
    if (n == 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ParseAnswer(raw);
}

std::string GetRequest(int port, const std::string& path, const std::string& credentials) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Basic " + Base64(credentials) + "\r\n\r\n";
}

// `form` must already be encoded, as Form() returns it; its size in bytes is sent as the
// Content-Length. `credentials` is the plain "user:password" text.
std::string PostRequest(int port, const std::string& path, const std::string& credentials,
                        const std::string& form) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Basic " + Base64(credentials) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(form.size()) + "\r\n\r\n" + form;
}

// `family` is placed in the XML as it stands, so it has to be valid XML text already; only the
// percent-encoding is done here.
std::string InsertForm(const std::string& family, const std::string& redirect) {
  return Form({{"xPath", ""},
               {"Command", "insert"},
               {"XML", "<vCard><N><FAMILY>" + family + "</FAMILY></N></vCard>"},
               {"Redirect", redirect}});
}

// `family` stands between single quotes in the XPath expression, so it must not contain one
// itself.
std::string DeleteForm(const std::string& family, const std::string& redirect) {
  return Form({{"xPath", "/xBase/vCard[N/FAMILY='" + family + "']"},
               {"Command", "delete"},
               {"XML", ""},
               {"Redirect", redirect}});
}

bool ReadEntries(const std::string& bytes, const std::string& root,
                 std::vector<std::string>* entries) {
  // Cleared first, so that a false result leaves no entries of an earlier call behind.
  entries->clear();
  std::unique_ptr<xmlDoc, XmlDocFree> doc(
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "document.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return false;
  xmlNode* top = xmlDocGetRootElement(doc.get());
  if (top == nullptr || root != reinterpret_cast<const char*>(top->name)) return false;
  for (xmlNode* c = top->children; c != nullptr; c = c->next) {
    // Skips the white-space text nodes that indentation puts between the entries.
    if (c->type != XML_ELEMENT_NODE) continue;
    xmlNode* n = nullptr;
    xmlNode* family = nullptr;
    xmlNode* fn = nullptr;
    if (ChildText(c, "N", &n) && ChildText(n, "FAMILY", &family)) {
      entries->push_back(TextOf(family));
    } else if (ChildText(c, "FN", &fn)) {
      entries->push_back(TextOf(fn));
    } else {
      // The placeholder keeps one item per entry, so the vector's size is the number of entries.
      entries->push_back("");
    }
  }
  return true;
}

int ThreadCount(pid_t pid) {
  std::string v = StatusField(pid, "Threads");
  // The value looks like "\t5"; atoi() skips the white space. In ResidentKb() atol() likewise
  // stops before the unit after the number.
  return v.empty() ? -1 : std::atoi(v.c_str());
}

long ResidentKb(pid_t pid) {
  std::string v = StatusField(pid, "VmRSS");
  return v.empty() ? -1 : std::atol(v.c_str());
}

// --- Site ---

Site::Site(const std::string& program, const std::string& scm_tool,
           const std::map<std::string, std::string>& files, const std::string& copy_from,
           bool as_nobody)
    : program_(program), scm_tool_(scm_tool), as_nobody_(as_nobody) {
  // An array and not a pointer to a literal, because mkdtemp() writes the final name into it.
  char pattern[] = "/tmp/e2e_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  work_ = pattern;
  // mkdtemp() creates the folder with mode 0700, which would keep user 65534 from reaching
  // anything inside.
  chmod(work_.c_str(), 0755);
  app_ = work_ + "/app";
  scm_root_ = work_ + "/scm";
  mkdir(app_.c_str(), 0755);
  if (!copy_from.empty()) Run("cp -a " + Quote(copy_from) + "/. " + Quote(app_) + "/");
  // Runs after the copy, which may have brought these folders along; mkdir() then fails
  // harmlessly. They must exist before the files are written, as WriteFile() creates no folders.
  for (const char* sub : {"/config", "/veltrin", "/user"}) mkdir((app_ + sub).c_str(), 0755);
  Run("cp " + Quote(program_) + " " + Quote(app_ + "/veltrind"));
  // Written last, so an entry of `files` replaces a copied file of the same path.
  for (const auto& f : files) WriteFile(app_ + f.first, f.second);
  if (as_nobody_) {
    // The work folder belongs to the user running the tests, so user 65534 could not create this
    // root in it. The ownership change comes after all files are in place, so that it covers them
    // too.
    mkdir(scm_root_.c_str(), 0755);
    Run("chown -R 65534:65534 " + Quote(app_) + " " + Quote(scm_root_));
  }
}

Site::~Site() {
  pid_t pid = Pid();
  // Pid() gives 0 when nothing runs, and kill() with 0 would signal the test's own process group.
  if (pid > 0) {
    Program("/STOP /SILENT");
    if (!WaitState("STOPPED", 30)) kill(pid, SIGKILL);
    WaitState("STOPPED", 10);
  }
  // Has to come before the removal, because it runs the program from the folder that is about to
  // go.
  if (installed_) Program("/UNINSTALL /SILENT");
  // Write permission is given back first, since rm cannot empty a folder that a test has made
  // read-only.
  Run("chmod -R u+w " + Quote(work_) + " && rm -rf " + Quote(work_));
}

// Program() puts this before its command, so the variable reaches the service program. Scm() sets
// only the variable and keeps the test's own user.
std::string Site::Prefix() const {
  std::string prefix = "SCM_ROOT=" + Quote(scm_root_) + " ";
  if (as_nobody_) prefix += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  return prefix;
}

int Site::Program(const std::string& args) const {
  // `args` is not quoted, so the shell splits it into words: "/STOP /SILENT" arrives as two
  // arguments.
  return Run(Prefix() + Quote(app_ + "/veltrind") + " " + args + " >/dev/null 2>&1");
}

int Site::Scm(const std::string& args) const {
  return Run("SCM_ROOT=" + Quote(scm_root_) + " " + Quote(scm_tool_) + " " + args +
             " >/dev/null 2>&1");
}

bool Site::StartOnly() {
  // The flag is set only by a successful install, so a failed one is tried again on the next call,
  // and the destructor uninstalls only what was installed.
  if (!installed_) installed_ = Program("/INSTALL /SILENT") == 0;
  return Program("/START /SILENT") == 0 && installed_;
}

bool Site::Start() {
  const bool started = StartOnly();
  // The state decides, not the start command's exit status, which is used only for the failure
  // report.
  if (WaitState("RUNNING", 30)) return true;
  // What a failure in a loaded test run leaves to go by.
  fprintf(stderr, "[site] not RUNNING in %s (start command %s); daily log: %s\n", work_.c_str(),
          started ? "succeeded" : "failed", LogMessages().c_str());
  for (const std::string& event : EventLog()) fprintf(stderr, "[site] event: %s\n", event.c_str());
  return false;
}

bool Site::Stop() {
  // The exit status is dropped on purpose of the result: a service that is already stopped still
  // counts as success once the wait confirms it.
  Program("/STOP /SILENT");
  return WaitState("STOPPED", 60);
}

// Nothing here waits for the child, so the caller has to reap the returned id with waitpid(). 0
// means that no process could be started.
pid_t Site::StopAsync() const {
  std::string command = Prefix() + "exec " + Quote(app_ + "/veltrind") + " /STOP /SILENT >/dev/null 2>&1";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
  return pid;
}

bool Site::WaitState(const std::string& state, int seconds) const {
  return Scm("wait VeltrinService " + state + " " + std::to_string(seconds)) == 0;
}

pid_t Site::Pid() const {
  std::string out = scm_root_ + "/query.out";
  // Run() yields only an exit status, so the tool's output takes the way through a file. If that
  // file cannot be created, ReadFile() returns "" and the result is 0.
  Run("SCM_ROOT=" + Quote(scm_root_) + " " + Quote(scm_tool_) + " query VeltrinService >" +
      Quote(out) + " 2>/dev/null");
  std::istringstream lines(ReadFile(out));
  unlink(out.c_str());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 5, "PID: ") == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  }
  return 0;
}

std::vector<std::string> Site::EventLog() const {
  std::vector<std::string> events;
  std::istringstream lines(ReadFile(scm_root_ + "/eventlog/Application.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t tab = line.find('\t');
    // A line without a tab is kept and marked rather than dropped, so that a comparison in a test
    // shows it.
    events.push_back(tab == std::string::npos ? "(no time stamp) " + line : line.substr(tab + 1));
  }
  return events;
}

std::string Site::LogMessages() const {
  std::string messages;
  DIR* dir = opendir(app_.c_str());
  if (dir == nullptr) return messages;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Takes names of eight characters followed by ".log". The files come in the order of
    // readdir(), which is not sorted.
    if (name.size() != 12 || name.compare(8, 4, ".log") != 0) continue;
    std::istringstream lines(ReadFile(app_ + "/" + name));
    std::string line;
    // "hh:nn:ss:zzz: " before the message, CR LF after it.
    while (std::getline(lines, line)) {
      // The time stamp takes 14 characters and getline() leaves the CR at the end, so a line of 20
      // characters holds a message of 5. Shorter lines than 15 are left out.
      if (line.size() >= 15) messages += line.substr(14, line.size() - 15) + "|";
    }
  }
  closedir(dir);
  return messages;
}

std::vector<std::string> Site::TempFiles() const {
  std::vector<std::string> found;
  // Looks in the program folder itself ("") and these three subfolders, not deeper. Results start
  // with "/", for example "/config/a.tmp-1".
  for (const char* sub : {"", "/config", "/veltrin", "/user"}) {
    DIR* dir = opendir((app_ + sub).c_str());
    if (dir == nullptr) continue;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.find(".tmp-") != std::string::npos) found.push_back(std::string(sub) + "/" + name);
    }
    closedir(dir);
  }
  return found;
}

}  // namespace e2e
