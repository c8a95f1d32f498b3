// Loads the WebKit engine's module on the first view made under the GTK
// backend (on the UI thread, whose stop signals are blocked by then) and
// hands it the table of what it may reach.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>

#include "platform/gtk/glib_loop.h"
#include "platform/gtk/keys.h"
#include "platform/gtk/web_engine.h"
#include "platform/gtk/webkit_host.h"
#include "platform/com/bstr.h"
#include "platform/ui/backend.h"
#include "platform/web/document_script.h"

namespace plat::gtk {
namespace {

constexpr char kModuleName[] = "libq7webkit.so";
void* gModule = nullptr;  // once loaded (UI thread)

const WebKitHost& Host() {
  static const WebKitHost host{
      [](HWND hwnd, void* widget) { return plat::ui::AttachNativeChild(hwnd, widget); },
      [](HWND hwnd) { plat::ui::DetachNativeChild(hwnd); },
      [](HWND hwnd) { return IsWindow(hwnd) != FALSE; },
      [](HWND hwnd) {
        return IsWindow(hwnd) && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) && GetAncestor(hwnd, GA_ROOT) != hwnd;
      },
      [](std::function<void()> work) { AfterGlibDispatch(std::move(work)); },
      [](std::wstring_view url) { return plat::web::ResolveResourceUrl(url); },
      [](std::wstring_view url, bool programText, const std::vector<std::wstring>& admitted) {
        return plat::web::IsExternalAllowed(url, programText, admitted);
      },
      [](unsigned keyval, unsigned first) { return VirtualKeyOf(keyval, first); },
      [](unsigned keycode) {
        const ScanCode s = ScanCodeOf(keycode);
        return s.code | (s.extended ? 0x100u : 0u);
      },
      [](IDispatch* object, const std::wstring& name, const std::vector<plat::web::ScriptValue>& args,
         plat::web::ScriptValue* result) { return plat::web::CallScriptMember(object, name, args, result); },
      [](const std::function<bool()>& done, int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
          if (left <= 0) return false;
          plat::ui::WaitForInput(static_cast<std::uint32_t>(left));
          plat::ui::PumpMessages();
        }
        return true;
      },
      []() -> const std::string& { return plat::web::DocumentScript(); },
      [](const std::wstring& text) { return plat::web::ScriptStringLiteral(text); },
      [](VARIANT* out, const std::wstring* text) {
        VariantClear(out);
        if (!text) return;
        out->bstrVal = SysAllocString(text->c_str());
        if (out->bstrVal) out->vt = VT_BSTR;
      },
  };
  return host;
}

// Beside the program (an installed tree); for a program of the build tree, where the build made it.
MakeWebKitEngineFn LoadModule() {
  static MakeWebKitEngineFn make = []() -> MakeWebKitEngineFn {
    std::string program, beside, built;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      program.assign(exe, static_cast<std::size_t>(n));
      beside = program.substr(0, program.rfind('/') + 1) + kModuleName;
    }
    const std::string buildTree = std::string(Q7_BUILD_DIR) + "/";
    if (program.rfind(buildTree, 0) == 0) built = Q7_WEBKIT_MODULE;
    void* module = nullptr;
    for (const std::string& path : {beside, built})
      if (!path.empty() && access(path.c_str(), R_OK) == 0 && (module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)))
        break;
    gModule = module;
    return module ? reinterpret_cast<MakeWebKitEngineFn>(dlsym(module, kMakeWebKitEngine)) : nullptr;
  }();
  return make;
}

}  // namespace

int WebViewsPainting() {
  // No module loaded, no view made: none painting (a picture never loads WebKit).
  if (!gModule) return 0;
  static const auto count = reinterpret_cast<WebViewsPaintingFn>(dlsym(gModule, kWebViewsPainting));
  return count ? count() : 0;
}

void RegisterWebKitEngine() {
  plat::web::RegisterEngineFactory("gtk", []() -> std::unique_ptr<plat::web::IEngine> {
    MakeWebKitEngineFn make = LoadModule();
    return make ? std::unique_ptr<plat::web::IEngine>(make(&Host())) : nullptr;  // null: the headless engine
  });
}

}  // namespace plat::gtk
