// The rules of the request road that need nothing of the service module:
// fixed texts of the gate, request-path rules, page prologs, content types,
// static files and the stylesheet parameters of a page.
//
// TVeltrinService's request operations (request_*.cc) are built from these;
// they stay free functions so that each rule can be tested on its own.
//
// All text is 8-bit text in the system's code page. Every function is
// thread-safe.
#ifndef VELTRIN_SERVICE_REQUEST_RULES_H_
#define VELTRIN_SERVICE_REQUEST_RULES_H_

#include <cstddef>
#include <string>

#include "platform/http/http_server.h"
#include "platform/string_list.h"

namespace request_rules {

// ---- Fixed texts of the gate ----

// The header line that every answer carries first.
extern const char kCacheControlLine[];
// The realm of every 401 answer.
extern const char kAccountRealm[];
// What follows the site name in the body of every 401 answer.
extern const char kAccountRequired[];
// The site name when the configuration names none.
extern const char kDefaultSiteName[];
// The logout path, compared exactly.
extern const char kLogoutPath[];
// Where the logout and the bare address-book paths lead.
extern const char kAddressBookIndex[];
// Body of the 403 answer of the administrator areas.
extern const char kAdminRequired[];
// Body of the 403 answer to a cross-site POST.
extern const char kCrossSiteRefused[];

// ---- Page prologs ----

// The XHTML prolog: XML declaration for ISO-8859-1 and the XHTML 1.0
// Transitional document type; 136 characters, no line break.
extern const char kXhtmlProlog[];
// The WML prolog: XML declaration (with a blank before "?>") and the WML 1.1
// document type; 138 characters, no line break.
extern const char kWmlProlog[];
// The declaration that a vCard download loses: 39 characters.
extern const char kUtf16Declaration[];

// ---- Texts ----

// `text` without leading and trailing characters of codes 0 to 32.
std::string TrimControls(const std::string& text);
// `text` with the letters A to Z lower-cased; every other byte unchanged.
std::string LowerAscii(const std::string& text);
// True when the two texts are equal once the letters A to Z are folded to
// lower case; every other character must be identical.
bool SameLogin(const std::string& a, const std::string& b);
// `text` as HTML text: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;";
// every other byte stays as it is.
std::string EscapeHtmlText(const std::string& text);

// ---- Request paths ----

// The extension of a request path, as written: the text from its last "."
// to its end, provided that no "\" or ":" follows that "."; empty otherwise.
// A "/" does not end the search: "/a.b/c" has the extension ".b/c".
std::string ExtensionOf(const std::string& path);

enum class TExtensionClass {
  kStatic,  // ".css", ".jpg", ".jpeg", ".gif": the file itself
  kPage,    // ".htm", ".wml", ".vcf": the file, else the rendered page
  kOther,   // anything else: an empty answer
};
// The class of a lower-cased extension, compared exactly.
TExtensionClass ClassOfExtension(const std::string& ext);

enum class TDocumentArea { kAddressBook, kUsers, kConfig };
// The document a request path works on: the users document for paths that
// begin with "/user/", the configuration for "/config/" (both in exact
// letter case), the address book for every other path.
TDocumentArea AreaOfPath(const std::string& path);

// False when `path` begins with "/user" or "/config", in any letter case
// and without a closing slash needed, and the user is no administrator.
bool HasAccess(bool is_admin, const std::string& path);

// The redirect target of a bare area path ("/veltrin/", "/veltrin", "/",
// "/user/", "/user", "/config/", "/config", compared exactly), or the empty
// text for every other path.
std::string BareAreaRedirect(const std::string& path);

// True for a path that holds two consecutive dots, two consecutive slashes
// or a segment made of a single dot: such paths are answered 404 unread.
bool IsUnsafePath(const std::string& path);

// ---- Answers ----

// Sets the content type for a lower-cased extension: "text/vnd.wap.wml" for
// ".wml", "text/x-vcard; charset=utf-8" for ".vcf" (rendered vCard pages are
// UTF-8); any other extension leaves it as it is.
void SetContentType(const std::string& ext, TIdHTTPResponseInfo& response);

// The final page text: ".htm" and ".wml" put their prolog in front of
// `text`; ".vcf" removes the first kUtf16Declaration from `text`, wherever it
// stands, letters compared without regard to case, and folds the lines with
// FoldContentLines. Other extensions give `text` unchanged.
std::string WrapOutput(const std::string& ext, const std::string& text);

// vCard text (UTF-8) with every line longer than 75 octets folded: the
// first piece holds at most 75 octets, every further piece a blank and at
// most 74; each piece but the last ends with CR LF. A line is cut as late as
// it can be, only between two octets that are neither blanks nor tabs, never
// right after a backslash (an escape stays whole) and never inside a UTF-8
// sequence (so that also a reader that trims the continuation line or
// decodes escapes line by line gets the value back); a piece holds at least
// 20 octets, and the rest of a line that offers no such place stays whole.
// Lines end with LF or CR LF; other text is kept as it is. One pass, however
// long the lines.
std::string FoldContentLines(const std::string& text);

// True when a file (not a folder) exists at `local_path`.
bool FileExists(const std::string& local_path);

// Answers with the whole file at `local_path`, byte for byte, as the body:
// - no file there (a folder counts as none): status 404 and the body
//   "File '" + local_path + "' not found";
// - a file that cannot be opened or read (among others one that another
//   process holds an exclusive flock on, or one that is no regular file):
//   status 500, the body untouched;
// - otherwise the body is the file's content and the status is untouched.
// The file is read under a shared flock, so no cooperating writer changes it
// meanwhile. Throws nothing.
void SendLocalFile(const std::string& local_path, TIdHTTPResponseInfo& response);

// The longest value of a request's parameter that a page's stylesheet sees,
// in characters (bytes of the code page). Stylesheets search the entries'
// text for such values (the search `q`), in time that grows with the
// product of both lengths; the site's own links and forms stay far below.
constexpr std::size_t kMaxPageParameterLength = 256;

// The stylesheet parameters of a page: removes from `params` every line
// whose name (the text before its first "=") is USER, NAME, ADMIN or
// VERSION in any letter case, cuts every other value after its first
// kMaxPageParameterLength characters, then adds "USER=" + login lower-cased
// (A to Z only), "NAME=" + display name, "ADMIN=true" for administrators
// only and "VERSION=" + version, in this order.
void SetPageParameters(TStringList& params, const std::string& login,
                       const std::string& display_name, bool is_admin,
                       const std::string& version);

// True when a request comes from a page of another site, which would post
// with the user's stored credentials:
// - its Origin header names another host than its Host header ("null" and
//   unreadable origins count as other hosts);
// - or, without an Origin header, its Sec-Fetch-Site header is
//   "cross-site" (any letter case), or its Referer header names another
//   host (an unreadable Referer counts as another host).
// A request without any of the three passes: clients other than browsers
// send none. Host and port are compared without regard to letter case, with
// the scheme's default port (80 for http, 443 for https) taken as absent,
// so a page served through a TLS proxy that passes the Host header on
// (Origin "https://host") counts as the same site.
bool IsCrossSiteRequest(const std::string& origin, const std::string& host,
                        const std::string& sec_fetch_site = std::string(),
                        const std::string& referer = std::string());

}  // namespace request_rules

#endif  // VELTRIN_SERVICE_REQUEST_RULES_H_
