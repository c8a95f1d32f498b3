// The small URL questions the engines and the view share: schemes, origins,
// who may reach window.external, and res:// names.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::web {

// The scheme before the first ':' in lower case ("res", "http"); empty when there is none or it holds
// characters a scheme cannot.
std::wstring SchemeOf(std::wstring_view url);
// "scheme://host[:port]" in lower case for http and https URLs; empty for any other.
std::wstring OriginOf(std::wstring_view url);
// Whether a document may reach window.external: program-written text and res:// documents may, http(s)
// ones only from an admitted origin, nothing else.
bool IsExternalAllowed(std::wstring_view documentUrl, bool programText, const std::vector<std::wstring>& admitted);

// A link's target against the document's URL: absolute URLs stay; "/x", "x" and "?q" resolve against
// http(s) and res:// bases.
std::wstring ResolveLink(std::wstring_view base, std::wstring_view href);

// %XX sequences decoded (invalid ones kept as they are).
std::wstring PercentDecode(std::wstring_view text);

// What a dropped list of URIs (text/uri-list: one a line, ended by CR LF or LF, "#" lines comments) names
// on this computer: the local files of its file URIs ("file:///p", "file://localhost/p", "file:/p", or this
// computer's name as host), their paths percent-decoded, as file names convert (NativePathToWide); every
// other entry refused with why (another scheme, another host, a malformed URI).
struct DroppedUris {
  std::vector<std::wstring> files;
  struct Refused {
    std::wstring entry;  // as the list gave it
    std::wstring why;
  };
  std::vector<Refused> refused;
};
DroppedUris LocalFilesOfUriList(std::string_view list);

// res:// documents: "res://" + the program's module path + "/" + a name, found through the lookup the
// program installs (names without case, the bytes of the resource).
using ResourceLookup = std::function<std::optional<std::string>(const std::string& name)>;
void InstallResourceResolver(std::wstring modulePath, ResourceLookup lookup);
bool HasResourceResolver();

struct Resource {
  std::string bytes;
  std::string contentType;  // by the name's extension
};
// Null for another prefix, an empty or unknown name, or no resolver.
std::optional<Resource> ResolveResourceUrl(std::wstring_view url);
// "text/html" for .htm and .html ...; "application/octet-stream" for what is not known.
std::string ContentTypeForName(std::string_view name);

}  // namespace plat::web
