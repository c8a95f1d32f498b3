#include "platform/web/url.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

#include <unistd.h>

#include "platform/base/unicode.h"

namespace plat::web {
namespace {

// Folds A to Z and leaves other characters alone, so comparisons do not depend on the locale and
// the length of a string never changes.
wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = LowerAscii(c);
  return out;
}

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

// The mutex guards both other fields, which are replaced and copied together so that a path is
// never paired with another installation's lookup.
struct Resolver {
  std::mutex m;
  std::wstring modulePath;
  ResourceLookup lookup;
};

Resolver& TheResolver() {
  static Resolver* r = new Resolver;  // asked by engines until the end of the process
  return *r;
}

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which callers test before
// combining two digits.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

std::wstring SchemeOf(std::wstring_view url) {
  const std::size_t colon = url.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return {};
  // A letter may stand anywhere, but a digit, "+", "-" or "." not in first place. A "/" before the
  // colon fails the test, so "a/b:c" has no scheme, while "C:\x" yields "c".
  for (std::size_t i = 0; i < colon; ++i) {
    const wchar_t c = url[i];
    const bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    const bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    if (!alpha && !(i > 0 && other)) return {};
  }
  return Lower(url.substr(0, colon));
}

std::wstring OriginOf(std::wstring_view url) {
  const std::wstring scheme = SchemeOf(url);
  if (scheme != L"http" && scheme != L"https") return {};
  std::wstring_view rest = url.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != L"//") return {};
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of(L"/?#");
  std::wstring_view authority = rest.substr(0, end);
  // Credentials before '@' are no part of the origin.
  if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return scheme + L"://" + Lower(authority);
}

bool IsExternalAllowed(std::wstring_view documentUrl, bool programText, const std::vector<std::wstring>& admitted) {
  if (programText) return true;
  if (SchemeOf(documentUrl) == L"res") return true;
  const std::wstring origin = OriginOf(documentUrl);
  if (origin.empty()) return false;
  return std::any_of(admitted.begin(), admitted.end(), [&](const std::wstring& a) { return Lower(a) == origin; });
}

std::wstring ResolveLink(std::wstring_view base, std::wstring_view href) {
  if (!SchemeOf(href).empty()) return std::wstring(href);
  const std::wstring scheme = SchemeOf(base);
  // This must come before the tests below, which read href[0].
  if (href.empty()) return std::wstring(base);
  if (scheme == L"http" || scheme == L"https") {
    const std::wstring origin = OriginOf(base);
    if (origin.empty()) return std::wstring(href);
    if (href.substr(0, 2) == L"//") return scheme + L":" + std::wstring(href);
    if (href[0] == L'/') return origin + std::wstring(href);
    std::wstring_view path = base.substr(std::min(base.size(), origin.size()));
    path = path.substr(0, path.find_first_of(L"?#"));
    if (href[0] == L'?' || href[0] == L'#') return origin + std::wstring(path) + std::wstring(href);
    const std::size_t slash = path.rfind(L'/');
    const std::wstring dir = slash == std::wstring_view::npos ? L"/" : std::wstring(path.substr(0, slash + 1));
    return origin + dir + std::wstring(href);
  }
  if (scheme == L"res") {
    // A name beside the document's: the last '/' ends the module's part.
    std::wstring_view doc = base.substr(0, base.find_first_of(L"?#"));
    const std::size_t slash = doc.rfind(L'/');
    if (slash != std::wstring_view::npos) return std::wstring(doc.substr(0, slash + 1)) + std::wstring(href);
  }
  return std::wstring(href);
}

std::wstring PercentDecode(std::wstring_view text) {
  std::string bytes;
  std::wstring out;
  // Decoded bytes are gathered and converted as one run, because a UTF-8 character may span
  // several escapes: "%C3%A9" is one character and must not be converted byte by byte. A literal
  // character ends the run.
  auto flush = [&] {
    if (!bytes.empty()) out += Utf8ToWideString(bytes);
    bytes.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. In "a%2" the "%" fails this test and is copied as it
    // stands, as is the "%" of "%zz", whose digits are invalid.
    if (text[i] == L'%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    flush();
    out.push_back(text[i]);
  }
  flush();
  return out;
}

namespace {

bool IsLocalHost(std::string_view host) {
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
  };
  if (host.empty() || same(host, "localhost")) return true;
  // The call gets one byte less than the zeroed buffer holds, so the name always ends in a zero.
  // If the call fails, the host counts as another computer.
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 && same(host, name);
}

// The path of one entry of a list; why it is refused otherwise.
std::optional<std::wstring> LocalFileOfUri(std::string_view uri, std::wstring& why) {
  const std::size_t colon = uri.find(':');
  const std::wstring scheme = colon == std::string_view::npos ? L"" : SchemeOf(Utf8ToWideString(uri));
  if (scheme.empty()) {
    why = L"it is no URI";
    return std::nullopt;
  }
  if (scheme != L"file") {
    why = L"only local files can be dropped, not " + scheme + L": links";
    return std::nullopt;
  }
  // A scheme was found, so colon is a valid position here.
  std::string_view rest = uri.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!IsLocalHost(host)) {
      why = L"the file is on another computer (" + Utf8ToWideString(host) + L")";
      return std::nullopt;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') {
    why = L"the file URI names no absolute path";
    return std::nullopt;
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    // This sees the raw bytes only. An escaped "%3F" or "%23" goes through the decoding below and
    // becomes part of the file name.
    if (c == '?' || c == '#') {
      why = L"a file URI with a query or a fragment names no file";
      return std::nullopt;
    }
    if (c < 0x20 || c == 0x7F) {
      why = L"the URI holds a control character";
      return std::nullopt;
    }
    if (c != '%') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    // Unlike PercentDecode, which keeps a bad escape as text, this refuses the whole entry, so
    // that a damaged URI does not name some other file.
    const int hi = i + 2 < rest.size() ? HexValue(static_cast<wchar_t>(rest[i + 1])) : -1;
    const int lo = i + 2 < rest.size() ? HexValue(static_cast<wchar_t>(rest[i + 2])) : -1;
    if (hi < 0 || lo < 0) {
      why = L"the URI holds a \"%\" that is no escape";
      return std::nullopt;
    }
    // A zero byte would end the path early wherever it is used as a C string.
    if (hi == 0 && lo == 0) {
      why = L"the path holds a zero character";
      return std::nullopt;
    }
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return NativePathToWide(path);
}

}  // namespace

DroppedUris LocalFilesOfUriList(std::string_view list) {
  DroppedUris out;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // The rest of the list is set before the line is examined, so the continue below still moves
    // on. A last line without LF empties the list and ends the loop.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Blanks are trimmed by now, so an indented "#" line is a comment too, and a line of blanks is
    // skipped rather than refused.
    if (line.empty() || line[0] == '#') continue;
    std::wstring why;
    if (std::optional<std::wstring> file = LocalFileOfUri(line, why))
      out.files.push_back(std::move(*file));
    else
      out.refused.push_back({NativePathToWide(line), std::move(why)});
  }
  return out;
}

void InstallResourceResolver(std::wstring modulePath, ResourceLookup lookup) {
  Resolver& r = TheResolver();
  std::lock_guard<std::mutex> lock(r.m);
  r.modulePath = std::move(modulePath);
  r.lookup = std::move(lookup);
}

bool HasResourceResolver() {
  Resolver& r = TheResolver();
  std::lock_guard<std::mutex> lock(r.m);
  return static_cast<bool>(r.lookup);
}

std::optional<Resource> ResolveResourceUrl(std::wstring_view url) {
  std::wstring modulePath;
  ResourceLookup lookup;
  {
    // The pair is copied and the lock released before the lookup runs. The mutex is not recursive,
    // so a lookup that came back to the resolver under the lock would deadlock.
    Resolver& r = TheResolver();
    std::lock_guard<std::mutex> lock(r.m);
    modulePath = r.modulePath;
    lookup = r.lookup;
  }
  if (!lookup) return std::nullopt;
  // The query is cut off before decoding, so an escaped "%3F" stays part of the name.
  const std::wstring decoded = PercentDecode(url.substr(0, url.find_first_of(L"?#")));
  const std::wstring prefix = L"res://" + modulePath + L"/";
  if (!StartsWithNoCase(decoded, L"res://") || decoded.compare(6, prefix.size() - 6, prefix, 6) != 0 ||
      decoded.size() <= prefix.size())
    return std::nullopt;
  const std::string name = WideToUtf8String(std::wstring_view(decoded).substr(prefix.size()));
  std::optional<std::string> bytes = lookup(name);
  if (!bytes) return std::nullopt;
  return Resource{std::move(*bytes), ContentTypeForName(name)};
}

std::string ContentTypeForName(std::string_view name) {
  // The last dot counts, so "a.min.js" is "js". Without a dot the extension is empty, matches no
  // row and gets the default type.
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static const std::pair<const char*, const char*> kTypes[] = {
      {"htm", "text/html"},        {"html", "text/html"},  {"css", "text/css"},
      {"js", "text/javascript"},   {"txt", "text/plain"},  {"png", "image/png"},
      {"gif", "image/gif"},        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},    {"ico", "image/x-icon"}, {"xml", "text/xml"},
      {"json", "application/json"}, {"bmp", "image/bmp"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace plat::web
