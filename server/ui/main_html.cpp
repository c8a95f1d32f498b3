#include "server/ui/main_html.h"

namespace q7::ui {

CMainHTML::CMainHTML(IVrnWindow* owner) : m_owner(owner) {
  GetLocation().SetResource(kPage);
  // The frame's keys (F5, Ctrl+N ...) reach it from the page.
  SetForwardAccelerators(true);
}

}  // namespace q7::ui
