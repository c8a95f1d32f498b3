// Schemes, origins and who may reach window.external; links against their
// document; res:// names through an installed resolver; the local files of a
// dropped list of URIs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/web/url.h"

namespace {

using plat::web::IsExternalAllowed;

// Converts to UTF-8 so that failure messages, and the substring check on refusal reasons, can use
// narrow strings.
std::string U(const std::wstring& s) { return plat::WideToUtf8String(s); }

// A scheme must start the string with a letter, so a leading space or digit gives none. An origin
// is scheme, host and port in lower case, with user name and password dropped; res, about and
// javascript URLs have none, nor has http without a host.
TEST(WebUrl, SchemesAndOrigins) {
  struct Case {
    const wchar_t *url, *scheme, *origin;
  } cases[] = {
      {L"RES://x", L"res", L""},
      {L"http://[::1]:8080/page.htm?q=1", L"http", L"http://[::1]:8080"},
      {L"HTTPS://User:pw@Host.Example/x", L"https", L"https://host.example"},
      {L"http://a?q=res://b", L"http", L"http://a"},
      {L"about:blank", L"about", L""},
      {L"javascript:alert(1)", L"javascript", L""},
      {L"http:/nohost", L"http", L""},
      {L"http://", L"http", L""},
      {L"page.htm", L"", L""},
      {L" res://x", L"", L""},
      {L"1http://x", L"", L""},
      {L":x", L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::web::SchemeOf(c.url), c.scheme) << U(c.url);
    EXPECT_EQ(plat::web::OriginOf(c.url), c.origin) << U(c.url);
  }
}

TEST(WebUrl, OnlyResourcesProgramTextAndAdmittedOriginsReachTheExternalObject) {
  const std::vector<std::wstring> admitted{L"http://[::1]:8080", L"HTTPS://Config.Example"};
  struct Case {
    const wchar_t* url;
    bool programText, allowed;
  } cases[] = {
      {L"res:///opt/q7/q7/main.htm", false, true},
      {L"RES:///opt/q7/q7/main.htm", false, true},
      {L"about:blank", true, true},
      {L"http://[::1]:8080/page.htm", false, true},
      {L"https://config.example/x", false, true},
      {L"http://config.example/x", false, false},  // another scheme is another origin
      {L"http://[::1]:8081/page.htm", false, false},
      {L"http://evil.example/?q=res://x", false, false},
      {L"http://evil.example/res://x", false, false},
      {L"https://config.example.evil.example/", false, false},
      {L"http://[::1]:8080@evil.example/", false, false},
      {L"about:blank", false, false},
      {L"file:///etc/passwd", false, false},
      {L"", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExternalAllowed(c.url, c.programText, admitted), c.allowed) << U(c.url);
}

// A relative name replaces what follows the last slash of the base path, "/root.htm" replaces the
// whole path and drops the query, "?q=2" keeps the path, and "//b/c" keeps only the scheme. A link
// with its own scheme is unchanged, and so is one whose base, about:blank, has no path to build
// on.
TEST(WebUrl, LinksResolveAgainstTheirDocument) {
  struct Case {
    const wchar_t *base, *href, *resolved;
  } cases[] = {
      {L"http://a:1/dir/page.htm", L"other.htm", L"http://a:1/dir/other.htm"},
      {L"http://a:1/dir/page.htm?x", L"/root.htm", L"http://a:1/root.htm"},
      {L"http://a:1/dir/page.htm", L"?q=2", L"http://a:1/dir/page.htm?q=2"},
      {L"http://a:1", L"x.htm", L"http://a:1/x.htm"},
      {L"https://a/dir/", L"//b/c", L"https://b/c"},
      {L"http://a/x", L"mailto:m@a", L"mailto:m@a"},
      {L"res:///opt/q7/q7/main.htm", L"second.htm", L"res:///opt/q7/q7/second.htm"},
      {L"about:blank", L"x.htm", L"x.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::web::ResolveLink(c.base, c.href), c.resolved) << U(c.href);
}

TEST(WebUrl, ResourceUrlsNameTheProgramsResources) {
  // Must come before the install below: it checks the answer while no resolver is set, so a
  // resolver installed earlier in the same process would break it.
  EXPECT_FALSE(plat::web::ResolveResourceUrl(L"res:///opt/q7/q7/main.htm")) << "no resolver yet";
  const std::map<std::string, std::string> pages{{"main.htm", "<p>main</p>"}, {"logo.png", "PNG"}};
  std::vector<std::string> asked;
  plat::web::InstallResourceResolver(L"/opt/q7 dir/q7", [&](const std::string& name) -> std::optional<std::string> {
    // Records each name exactly as it arrives, before the lower-casing below, for the checks at
    // the end of the test.
    asked.push_back(name);
    std::string lower = name;
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = pages.find(lower);
    // nullopt is how a resolver says it has no such resource; the URL then resolves to nothing.
    if (it == pages.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_TRUE(plat::web::HasResourceResolver());
  // In the URL the scheme ignores case, escapes are decoded ("%20" in the module path, "%2E" in
  // the name), and query and fragment are dropped. The module path must match the installed one
  // exactly, and an empty resource name finds nothing.
  struct Case {
    const wchar_t* url;
    const char* bytes;  // null: no resource
    const char* type;
  } cases[] = {
      {L"res:///opt/q7 dir/q7/main.htm", "<p>main</p>", "text/html"},
      {L"RES:///opt/q7 dir/q7/MAIN.HTM", "<p>main</p>", "text/html"},
      {L"res:///opt/q7%20dir/q7/main%2Ehtm", "<p>main</p>", "text/html"},
      {L"res:///opt/q7 dir/q7/main.htm?x=1#top", "<p>main</p>", "text/html"},
      {L"res:///opt/q7 dir/q7/logo.png", "PNG", "image/png"},
      {L"res:///opt/q7 dir/q7/missing.htm", nullptr, nullptr},
      {L"res:///opt/q7 dir/q7/", nullptr, nullptr},
      {L"res:///opt/q7 dir/Q7/main.htm", nullptr, nullptr},  // the module path keeps its case
      {L"res:///opt/other/q7/main.htm", nullptr, nullptr},
      {L"res://main.htm", nullptr, nullptr},
      {L"http:///opt/q7 dir/q7/main.htm", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<plat::web::Resource> r = plat::web::ResolveResourceUrl(c.url);
    // Asserted, so that a wrong outcome stops the test before r is dereferenced or compared with a
    // null c.bytes.
    ASSERT_EQ(r.has_value(), c.bytes != nullptr) << U(c.url);
    if (!r) continue;
    EXPECT_EQ(r->bytes, c.bytes) << U(c.url);
    EXPECT_EQ(r->contentType, c.type) << U(c.url);
  }
  EXPECT_EQ(asked.front(), "main.htm");
  // Depends on the order of the cases: the second asks for "MAIN.HTM". It is found because this
  // resolver lower-cases the name, not because the caller did.
  EXPECT_EQ(asked[1], "MAIN.HTM") << "the name goes to the lookup as written";
}

TEST(WebUrl, ContentTypesByExtension) {
  // The extension is matched without regard to case; an unknown or missing one gives
  // application/octet-stream.
  struct Case {
    const char *name, *type;
  } cases[] = {{"a.htm", "text/html"}, {"A.HTML", "text/html"}, {"s.css", "text/css"}, {"x.js", "text/javascript"},
               {"p.JPG", "image/jpeg"}, {"noext", "application/octet-stream"}, {"a.exe", "application/octet-stream"}};
  for (const Case& c : cases) EXPECT_EQ(plat::web::ContentTypeForName(c.name), c.type) << c.name;
}

TEST(WebUrl, ADroppedUriListGivesItsLocalFilesAndRefusesEveryOtherEntry) {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // Exactly one of file and why is set in each case. The entry is a std::string because one of
  // them is built from this machine's host name at run time.
  struct Case {
    std::string entry;
    const wchar_t* file;  // null: refused
    const char* why;      // a part of the reason
  } cases[] = {
      {"file:///tmp/a%20b.png", L"/tmp/a b.png", nullptr},
      {"FILE:///tmp/run%231.log", L"/tmp/run#1.log", nullptr},
      {"file://localhost/srv/x", L"/srv/x", nullptr},
      {"file://LocalHost/srv/y", L"/srv/y", nullptr},
      {std::string("file://") + host + "/home/z", L"/home/z", nullptr},
      {"file:/var/single", L"/var/single", nullptr},
      {"file:///%C3%A9t%C3%A9/%e2%82%ac", L"/\u00e9t\u00e9/\u20ac", nullptr},
      {"file:///raw/\xC3\xA9", L"/raw/\u00e9", nullptr},
      {"file:///odd/%FF", L"/odd/\xDCFF", nullptr},  // not UTF-8: the byte kept, as file names keep it
      {"file:///tmp/%2e%2e/b", L"/tmp/../b", nullptr},
      {"http://example.com/a.png", nullptr, "not http: links"},
      {"https://example.com/a.png", nullptr, "not https: links"},
      {"smb://server/share/a.png", nullptr, "not smb: links"},
      {"file://server/share/a.png", nullptr, "another computer (server)"},
      {"file://localhost:80/a", nullptr, "another computer"},
      {"/tmp/plain/path.png", nullptr, "no URI"},
      {"file:relative.png", nullptr, "no absolute path"},
      {"file://", nullptr, "no absolute path"},
      {"file:///tmp/bad%2", nullptr, "no escape"},
      {"file:///tmp/bad%zz.png", nullptr, "no escape"},
      {"file:///tmp/zero%00.png", nullptr, "zero"},
      {"file:///tmp/a.png?x=1", nullptr, "query"},
      {"file:///tmp/a.png#part", nullptr, "fragment"},
      {"file:///tmp/tab\there", nullptr, "control"},
  };
  // A file URI counts as local with no host, with localhost in any case, or with this machine's
  // name; a port or another host refuses it. Escapes are decoded to bytes and then read as UTF-8,
  // so "%23" is a '#' in the file name, while a bare '#' starts a fragment and is refused.
  // "%2e%2e" becomes ".." and is left in the path unresolved.
  for (const Case& c : cases) {
    // Adds the entry to every failure message inside the loop.
    SCOPED_TRACE(c.entry);
    const plat::web::DroppedUris got = plat::web::LocalFilesOfUriList(c.entry + "\r\n");
    if (c.file) {
      EXPECT_EQ(got.files, std::vector<std::wstring>{c.file});
      EXPECT_TRUE(got.refused.empty());
    } else {
      EXPECT_TRUE(got.files.empty());
      // Asserted, since the lines below index the first refused entry.
      ASSERT_EQ(got.refused.size(), 1u);
      // The refused entry comes back as it was written, with its escapes still in place.
      EXPECT_EQ(U(got.refused[0].entry), c.entry);
      EXPECT_NE(U(got.refused[0].why).find(c.why), std::string::npos) << U(got.refused[0].why);
    }
  }

  // A list: comments, blank lines, LF or CR LF endings, spaces around an entry, no ending at the end; the
  // files in list order, the refused ones beside them.
  const plat::web::DroppedUris list = plat::web::LocalFilesOfUriList(
      "# dragged from a file manager\r\nfile:///a.png\r\n\r\n  http://x/y  \nfile:///b%20c.gif\n\nfile:///d");
  // The refused http entry between the files doesn't stop the list or disturb the order of the
  // rest.
  EXPECT_EQ(list.files, (std::vector<std::wstring>{L"/a.png", L"/b c.gif", L"/d"}));
  ASSERT_EQ(list.refused.size(), 1u);
  // The spaces around the entry are gone.
  EXPECT_EQ(list.refused[0].entry, L"http://x/y");
  EXPECT_TRUE(plat::web::LocalFilesOfUriList("").files.empty());
  // Comments and blank lines are passed over, not reported as refused.
  EXPECT_TRUE(plat::web::LocalFilesOfUriList("\r\n# only a comment\r\n").refused.empty());
}

}  // namespace
