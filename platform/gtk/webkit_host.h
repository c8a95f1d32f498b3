// Between the GTK backend and its WebKit engine, a module of its own
// (libq7webkit.so) that the backend loads when the first HTML view is made.
// WebKit's libraries start a thread as they load, which takes the loading
// thread's signal mask: loaded at start-up, before the program blocks its
// stop signals, that thread would let SIGTERM kill the program. The module
// reaches the window layer, GLib's loop and the web layer only through this
// table, so it carries no copy of their state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/window.h"
#include "platform/web/engine.h"
#include "platform/web/script_call.h"
#include "platform/web/url.h"

namespace plat::gtk {

struct WebKitHost {
  bool (*attachNativeChild)(HWND hwnd, void* widget);
  void (*detachNativeChild)(HWND hwnd);
  bool (*isWindow)(HWND hwnd);
  // A child window of the layer (not a top-level or popup).
  bool (*isChildWindow)(HWND hwnd);
  void (*afterGlibDispatch)(std::function<void()> work);
  std::optional<plat::web::Resource> (*resolveResourceUrl)(std::wstring_view url);
  bool (*isExternalAllowed)(std::wstring_view url, bool programText, const std::vector<std::wstring>& admitted);
  UINT (*virtualKeyOf)(unsigned keyval, unsigned firstGroupKeyval);
  // The set-1 scan code of an X key code, with 0x100 added for an extended key.
  UINT (*scanCodeOf)(unsigned hardwareKeycode);
  // A page's call of window.external (plat::web::CallScriptMember).
  HRESULT (*callScriptMember)(IDispatch* object, const std::wstring& name,
                              const std::vector<plat::web::ScriptValue>& args, plat::web::ScriptValue* result);
  // Serves the UI thread's loop (GLib's sources, the layer's messages and timers) until done holds or
  // limitMs passed; whether done held.
  bool (*serveUntil)(const std::function<bool()>& done, int limitMs);
  // The view's find script (plat::web::DocumentScript) and a script string literal of a text.
  const std::string& (*documentScript)();
  std::string (*scriptLiteral)(const std::wstring& text);
  // Clears out, then makes it the text as VT_BSTR (null: left VT_EMPTY).
  void (*setVariantText)(VARIANT* out, const std::wstring* text);
};

// The web process's side: each document's window.external sends its calls to the view as this user
// message, "(sa(iv))" (the member, then each argument as its kind and value: 0 undefined, 1 null, 2 a
// boolean, 3 a number, 4 a string), and waits for the reply "(i(iv))": the call's result code and value.
inline constexpr char kExternalCallMessage[] = "q7.external.call";
// The extension's module, in a folder of its own beside the engine's module (WebKit loads every module
// of the folder into its web processes).
inline constexpr char kWebExtensionFolder[] = "webext";

// The module's one entry: a new engine over the host's table (which outlives it).
using MakeWebKitEngineFn = plat::web::IEngine* (*)(const WebKitHost* host);
inline constexpr char kMakeWebKitEngine[] = "q7_make_webkit_engine";
// How many shown views hold a finished page that has not reached the screen yet.
using WebViewsPaintingFn = int (*)();
inline constexpr char kWebViewsPainting[] = "q7_webkit_views_painting";

}  // namespace plat::gtk
