// The routes the program adds to the control port's HTTP server before it starts: the embedded web
// files of the status page and the metadata documents other servers ask for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/res/resource.h"

namespace q7 {

namespace http {
class CServer;
}

// The colour theme of the user interface: 0 light, any other value dark.
enum EColorTheme : std::int32_t { eColorThemeLight = 0, eColorThemeDark = 1 };
// One value shared by its owner and the routes, which read it at every request.
using SharedColorTheme = std::shared_ptr<std::atomic<EColorTheme>>;

// The theme a "ColorTheme" preference names; a value outside 0 and 1 gives the dark one.
EColorTheme ColorThemeFromPreference(std::int32_t value);

// The web files built into the program, as type "HTML" named by their path below the web root
// ("q7_server.htm", "lib/require.js", "app/template/inputwidget.html", "top-0.png").
std::shared_ptr<const plat::res::IResourceModule> GetWebResources();

// Adds the fixed routes "/js/(.*)", "/css/(.*)", "/img/(.*)" and "/q7_server.htm" in that order, then
// "/control/metadata/<md5>", where other servers fetch a stream's document from the context's cache. Each
// prefix serves any file of `files` under its own content type; "server.css" stands for the theme's
// style sheet. The bytes are sent from the module's own data, which must outlive the server.
void RegisterWebRoutes(http::CServer& server, std::shared_ptr<const plat::res::IResourceModule> files,
                       SharedColorTheme theme);

}  // namespace q7
