/*
 * Shows the selected item's caption, row names and transport view. SelectItem looks the name up in
 * the current server and, when the item changes, moves the transport view over to it; SetServer
 * repeats that for another server, and Refresh brings the caption up to date. The item is held
 * weakly, so the view does not keep a deleted one alive.
 */
#include "server/ui/item_details_view.h"

#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/server.h"
#include "server/ui/transport_view.h"

namespace q7 {

namespace {
constexpr const wchar_t* kGeneralNames[] = {L"Input",   L"MetaData ID",        L"Event/Venue", L"Driver",
                                            L"Vehicle ID", L"Session", L"Device Type/Serial"};
constexpr const wchar_t* kMetricsNames[] = {L"Receiving [KB/s]", L"Received [KB]", L"Received Packets",
                                            L"Dropped Packets", L"Sequence Errors"};
constexpr const wchar_t* kAdvancedNames[] = {L"Max Queue Size", L"Running Queue Size"};
}  // namespace

// The row counts 7, 5 and 2 are the lengths of the three name tables. CreateChildren indexes the
// tables by row, so a row added here needs a name there.
CItemDetailsView::CItemDetailsView() : CDetailsView(7, 5, 2) { CreateChildren(); }

CItemDetailsView::~CItemDetailsView() { SetServer(nullptr); }

void CItemDetailsView::CreateChildren() {
  m_caption->SetText(kNoItem);
  auto name = [](const std::vector<std::shared_ptr<CDetail>>& rows, const auto& names) {
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->name->SetText(names[i]);
  };
  name(m_generalRows, kGeneralNames);
  name(m_metricsRows, kMetricsNames);
  name(m_advancedRows, kAdvancedNames);
  m_generalRows[0]->compactPath = true;
  m_defaultView = new CDefaultTransportView();
  m_pages->AddChild(m_defaultView);
}

void CItemDetailsView::SetServer(CServer* server) {
  if (server == m_server) return;
  m_server = server;
  // The conditional makes a copy of m_itemName, so SelectItem can clear the member while it still
  // reads its argument.
  SelectItem(server ? m_itemName : std::wstring());
}

// For example, name "A1", team "Red" and description "Spare" give "A1 Red (Spare)"; an empty part
// is left out with its blank or brackets.
std::wstring CItemDetailsView::TitleOf(const CItem& item) const {
  std::wstring title = item.GetName();
  if (!item.GetTeam().empty()) title += L" " + item.GetTeam();
  if (!item.GetDescription().empty()) title += L" (" + item.GetDescription() + L")";
  return title;
}

void CItemDetailsView::SelectItem(const std::wstring& name) {
  std::shared_ptr<CItem> found;
  if (!name.empty() && m_server)
    for (const auto& [key, item] : m_server->GetItems().GetMap())
      if (item && item->GetName() == name) found = item;
  std::wstring title = name;  // a name no item bears still shows
  // The same item again leaves the rows and the transport view alone and just rebuilds the
  // caption.
  if (found != m_item.lock()) {
    m_item = found;
    if (!found) {
      m_itemName.clear();
      ShowDetails(false);
    } else {
      title = TitleOf(*found);
      m_itemName = name;
      ShowDetails(true);
    }
    ShowTransportView();
  } else if (found) {
    title = TitleOf(*found);
  }
  m_caption->SetText(title.empty() ? std::wstring(kNoItem) : title);
}

void CItemDetailsView::ShowTransportView() {
  const std::shared_ptr<CItem> item = m_item.lock();
  if (m_current) {
    // The old view lets go of its item before the next one is handed out.
    m_current->SetItem(std::weak_ptr<CItem>());
    m_current = nullptr;
  }
  if (!item) {
    m_pages->Select(0);
    return;
  }
  // Every input shows the terminal until the views of its own kinds exist.
  m_pages->SelectChild(m_defaultView);
  m_current = m_defaultView;
  m_current->SetItem(item);
}

void CItemDetailsView::Refresh() {
  ++m_refreshes;
  const std::shared_ptr<CItem> item = m_item.lock();
  if (item) {
    const std::wstring title = TitleOf(*item);
    // Set just when the text differs, so an unchanged caption is not touched on each refresh.
    if (title != m_caption->GetText()) m_caption->SetText(title);
    if (m_current) m_current->Update();
  }
  for (CVrnButton* reset : {m_metricsReset, m_advancedReset})
    if (reset) reset->SetEnabled(item != nullptr);
}

void CItemDetailsView::SetColorTheme(int theme) {
  m_theme = theme;
  const CColorPalette& palette = CContext::Instance().GetPalette();
  SetBackColor(palette.GetColor(theme));
  const COLORREF text = palette.GetTextColor(theme);
  m_caption->SetTextColor(text);
  for (const auto* rows : {&m_generalRows, &m_metricsRows, &m_advancedRows})
    for (const auto& row : *rows) {
      row->name->SetTextColor(text);
      row->value->SetTextColor(text);
    }
  m_defaultView->SetColorTheme(theme);
  // The theme may be set before the window exists; then there is nothing to redraw.
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CItemDetailsView::OnPreferencesChanged() {
  if (m_current) m_current->OnPreferencesChanged();
}

}  // namespace q7
