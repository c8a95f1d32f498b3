// The view's own script for find and highlight (script/document_ops.js, embedded): engines that run
// script inject it into every document; it answers through window.__vrnHtml.
#pragma once

#include <string>

namespace plat::web {

// The script's text (UTF-8).
const std::string& DocumentScript();
// A JavaScript string literal of the text, every character outside printable ASCII escaped (\uXXXX).
std::string ScriptStringLiteral(const std::wstring& text);

}  // namespace plat::web
