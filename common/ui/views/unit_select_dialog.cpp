#include "common/ui/views/unit_select_dialog.h"

#include <climits>
#include <cstdint>

#include "common/app/async_execute.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace {
constexpr int kTextTitle = 4010;
constexpr int kTextName = 4011;
constexpr int kTextSymbol = 4012;
}  // namespace

bool CListViewUnitBuilder::VisitUnit(IUnit* unit) {
  HWND list = m_list.GetHwnd();
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = INT_MAX;
  item.iImage = -1;
  item.pszText = const_cast<wchar_t*>(unit->GetName().c_str());
  const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (row < 0) return true;
  LVITEMW symbol{};
  symbol.mask = LVIF_TEXT;
  symbol.iItem = row;
  symbol.iSubItem = 1;
  symbol.pszText = const_cast<wchar_t*>(unit->GetDisplaySymbol().c_str());
  SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&symbol));
  LVITEMW data{};
  data.mask = LVIF_PARAM;
  data.iItem = row;
  data.lParam = static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(unit));
  SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&data));
  return true;
}

CUnitSelectDialog::CUnitSelectDialog(IQuantity* quantity) : m_quantity(quantity) {
  SetResizable(true);
  SetName("UnitsSelectDialog");
  SetPreferredWidth(300);
  SetPreferredHeight(200);
  TextResource().SetTextId(kTextTitle);

  m_panel = new CVrnPanel();
  m_panel->SetAlignX(kAlignFill);
  m_panel->SetAlignY(kAlignFill);
  m_panel->SetWeightX(1);
  m_panel->SetWeightY(1);
  m_panel->SetLayoutColumn(0);
  m_panel->SetLayoutRow(0);
  GetRootPanel().AddChild(m_panel);

  m_label = new CVrnStatic();
  m_label->SetText(quantity ? quantity->GetName() : std::wstring());
  m_label->SetAlignX(kAlignFill);
  m_label->SetWeightX(1);
  m_label->SetLayoutColumn(0);
  m_label->SetLayoutRow(0);
  m_panel->AddChild(m_label);

  m_list = new CVrnListView();
  m_list->SetAlignX(kAlignFill);
  m_list->SetAlignY(kAlignFill);
  m_list->SetShowHeader(true);
  m_list->SetWeightX(1);
  m_list->SetWeightY(1);
  m_list->SetLayoutColumn(0);
  m_list->SetLayoutRow(1);
  m_list->DoubleClick = new vrn::CEventHandlerImplT<CUnitSelectDialog, CWin32Args>(
      this, &CUnitSelectDialog::OnListDoubleClick);
  m_list->SelectionChanged = new vrn::CEventHandlerImplT<CUnitSelectDialog, CWin32Args>(
      this, &CUnitSelectDialog::OnListSelectionChanged);
  m_panel->AddChild(m_list);
}

CUnitSelectDialog::~CUnitSelectDialog() = default;

bool CUnitSelectDialog::OnInitDialog() {
  CVrnOkCancelDialog::OnInitDialog();
  CVrnListViewColumnList& columns = m_list->GetColumns();
  // The names as wide as they are, the symbols in the rest.
  columns.Add(new CVrnListViewColumn(kTextName, CVrnListViewColumn::kFitContents, 0));
  columns.Add(new CVrnListViewColumn(kTextSymbol, 0, CVrnListViewColumn::Weight{1}));
  if (m_quantity) {
    CListViewUnitBuilder builder(*m_list);
    m_quantity->Accept(builder);
  }
  columns.Apply(false);
  HWND list = m_list->GetHwnd();
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; m_unit && row < count; ++row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) continue;
    if (item.lParam != static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(m_unit))) continue;
    m_list->SelectOnly(row);
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    // The list gets its size only when the dialog is laid out after this: scrolled again once it has it.
    PostExecute(new CVrnAsyncLambda(
        [list, row] { SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE); }));
    break;
  }
  return false;  // the framework focuses the content
}

void CUnitSelectDialog::Apply() {
  CVrnOkCancelDialog::Apply();
  HWND list = m_list->GetHwnd();
  const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  m_unit = nullptr;
  if (row < 0) return;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
    m_unit = reinterpret_cast<IUnit*>(static_cast<std::uintptr_t>(item.lParam));
}

// A press on no row clears the selection, the first press of a double-click below the rows too: the row it
// cleared is remembered with the press's time, so that the double-click confirms what was chosen before it.
void CUnitSelectDialog::OnListSelectionChanged(CWin32Args* args) {
  const auto* nm = args ? reinterpret_cast<const NMLISTVIEW*>(args->lParam) : nullptr;
  if (!nm) return;
  if (nm->uNewState & LVIS_SELECTED) {
    m_clearedRow = -1;
  } else if ((nm->uOldState & LVIS_SELECTED) && nm->iItem >= 0 && GetKeyState(VK_LBUTTON) < 0) {
    m_clearedRow = nm->iItem;
    m_clearedAt = GetMessageTime();
  }
}

// As OK. A double-click below the rows ends the dialog with the row selected before it: its first press,
// within the double-click time, cleared that row's selection, which is given back first.
void CUnitSelectDialog::OnListDoubleClick(CWin32Args* args) {
  HWND list = m_list->GetHwnd();
  const bool onNoRow = args && args->lParam < 0;
  if (onNoRow && m_clearedRow >= 0 &&
      SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) < 0 &&
      static_cast<DWORD>(GetMessageTime() - m_clearedAt) <= GetDoubleClickTime())
    m_list->SelectOnly(m_clearedRow);
  OnOK();
}
