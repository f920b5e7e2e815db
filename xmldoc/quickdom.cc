#include "xmldoc/quickdom.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxslt/xslt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "xmldoc/quickdom_internal.h"

namespace {

// XPath reports its errors here instead of on stderr.
void IgnoreXPathError(void*, xmlErrorPtr) {}

void IgnoreGenericError(void*, const char*, ...) {}

// Some XPath complaints (an unknown function, a prefix without namespace)
// bypass the context's handler and go to libxml2's generic handler, stderr
// by default. While an expression is compiled and evaluated they go nowhere;
// the calling thread's previous handler is put back afterwards.
class SilenceGenericErrors {
 public:
  SilenceGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~SilenceGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  SilenceGenericErrors(const SilenceGenericErrors&) = delete;
  SilenceGenericErrors& operator=(const SilenceGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

struct XPathContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct XPathCompExprFree {
  void operator()(xmlXPathCompExpr* c) const { xmlXPathFreeCompExpr(c); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

// A name that a new element may carry: ASCII letters, digits, "-", ".",
// ":" and "_", not starting with a digit, "-" or "." (which no reader could
// take back).
void CheckElementName(const std::string& name) {
  if (name.empty()) throw TXpDOMException(TXpDOMException::kInvalidCharacterErr);
  for (char c : name) {
    if (!IsNameChar(c)) throw TXpDOMException(TXpDOMException::kInvalidCharacterErr);
  }
  char first = name[0];
  if ((first >= '0' && first <= '9') || first == '-' || first == '.') {
    throw TXpDOMException(TXpDOMException::kInvalidCharacterErr);
  }
}

bool HasElementChild(const xmlNode* node) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

// Raises code 3 when `parent` cannot take a new element child.
void CheckCanHoldElement(const xmlNode* parent) {
  switch (parent->type) {
    case XML_ELEMENT_NODE:
      return;
    case XML_DOCUMENT_NODE:
      if (!HasElementChild(parent)) return;  // a document holds one element
      break;
    default:
      break;
  }
  throw TXpDOMException(TXpDOMException::kHierarchyRequestErr);
}

// True when `node` matches `name` (UTF-8): its qualified name equals it,
// or, for an empty name, it is an element.
bool Matches(const xmlNode* node, const std::string& name) {
  if (name.empty()) return node->type == XML_ELEMENT_NODE;
  const xmlNs* ns = nullptr;
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      ns = node->ns;
      break;
    case XML_PI_NODE:
      break;
    default:
      return false;
  }
  const char* local = reinterpret_cast<const char*>(node->name);
  if (local == nullptr) return false;
  if (ns == nullptr || ns->prefix == nullptr) return name == local;
  size_t plen = std::strlen(reinterpret_cast<const char*>(ns->prefix));
  return name.size() > plen && name[plen] == ':' &&
         name.compare(0, plen, reinterpret_cast<const char*>(ns->prefix)) == 0 &&
         name.compare(plen + 1, std::string::npos, local) == 0;
}

xmlNode* ParentOfNode(const xmlNode* node) {
  if (node == nullptr || node->type == XML_DOCUMENT_NODE) return nullptr;
  return node->parent;
}

// Node := the first child of Node's parent matching `name` (UTF-8).
bool FindSiblingOf(const std::string& name, xmlNode*& node) {
  xmlNode* parent = ParentOfNode(node);
  if (parent == nullptr) return false;
  for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (Matches(c, name)) {
      node = c;
      return true;
    }
  }
  return false;
}

bool NextSiblingOf(const std::string& name, xmlNode*& node) {
  xmlNode* parent = ParentOfNode(node);
  if (parent == nullptr) return false;
  if (!name.empty() && !Matches(node, name)) return FindSiblingOf(name, node);
  // An attribute is not among its element's children.
  if (node->type == XML_ATTRIBUTE_NODE || node->parent != parent) return false;
  for (xmlNode* c = node->next; c != nullptr; c = c->next) {
    if (Matches(c, name)) {
      node = c;
      return true;
    }
  }
  return false;
}

bool FirstChildOf(xmlNode*& node) {
  if (node == nullptr || node->children == nullptr) return false;
  node = node->children;
  FindSiblingOf(std::string(), node);
  return true;
}

bool ParentOf(xmlNode*& node) {
  xmlNode* parent = ParentOfNode(node);
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return false;
  node = parent;
  return true;
}

bool RootOf(xmlDoc* doc, xmlNode*& node) {
  if (doc == nullptr || doc->children == nullptr) {
    node = nullptr;
    return false;
  }
  node = doc->children;
  FindSiblingOf(std::string(), node);
  return true;
}

void NodeText(const xmlNode* node, std::string& value) {
  value.clear();
  if (node == nullptr || node->type == XML_DOCUMENT_NODE) return;
  std::string utf8;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE && c->content != nullptr) {
      utf8.append(reinterpret_cast<const char*>(c->content));
    }
  }
  value = codepage::Utf8ToAnsi(utf8);
}

using SteadyClock = std::chrono::steady_clock;

// Ends XPath evaluations that pass their deadline. libxml2 reads a
// context's operation limit before every step of an evaluation; once this
// thread has lowered it to 1, the next step fails with
// XPATH_OP_LIMIT_EXCEEDED, as a spent step budget does. A context is
// touched only while it is watched: Unwatch returns once the thread is done
// with it.
class XPathWatch {
 public:
  // Never destroyed: a thread may still be waiting on it when the process
  // ends.
  static XPathWatch& Get() {
    static XPathWatch* watch = new XPathWatch;
    return *watch;
  }

  // False when no thread could be started; the evaluation then has only
  // its step bound.
  bool Watch(xmlXPathContext* ctx, SteadyClock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (...) {
        return false;
      }
      started_ = true;
    }
    watched_[ctx] = deadline;
    changed_.notify_one();
    return true;
  }

  void Unwatch(xmlXPathContext* ctx) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_.erase(ctx);
  }

 private:
  void Run() {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        const SteadyClock::time_point now = SteadyClock::now();
        bool waiting = false;
        SteadyClock::time_point next = now;
        for (auto& watched : watched_) {
          if (watched.second <= now) {
            __atomic_store_n(&watched.first->opLimit, 1UL, __ATOMIC_RELAXED);
          } else if (!waiting || watched.second < next) {
            waiting = true;
            next = watched.second;
          }
        }
        if (waiting) {
          changed_.wait_until(lock, next);
        } else if (!watched_.empty()) {
          changed_.wait(lock);
        } else if (!changed_.wait_for(lock, kIdleWatch, [this] { return !watched_.empty(); })) {
          // Nothing to watch for a while: the thread ends, and the next
          // watched evaluation starts another.
          started_ = false;
          return;
        }
      }
    } catch (...) {
      // Nothing leaves the thread; evaluations keep their step bound.
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = false;
    }
  }

  static constexpr std::chrono::milliseconds kIdleWatch{1000};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;                                          // Guarded by mutex_
  std::map<xmlXPathContext*, SteadyClock::time_point> watched_;  // Guarded by mutex_
};

// Watches a context for the life of one evaluation.
class WatchedEvaluation {
 public:
  WatchedEvaluation(xmlXPathContext* ctx, SteadyClock::time_point deadline)
      : ctx_(XPathWatch::Get().Watch(ctx, deadline) ? ctx : nullptr) {}
  ~WatchedEvaluation() {
    if (ctx_ != nullptr) XPathWatch::Get().Unwatch(ctx_);
  }
  WatchedEvaluation(const WatchedEvaluation&) = delete;
  WatchedEvaluation& operator=(const WatchedEvaluation&) = delete;

 private:
  xmlXPathContext* ctx_;
};

// Evaluates `xpath` with the document node as context. nullptr for an
// invalid expression or a result that is no node-set. `budget` is the
// number of steps left (0: no bound); the steps taken are subtracted, and
// an evaluation that runs out, or that is still running at `deadline` (the
// epoch: none), throws EXPathTooCostly.
XPathResult Evaluate(xmlDoc* doc, const std::u16string& xpath, uint64_t& budget,
                     SteadyClock::time_point deadline) {
  if (doc == nullptr || xpath.empty()) return nullptr;
  std::string expr = codepage::WideToUtf8(xpath);
  SilenceGenericErrors silence;
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc));
  if (ctx == nullptr) return nullptr;
  ctx->error = IgnoreXPathError;
  ctx->node = reinterpret_cast<xmlNode*>(doc);
  // libxml2's versions of some string functions take time quadratic in
  // their arguments; these are linear, and under a budget they count their
  // work.
  UseCostedStringFunctions(ctx.get());
  if (budget != 0) {
    // libxml2 counts with an unsigned long and stops with
    // XPATH_OP_LIMIT_EXCEEDED once the count passes opLimit.
    const uint64_t most = std::numeric_limits<unsigned long>::max();
    ctx->opLimit = static_cast<unsigned long>(budget < most ? budget : most);
    ctx->opCount = 0;
  }
  std::optional<WatchedEvaluation> watch;
  if (budget != 0 && deadline != SteadyClock::time_point()) {
    if (SteadyClock::now() >= deadline) throw EXPathTooCostly();
    watch.emplace(ctx.get(), deadline);
  }
  std::unique_ptr<xmlXPathCompExpr, XPathCompExprFree> comp(
      xmlXPathCtxtCompile(ctx.get(), reinterpret_cast<const xmlChar*>(expr.c_str())));
  auto charge = [&] {
    watch.reset();
    if (budget == 0) return;
    const uint64_t spent = ctx->opCount;
    // An exhausted budget never turns into "unbounded".
    budget = spent < budget ? budget - spent : 1;
    // Errors of the context carry XPath's codes shifted into the
    // XML_XPATH_* range.
    if (ctx->lastError.code == XML_XPATH_EXPRESSION_OK + XPATH_OP_LIMIT_EXCEEDED) {
      throw EXPathTooCostly();
    }
  };
  if (comp == nullptr) {
    charge();
    return nullptr;
  }
  XPathResult result(xmlXPathCompiledEval(comp.get(), ctx.get()));
  charge();
  if (result == nullptr || result->type != XPATH_NODESET) return nullptr;
  return result;
}

// The nodes of a result that a cursor can stand on (namespace nodes are
// copies that die with the result).
bool Selectable(const xmlNode* node) { return node != nullptr && node->type != XML_NAMESPACE_DECL; }

bool SelectFirstFrom(xmlDoc* doc, const std::u16string& xpath, uint64_t& budget,
                     SteadyClock::time_point deadline, xmlNode*& node) {
  XPathResult result = Evaluate(doc, xpath, budget, deadline);
  if (result == nullptr || result->nodesetval == nullptr) return false;
  const xmlNodeSet* set = result->nodesetval;
  for (int i = 0; i < set->nodeNr; ++i) {
    if (Selectable(set->nodeTab[i])) {
      node = set->nodeTab[i];
      return true;
    }
  }
  return false;
}

bool SelectNextFrom(xmlDoc* doc, const std::u16string& xpath, uint64_t& budget,
                    SteadyClock::time_point deadline, xmlNode*& node) {
  // One evaluation: from a node outside the matches (or none) the walk
  // starts at the first match.
  XPathResult result = Evaluate(doc, xpath, budget, deadline);
  const xmlNodeSet* set = result != nullptr ? result->nodesetval : nullptr;
  int count = set != nullptr ? set->nodeNr : 0;
  int at = -1;
  for (int i = 0; i < count; ++i) {
    if (set->nodeTab[i] == node) {
      at = i;
      break;
    }
  }
  for (int i = at + 1; i < count; ++i) {
    if (Selectable(set->nodeTab[i])) {
      node = set->nodeTab[i];
      return true;
    }
  }
  return false;
}

// Rendered UTF-8 text to the bytes of the output encoding.
std::string EncodeOutput(const std::string& utf8, const std::string& charset) {
  if (charset == "UTF-8") return "\xEF\xBB\xBF" + utf8;
  if (charset == "UTF-16LE" || charset == "UTF-16BE") {
    bool le = charset == "UTF-16LE";
    std::u16string wide = codepage::Utf8ToWide(utf8);
    std::string out;
    out.reserve(2 + 2 * wide.size());
    out.append(le ? "\xFF\xFE" : "\xFE\xFF");
    for (char16_t u : wide) {
      char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out.push_back(le ? lo : hi);
      out.push_back(le ? hi : lo);
    }
    return out;
  }
  // One byte per character; '?' for a character beyond U+00FF.
  std::string out;
  out.reserve(utf8.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 0xC2 && c <= 0xC3 && p + 1 < end) {
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (p[1] & 0x3F)));
    } else {
      out.push_back('?');
    }
    p += len;
  }
  return out;
}

bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Removes the temporary files "<name>.tmp-<pid>-<n>" of `path` that a save
// left behind when its process was killed while it wrote. A save holds a
// lock on its temporary file from its creation to the rename, and a killed
// process's locks go with it: a file that can be locked is no save's any
// more. (Process ids alone do not tell: an id may be in use again, or belong
// to a process that has ended but was not yet waited for.) This also
// removes what a failed save of this process could not remove itself.
// Saves call it before they create their own temporary file: on a disk with
// room for one more copy of the document, a single leftover would otherwise
// make every save fail for want of space.
void RemoveStaleTempFiles(const std::string& path) {
  size_t slash = path.rfind('/');
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
  DIR* dir = opendir(FolderOf(path).c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = name + prefix.size();
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || errno != 0 || pid <= 0 || pid > INT_MAX) continue;
    if (end[1] == '\0' || std::strspn(end + 1, "0123456789") != std::strlen(end + 1)) continue;
    int fd = openat(dirfd(dir), name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd(dir), name, 0);
    close(fd);
  }
  closedir(dir);
}

// The file that `path` names once symbolic links are followed: a link's
// target, relative to the link's folder unless absolute, followed again
// while it is a link. The file itself need not exist (a link may name a
// file that a save creates). False for a loop or an unreadable link.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    std::string link(buffer.data(), static_cast<size_t>(n));
    if (link.empty()) return false;
    if (link[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) link = current.substr(0, slash + 1) + link;
    }
    current = link;
  }
  return false;
}

// Writes `bytes` to the file `path` names through a temporary file in that
// file's folder that is flushed and then renamed over it, so that the file
// is either the old one or the new one, never a part. A symbolic link is
// followed and stays a link. The new file takes over the old one's owner
// and group (as far as this process may set them) and its permission bits,
// or `mode` when it is not negative. A file that this process may not write
// is refused with EFCreateError before anything is created.
void WriteFileAtomically(const std::string& path, const std::string& bytes, int mode) {
  std::string target;
  if (!FollowLinks(path, &target)) throw EFCreateError(path, SystemErrorText(ELOOP));
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw EFCreateError(path, SystemErrorText(EISDIR));
    if (!S_ISREG(st.st_mode)) throw EFCreateError(path, "Not a regular file");
    // The right to write the file itself, with the process's effective ids,
    // as an open for writing would check it; renaming over the file needs
    // the folder's rights only and would not.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw EFCreateError(path, SystemErrorText(errno));
    }
  }
  RemoveStaleTempFiles(target);
  static std::atomic<unsigned> counter{0};
  const mode_t create_mode = mode >= 0 ? static_cast<mode_t>(mode) & 07777 : 0666;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    // Marks the file as a save under way (see RemoveStaleTempFiles). Another
    // process's save may have locked the new file before this lock and so
    // removes it as a leftover: then another name. (A file system without
    // locks leaves the file unmarked, as it always did.)
    struct stat own;
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (taken || (fstat(fd, &own) == 0 && own.st_nlink == 0)) {
      close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) throw EFCreateError(path, SystemErrorText(errno));
  if (exists && fchown(fd, st.st_uid, st.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Neither the owner nor the group may be given to the new file: it
    // stays this process's own.
  }
  // After fchown, which may clear the set-user-ID and set-group-ID bits.
  if (mode >= 0) {
    fchmod(fd, create_mode);
  } else if (exists) {
    fchmod(fd, st.st_mode & 07777);
  }
  int error = 0;
  if (!WriteAll(fd, bytes) || fsync(fd) != 0) error = errno;
  // Renamed while the file is open: the close ends the lock, and an unlocked
  // temporary file is a leftover to the clean-up of any other save.
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    close(fd);
    unlink(temp.c_str());
    throw EFCreateError(path, SystemErrorText(error));
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    throw EWriteError(SystemErrorText(error));
  }
  int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace

void RemoveLeftoverSaves(const std::string& FileName) {
  std::string target;
  if (FollowLinks(FileName, &target)) RemoveStaleTempFiles(target);
}

void QuickDomInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xsltInit();
    InstallRefusingEntityLoader();
  });
}

void TQuickDom::XmlDocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

TQuickDom::TQuickDom() {
  QuickDomInitialize();
  ResetDocument();
}

TQuickDom::~TQuickDom() = default;

void TQuickDom::ResetDocument() {
  cursor_ = nullptr;
  doc_.reset(xmlNewDoc(BAD_CAST "1.0"));
  out_charset_ = "ISO-8859-1";
}

int32_t TQuickDom::LoadFromFile(const std::string& FileName) {
  ResetDocument();
  errors_.clear();
  load_error_.clear();
  std::string bytes;
  if (!ReadFileBytes(FileName, &bytes)) {
    load_error_ = SystemErrorText(errno);
    errors_.push_back("Unable to load source " + FileName);
    return -1;
  }
  std::string charset;
  xmlDocPtr doc = ReadXmlDocument(bytes, FileName, true, &charset, &errors_);
  if (doc == nullptr) {
    if (!errors_.empty()) load_error_ = errors_.front();
    return -1;
  }
  doc_.reset(doc);
  out_charset_ = charset;
  return 0;
}

int32_t TQuickDom::SaveToFile(const std::string& FileName) {
  XmlWriteOptions options;
  options.formatted = true;
  // One byte per character holds U+0000..U+00FF; UTF-8 and UTF-16 hold all.
  if (out_charset_ == "ISO-8859-1") options.max_code_point = 0xFF;
  std::string bytes = EncodeOutput(WriteXmlDocument(doc_.get(), options), out_charset_);
  WriteFileAtomically(FileName, bytes, file_mode_);
  return 0;
}

bool TQuickDom::GoRoot() { return RootOf(doc_.get(), cursor_); }

bool TQuickDom::FirstChild() { return FirstChildOf(cursor_); }

bool TQuickDom::FindSibling(const std::string& Name) {
  return FindSiblingOf(codepage::AnsiToUtf8(Name), cursor_);
}

bool TQuickDom::NextSibling(const std::string& Name) {
  return NextSiblingOf(codepage::AnsiToUtf8(Name), cursor_);
}

bool TQuickDom::GoUp() { return ParentOf(cursor_); }

int32_t TQuickDom::CountSiblings(const std::string& Name) {
  xmlNode* parent = ParentOfNode(cursor_);
  if (parent == nullptr) return 0;
  std::string name = codepage::AnsiToUtf8(Name);
  int32_t count = 0;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (Matches(c, name)) ++count;
  }
  return count;
}

void TQuickDom::GetText(std::string& Value) { NodeText(cursor_, Value); }

void TQuickDom::SiblingText(const std::string& Name, std::string& Value) {
  Value.clear();
  if (FindSiblingOf(codepage::AnsiToUtf8(Name), cursor_)) NodeText(cursor_, Value);
}

int32_t TQuickDom::GetInteger(int32_t& Status) {
  Status = -3;
  if (cursor_ == nullptr) return 0;
  std::string text;
  GetText(text);
  if (text.empty()) {
    Status = -1;
    return 0;
  }
  Status = -2;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool hex = false;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  bool negative = false;
  if (!hex && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return 0;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return 0;
  }
  int32_t result;
  if (hex) {
    result = static_cast<int32_t>(static_cast<uint32_t>(value));
  } else if (negative) {
    if (value > 2147483648ull) return 0;
    result = static_cast<int32_t>(-static_cast<int64_t>(value));
  } else {
    if (value > 2147483647ull) return 0;
    result = static_cast<int32_t>(value);
  }
  Status = 0;
  return result;
}

bool TQuickDom::AddChild(const std::string& Name) {
  if (cursor_ == nullptr) return false;
  CheckElementName(Name);
  CheckCanHoldElement(cursor_);
  std::string name = codepage::AnsiToUtf8(Name);
  xmlNode* element = xmlNewDocNode(doc_.get(), nullptr, BAD_CAST name.c_str(), nullptr);
  if (element == nullptr) throw std::bad_alloc();
  cursor_ = xmlAddChild(cursor_, element);
  return true;
}

bool TQuickDom::AddSibling(const std::string& Name) {
  xmlNode* parent = ParentOfNode(cursor_);
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return false;
  CheckElementName(Name);
  std::string name = codepage::AnsiToUtf8(Name);
  xmlNode* element = xmlNewDocNode(doc_.get(), nullptr, BAD_CAST name.c_str(), nullptr);
  if (element == nullptr) throw std::bad_alloc();
  cursor_ = xmlAddChild(parent, element);
  return true;
}

bool TQuickDom::SetText(const std::string& Value) {
  if (cursor_ == nullptr) return false;
  std::string value = codepage::AnsiToUtf8(Value);
  std::vector<xmlNode*> texts;
  for (xmlNode* c = cursor_->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE) texts.push_back(c);
  }
  if (texts.empty()) {
    // Only elements and attributes hold text; a text node under another
    // node would be merged into it or break the document.
    if (cursor_->type != XML_ELEMENT_NODE && cursor_->type != XML_ATTRIBUTE_NODE) {
      throw TXpDOMException(TXpDOMException::kHierarchyRequestErr);
    }
    xmlNode* text = xmlNewDocText(doc_.get(), BAD_CAST value.c_str());
    if (text == nullptr) throw std::bad_alloc();
    xmlAddChild(cursor_, text);
    return true;
  }
  xmlNodeSetContent(texts[0], BAD_CAST value.c_str());
  for (size_t i = 1; i < texts.size(); ++i) {
    xmlUnlinkNode(texts[i]);
    xmlFreeNode(texts[i]);
  }
  return true;
}

bool TQuickDom::DeleteCurrent() {
  xmlNode* node = cursor_;
  if (!GoUp()) return false;
  if (node->type == XML_ATTRIBUTE_NODE || node->parent != cursor_) return false;
  xmlUnlinkNode(node);
  xmlFreeNode(node);
  return true;
}

int32_t TQuickDom::AppendXml(const std::string& Xml, std::string& Errors) {
  Errors.clear();
  if (cursor_ == nullptr) return -1;
  std::vector<std::string> errors;
  // A fragment with namespace errors would make the saved document
  // unreadable for namespace-aware tools, so it is refused as malformed.
  std::unique_ptr<xmlDoc, XmlDocFree> scratch(
      ReadXmlDocument(Xml, std::string(), true, nullptr, &errors, /*strict_namespaces=*/true));
  for (const std::string& line : errors) Errors += line;
  if (scratch == nullptr) return -1;
  xmlNode* root = nullptr;
  RootOf(scratch.get(), root);
  if (root == nullptr || root->type != XML_ELEMENT_NODE) return -1;
  CheckCanHoldElement(cursor_);
  xmlNode* copy = xmlDocCopyNode(root, doc_.get(), 1);
  if (copy == nullptr) throw std::bad_alloc();
  cursor_ = xmlAddChild(cursor_, copy);
  return 0;
}

bool TQuickDom::SelectFirst(const std::u16string& XPath) {
  return SelectFirstFrom(doc_.get(), XPath, xpath_budget_, xpath_deadline_, cursor_);
}

bool TQuickDom::SelectNext(const std::u16string& XPath) {
  return SelectNextFrom(doc_.get(), XPath, xpath_budget_, xpath_deadline_, cursor_);
}

std::vector<TXpNode> TQuickDom::SelectAll(const std::u16string& XPath) {
  std::vector<TXpNode> nodes;
  XPathResult result = Evaluate(doc_.get(), XPath, xpath_budget_, xpath_deadline_);
  if (result == nullptr || result->nodesetval == nullptr) return nodes;
  const xmlNodeSet* set = result->nodesetval;
  for (int i = 0; i < set->nodeNr; ++i) {
    if (Selectable(set->nodeTab[i])) nodes.push_back(set->nodeTab[i]);
  }
  return nodes;
}

void TQuickDom::SetXPathBudget(uint64_t Operations, std::chrono::milliseconds Time) {
  xpath_budget_ = Operations;
  xpath_deadline_ = Operations != 0 && Time.count() > 0 ? SteadyClock::now() + Time
                                                         : SteadyClock::time_point();
}
