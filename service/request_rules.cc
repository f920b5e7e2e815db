#include "service/request_rules.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace request_rules {

const char kCacheControlLine[] = "Cache-Control: max-age=0";
const char kAccountRealm[] = "Please select your account.";
const char kAccountRequired[] = " web service. Account required.";
const char kDefaultSiteName[] = "Veltrin";
const char kLogoutPath[] = "/logout";
const char kAddressBookIndex[] = "../veltrin/index.htm";
const char kAdminRequired[] = "User needs administrator rights.";
const char kCrossSiteRefused[] = "Cross-site request refused.";

const char kXhtmlProlog[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"DTD/xhtml1-transitional.dtd\">";
const char kWmlProlog[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">";
const char kUtf16Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";

namespace {

char LowerAsciiChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         SameLogin(text.substr(0, prefix.size()), prefix);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole regular file at `path` into `content`. False when it
// cannot be opened, locked or read.
bool ReadWholeFile(const std::string& path, std::string* content) {
  // O_NONBLOCK: a FIFO planted in the site must not hold the request.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Writers that take an exclusive lock are kept out while the file is read,
  // and a file that such a writer holds is not sent half written.
  if (flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return false;
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  content->swap(data);
  return true;
}

}  // namespace

std::string TrimControls(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string LowerAscii(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = LowerAsciiChar(c);
  return result;
}

bool SameLogin(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}

std::string EscapeHtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ExtensionOf(const std::string& path) {
  std::size_t at = path.find_last_of(".\\:");
  if (at == std::string::npos || path[at] != '.') return std::string();
  return path.substr(at);
}

TExtensionClass ClassOfExtension(const std::string& ext) {
  if (ext == ".css" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif") {
    return TExtensionClass::kStatic;
  }
  if (ext == ".htm" || ext == ".wml" || ext == ".vcf") {
    return TExtensionClass::kPage;
  }
  return TExtensionClass::kOther;
}

TDocumentArea AreaOfPath(const std::string& path) {
  if (StartsWith(path, "/user/")) return TDocumentArea::kUsers;
  if (StartsWith(path, "/config/")) return TDocumentArea::kConfig;
  return TDocumentArea::kAddressBook;
}

bool HasAccess(bool is_admin, const std::string& path) {
  if (is_admin) return true;
  return !StartsWithIgnoringCase(path, "/user") &&
         !StartsWithIgnoringCase(path, "/config");
}

std::string BareAreaRedirect(const std::string& path) {
  static const struct {
    const char* path;
    const char* target;
  } kRedirects[] = {
      {"/veltrin/", kAddressBookIndex}, {"/veltrin", kAddressBookIndex},
      {"/", kAddressBookIndex},         {"/user/", "../user/index.htm"},
      {"/user", "../user/index.htm"},   {"/config/", "../config/index.htm"},
      {"/config", "../config/index.htm"},
  };
  for (const auto& r : kRedirects) {
    if (path == r.path) return r.target;
  }
  return std::string();
}

bool IsUnsafePath(const std::string& path) {
  if (path.find("..") != std::string::npos) return true;
  if (path.find("//") != std::string::npos) return true;
  if (path.find("/./") != std::string::npos) return true;
  if (path == "." || StartsWith(path, "./") || EndsWith(path, "/.")) return true;
  // A zero byte would end the path early for the file system.
  return path.find('\0') != std::string::npos;
}

void SetContentType(const std::string& ext, TIdHTTPResponseInfo& response) {
  if (ext == ".wml") {
    response.ContentType = "text/vnd.wap.wml";
  } else if (ext == ".vcf") {
    response.ContentType = "text/x-vcard; charset=utf-8";
  }
}

std::string WrapOutput(const std::string& ext, const std::string& text) {
  if (ext == ".htm") return kXhtmlProlog + text;
  if (ext == ".wml") return kWmlProlog + text;
  if (ext == ".vcf") {
    const std::string declaration = LowerAscii(kUtf16Declaration);
    std::size_t at = LowerAscii(text).find(declaration);
    if (at == std::string::npos) return FoldContentLines(text);
    return FoldContentLines(text.substr(0, at) + text.substr(at + declaration.size()));
  }
  return text;
}

namespace {

// Whether a piece may end after `before` with `after` beginning the next.
bool FoldsBetween(char before, char after) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !blank(before) && !blank(after) && before != '\\' &&
         (static_cast<unsigned char>(after) & 0xC0) != 0x80;
}

void AppendFolded(const char* line, std::size_t size, std::string* out) {
  const std::size_t kFirst = 75, kFurther = 74, kLeast = 20;
  std::size_t width = kFirst;
  while (size > width) {
    std::size_t cut = width;
    while (cut >= kLeast && !FoldsBetween(line[cut - 1], line[cut])) --cut;
    if (cut < kLeast) break;
    out->append(line, cut);
    out->append("\r\n ");
    line += cut;
    size -= cut;
    width = kFurther;
  }
  out->append(line, size);
}

}  // namespace

std::string FoldContentLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::size_t content_end = end;
    if (content_end > begin && text[content_end - 1] == '\r') --content_end;
    AppendFolded(text.data() + begin, content_end - begin, &out);
    out.append(text, content_end, end - content_end + (end < text.size() ? 1 : 0));
    begin = end + 1;
  }
  return out;
}

bool FileExists(const std::string& local_path) {
  if (local_path.find('\0') != std::string::npos) return false;
  struct stat st;
  return stat(local_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void SendLocalFile(const std::string& local_path, TIdHTTPResponseInfo& response) {
  if (!FileExists(local_path)) {
    response.SetStatus(404);
    response.ContentText = "File '" + local_path + "' not found";
    return;
  }
  try {
    std::string content;
    if (!ReadWholeFile(local_path, &content)) {
      response.SetStatus(500);
      return;
    }
    response.ContentText.swap(content);
  } catch (const std::bad_alloc&) {
    response.SetStatus(500);
  }
}

void SetPageParameters(TStringList& params, const std::string& login,
                       const std::string& display_name, bool is_admin,
                       const std::string& version) {
  static const char* const kOwnNames[] = {"USER", "NAME", "ADMIN", "VERSION"};
  for (int i = params.Count() - 1; i >= 0; --i) {
    const std::string& line = params[i];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // names no parameter
    const std::string name = line.substr(0, eq);
    bool own_name = false;
    for (const char* own : kOwnNames) own_name = own_name || SameLogin(name, own);
    if (own_name) {
      params.Delete(i);
    } else if (line.size() - eq - 1 > kMaxPageParameterLength) {
      params[i] = line.substr(0, eq + 1 + kMaxPageParameterLength);
    }
  }
  params.Add("USER=" + LowerAscii(login));
  params.Add("NAME=" + display_name);
  if (is_admin) params.Add("ADMIN=true");
  params.Add("VERSION=" + version);
}

namespace {

// True when the URL `url` ("scheme://host[:port][/path...]") names another
// host and port than `host`, or cannot be read.
bool NamesAnotherHost(const std::string& url, const std::string& host) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return true;
  const std::string scheme = LowerAscii(url.substr(0, scheme_end));
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string target = host;
  const std::string default_port =
      scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
  if (!default_port.empty()) {
    if (EndsWith(authority, default_port)) authority.resize(authority.size() - default_port.size());
    if (EndsWith(target, default_port)) target.resize(target.size() - default_port.size());
  }
  if (authority.empty() || target.empty()) return true;
  return !SameLogin(authority, target);
}

}  // namespace

bool IsCrossSiteRequest(const std::string& origin, const std::string& host,
                        const std::string& sec_fetch_site, const std::string& referer) {
  if (!origin.empty()) return NamesAnotherHost(origin, host);
  if (SameLogin(sec_fetch_site, "cross-site")) return true;
  return !referer.empty() && NamesAnotherHost(referer, host);
}

}  // namespace request_rules
