/*
 * Builds a details page as a column of caption, rule, rows container and page area, then fills the
 * rows container once the window exists. The rows live in three shared lists and are only lent to
 * the container, whereas the section headers are made anew for each build and deleted by the view.
 * ReleaseRows undoes that lending, so it has to run before a rebuild and before destruction.
 */
#include "common/ui/controls/details_view.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/event.h"
#include "common/ui/controls/info_panel.h"
#include "common/ui/core/window_interfaces.h"

namespace q7 {

CDetail::CDetail(const std::wstring& nameText, const std::wstring& valueText) {
  SetAlignX(kAlignFill);
  SetAlignY(kAlignFill);
  SetWeightX(1);
  name = new CVrnStatic();
  name->SetText(nameText);
  name->SetAlignX(kAlignFill);
  name->SetPreferredWidth(CDetailsView::kNameWidth);
  name->FontResource().SetBold(true);
  name->SetTextStyle(SS_RIGHT);
  AddChild(name);
  value = new CVrnStatic();
  value->SetText(valueText);
  value->SetSizeToText(false);
  value->SetAlignX(kAlignFill);
  value->SetLayoutColumn(1);
  value->SetWeightX(1);
  value->SetTextStyle(SS_LEFT);
  AddChild(value);
}

CDetail::~CDetail() = default;

CDetailsView::CDetailsView(unsigned general, unsigned metrics, unsigned advanced) {
  SetAlignX(kAlignFill);
  SetAlignY(kAlignFill);
  SetBorder(4);
  SetWeightX(1);
  SetWeightY(1);
  SetPreferredWidth(550);
  SetPreferredHeight(static_cast<int>(21 * general));
  SetLayoutHidden(false);
  SetText(L"Details");
  IconResource().SetIconId(kIconId);
  CreateControls(general, metrics, advanced);
}

// Has to happen here: the base destructor deletes m_rows with whatever children it still lists,
// and by then the row lists are already gone.
CDetailsView::~CDetailsView() { ReleaseRows(); }

void CDetailsView::ReleaseRows() {
  // The rows belong to the lists: out of the container before either goes, or they would be deleted twice.
  if (m_rows) m_rows->RemoveAllChildren();
  for (CVrnWindowlessPanel* header : m_headers) delete header;
  m_headers.clear();
  // The buttons went with their headers, whose children they are, so these pointers would dangle.
  m_metricsReset = m_advancedReset = nullptr;
}

void CDetailsView::CreateControls(unsigned general, unsigned metrics, unsigned advanced) {
  m_caption = new CVrnStatic();
  m_caption->SetText(L"Item Name");
  m_caption->SetAlignX(kAlignFill);
  m_caption->SetWeightX(1);
  m_caption->FontResource().SetFaceName(L"Segoe UI Light");
  m_caption->FontResource().SetHeight(22);
  m_caption->SetTextStyle(SS_CENTER);
  AddChild(m_caption);

  m_rule = new CVrnHorizontalRule();
  m_rule->SetLayoutRow(1);
  AddChild(m_rule);

  m_rows = new CVrnWindowlessPanel();
  m_rows->SetLayoutRow(2);
  m_rows->SetAlignX(kAlignFill);
  m_rows->SetWeightX(1);
  AddChild(m_rows);

  auto make = [](std::vector<std::shared_ptr<CDetail>>& list, unsigned count, unsigned first) {
    for (unsigned i = 0; i < count; ++i) {
      auto row = std::make_shared<CDetail>(fmt::format(L"Name {}", i), std::wstring());
      row->SetLayoutRow(static_cast<int>(first + i));
      list.push_back(std::move(row));
    }
  };
  // Each section after the first leaves one grid row free for its header: with 2 general, 3
  // metrics and 4 advanced rows, the general rows take 0 and 1, the metrics 3 to 5 and the
  // advanced 7 to 10, and BuildRows puts the headers at 2 and 6.
  make(m_generalRows, general, 0);
  make(m_metricsRows, metrics, general + 1);
  make(m_advancedRows, advanced, general + metrics + 2);

  m_pages = new CVrnSwitchPanel();
  m_pages->SetLayoutRow(3);
  m_pages->SetAlignX(kAlignFill);
  m_pages->SetAlignY(kAlignFill);
  m_pages->SetWeightX(1);
  m_pages->SetWeightY(1);
  auto* empty = new CVrnWindowlessPanel();
  empty->SetAlignX(kAlignFill);
  empty->SetAlignY(kAlignFill);
  empty->SetWeightX(1);
  empty->SetWeightY(1);
  m_pages->AddChild(empty);
  AddChild(m_pages);
}

void CDetailsView::OnCreated() {
  CVrnPanel::OnCreated();
  BuildRows();
}

// The button parameter is bound to m_metricsReset or m_advancedReset and is filled in here. The
// header is not yet in the grid on return: the caller adds it to m_rows, while m_headers keeps it
// for deletion.
CVrnWindowlessPanel* CDetailsView::MakeHeader(const wchar_t* text, int row,
                                              void (CDetailsView::*reset)(CWin32Args*), CVrnButton*& button) {
  auto* header = new CVrnWindowlessPanel();
  header->SetAlignX(kAlignFill);
  header->SetCellSpacing(2);
  header->SetSpanX(2);
  header->SetLayoutRow(row);
  auto* bar = new CVrnInfoPanel();
  bar->SetAlignX(kAlignFill);
  bar->SetAlignY(kAlignCenter);
  bar->SetPreferredHeight(17);
  bar->SetText(text);
  bar->SetWeightX(1);
  bar->SetWeightY(1);
  bar->FontResource().SetBold(true);
  bar->SetBackColor(kHeaderColor);
  header->AddChild(bar);
  button = new CVrnButton();
  button->SetEnabled(false);
  button->SetText(L"Reset");
  button->SetLayoutColumn(1);
  button->ClickEvent = new vrn::CEventHandlerImplT<CDetailsView, CWin32Args>(this, reset);
  header->AddChild(button);
  m_headers.push_back(header);
  return header;
}

// Can run again: the rows keep their texts because the lists hold them, but new headers bring new,
// disabled "Reset" buttons, so a state set on an old button is lost. Adding in grid order also
// keeps the tab order in step with the rows.
void CDetailsView::BuildRows() {
  ReleaseRows();
  for (const auto& row : m_generalRows) m_rows->AddChild(row.get());
  const int general = static_cast<int>(m_generalRows.size());
  const int metrics = static_cast<int>(m_metricsRows.size());
  if (!m_metricsRows.empty())
    m_rows->AddChild(MakeHeader(L"Metrics", general, &CDetailsView::OnMetricsReset, m_metricsReset));
  for (const auto& row : m_metricsRows) m_rows->AddChild(row.get());
  if (!m_advancedRows.empty())
    m_rows->AddChild(MakeHeader(L"Advanced", general + metrics + 1, &CDetailsView::OnAdvancedReset, m_advancedReset));
  for (const auto& row : m_advancedRows) m_rows->AddChild(row.get());
  Relayout();
}

// Without a window the relayout is left to BuildRows, which OnCreated runs, and m_showRelayouts
// does not count it.
void CDetailsView::ShowDetails(bool show) {
  if (m_rows->IsVisible() == show) return;
  m_rows->SetVisible(show);
  if (m_hWnd) {
    ++m_showRelayouts;
    Relayout();
  }
}

}  // namespace q7
