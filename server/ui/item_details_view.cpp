#include "server/ui/item_details_view.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/server.h"

namespace q7 {

CItemDetailsView::CItemDetailsView() {
  SetText(L"Details");
  SetPreferredWidth(550);
  SetPreferredHeight(380);
}

CItemDetailsView::~CItemDetailsView() { SetServer(nullptr); }

void CItemDetailsView::SetServer(CServer* server) {
  if (server == m_server) return;
  m_server = server;
  SelectItem(server ? m_itemName : std::wstring());
}

void CItemDetailsView::SelectItem(const std::wstring& name) {
  std::shared_ptr<CItem> found;
  if (!name.empty() && m_server)
    for (const auto& [key, item] : m_server->GetItems().GetMap())
      if (item && item->GetName() == name) found = item;
  const std::shared_ptr<CItem> shown = m_item.lock();
  if (found != shown) {
    m_item = found;
    if (!found) {
      m_itemName.clear();
      m_title = name;  // a name no item bears still shows
    } else {
      m_itemName = name;
      m_title = TitleOf(*found);
    }
  } else if (!found) {
    m_title = name;
  }
  const std::wstring caption = m_title.empty() ? std::wstring(kNoItem) : m_title;
  if (caption == m_caption) return;
  m_caption = caption;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

std::wstring CItemDetailsView::TitleOf(const CItem& item) const {
  std::wstring title = item.GetName();
  if (!item.GetTeam().empty()) title += L" " + item.GetTeam();
  if (!item.GetDescription().empty()) title += L" (" + item.GetDescription() + L")";
  return title;
}

void CItemDetailsView::Refresh() {
  ++m_refreshes;
  const std::shared_ptr<CItem> item = m_item.lock();
  if (!item) return;
  const std::wstring title = TitleOf(*item);
  if (title == m_caption) return;
  m_title = m_caption = title;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CItemDetailsView::SetColorTheme(int theme) {
  m_theme = theme;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CItemDetailsView::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const CColorPalette& palette = CContext::Instance().GetPalette();
  HBRUSH back = ::CreateSolidBrush(palette.GetColor(m_theme));
  ::FillRect(dc, &client, back);
  ::DeleteObject(back);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, palette.GetTextColor(m_theme));
  HGDIOBJ old = ::SelectObject(dc, FontResource().GetFont());
  RECT line{8, 8, client.right - 8, 8 + 20};
  ::DrawTextW(dc, m_caption.c_str(), -1, &line, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

}  // namespace q7
