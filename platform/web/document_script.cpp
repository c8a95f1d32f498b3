/*
 * Loads an embedded script resource as one string that is built on first use, and quotes wide text
 * so it can be placed inside generated script source.
 */
#include "platform/web/document_script.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/res/resource.h"
#include "res/WebDocumentScript.h"

namespace plat::web {

const std::string& DocumentScript() {
  // The string is never freed, so the returned reference stays good even while other statics are
  // being destroyed.
  static const std::string* text = [] {
    static const plat::res::EmbeddedModule module(q7res::WebDocumentScript());
    std::span<const unsigned char> bytes = module.FindData("SCRIPT", "DOCUMENT_OPS.JS");
    return new std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }();
  return *text;
}

std::string ScriptStringLiteral(const std::wstring& text) {
  std::string out = "\"";
  auto unit = [&out](unsigned u) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", u & 0xFFFF);
    out += buf;
  };
  for (wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c > 0xFFFF) {  // beyond the basic plane: a surrogate pair
      const std::uint32_t v = c - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out + "\"";
}

}  // namespace plat::web
