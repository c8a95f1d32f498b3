/*
 * Keeps an ordered list of buttons and mirrors it into a native tool bar control. A button takes
 * text, state and picture from its action, listens for the action's changes and asks its bar to
 * refresh the matching part of the control. Pictures sit in paired lists, normal and disabled,
 * which bars share unless one is given a private set. The list of buttons outlives the window:
 * creation inserts what is there, and destruction drops just the control's side. Separators exist
 * in the control alone and are worked out again from the buttons' flags when the row or the flags
 * change.
 */
#include "common/ui/bars/tool_bar.h"

#include <algorithm>
#include <memory>

#include "common/app/language.h"
#include "common/ui/core/bmp_utils.h"
#include "common/ui/core/draw_utils.h"
#include "platform/gdi/module.h"
#include "platform/ui/paint.h"

namespace {

// The transparent colour of the pictures. A COLORREF is 0x00BBGGRR, so this is full blue and green
// without red.
constexpr COLORREF kCyan = 0x00FFFF00;
constexpr int kImageSize = 16;

}  // namespace

// ---- Buttons ---------------------------------------------------------------

CVrnToolBarButton::CVrnToolBarButton(IVrnAction* action, bool separatorBefore, bool separatorAfter)
    : m_separatorBefore(separatorBefore), m_separatorAfter(separatorAfter), m_action(action) {
  m_record.iBitmap = kToolBarNoImage;
  m_record.idCommand = action ? action->GetId() : 0;
  m_record.iString = -1;
  // From here the action reports its changes to OnNotify(). The matching Detach() is in the
  // destructor.
  if (m_action) m_action->GetSubject()->Attach(this, kActionMask, 0);
}

CVrnToolBarButton::~CVrnToolBarButton() {
  // OnNotify() clears m_action when the action goes first, so a dead action is not touched here.
  if (m_action) m_action->GetSubject()->Detach(this, 0);
}

int CVrnToolBarButton::GetId() { return m_action ? m_action->GetId() : 0; }

int CVrnToolBarButton::GetIndex() { return m_toolBar ? m_toolBar->IndexOf(this) : -1; }

// A button in no bar has nothing to refresh. Its record is built afresh when a bar inserts it, so
// no change is lost.
void CVrnToolBarButton::Ask(int what) {
  if (m_toolBar) m_toolBar->UpdateButton(this, what);
}

void CVrnToolBarButton::SetVisible(bool visible) {
  if (visible == m_visible) return;
  m_visible = visible;
  Ask(kToolBarUpdateState);
}

const std::wstring& CVrnToolBarButton::GetText() {
  // Filled on first use with the part before the line feed: L"Save\nSave the file" gives L"Save".
  // Without a line feed find() returns npos and substr() takes the whole text.
  if (m_text.empty() && m_action) {
    const std::wstring& text = m_action->GetText();
    m_text = text.substr(0, text.find(L'\n'));
  }
  return m_text;
}

// Replaces the action's label until the action's text next changes, because OnNotify() then clears
// m_text. Setting an empty text brings the action's label back.
void CVrnToolBarButton::SetText(const std::wstring& text) {
  if (text == m_text) return;
  m_text = text;
  Ask(kToolBarUpdateText);
}

const std::wstring& CVrnToolBarButton::GetToolTip() {
  // Takes what follows the first line feed, or the whole text without one, and adds the
  // accelerator: L"Save\nSave the file" with Ctrl+S gives L"Save the file (Ctrl+S)". The result is
  // kept until the action's text changes.
  if (m_toolTip.empty() && m_action) {
    const std::wstring& text = m_action->GetText();
    const std::size_t feed = text.find(L'\n');
    m_toolTip = feed == std::wstring::npos ? text : text.substr(feed + 1);
    const std::wstring& accel = m_action->GetAccelText();
    if (!accel.empty()) m_toolTip += L" (" + accel + L")";
  }
  return m_toolTip;
}

void CVrnToolBarButton::SetSeparatorBefore(bool on) {
  if (on == m_separatorBefore) return;
  m_separatorBefore = on;
  Ask(kToolBarUpdateSeparators);
}

void CVrnToolBarButton::SetSeparatorAfter(bool on) {
  if (on == m_separatorAfter) return;
  m_separatorAfter = on;
  Ask(kToolBarUpdateSeparators);
}

// Refills the one record on each call, so the next call overwrites what the returned pointer
// shows. Its iString may point into m_text and is good only while that text stays unchanged.
const TBBUTTON* CVrnToolBarButton::GetButtonInfo() {
  const bool checkable = m_action && m_action->IsCheckable();
  const bool enabled = m_action && m_action->IsEnabled();
  BYTE style = checkable ? BTNS_CHECK : BTNS_BUTTON;
  if (m_dropDownStyle != kPlain) style |= BTNS_DROPDOWN;
  if (m_dropDownStyle == kWholeButton) style |= BTNS_WHOLEDROPDOWN;
  BYTE state = checkable && m_action->IsChecked() ? TBSTATE_CHECKED : 0;
  // A disabled button loses its checked bit as well: checked and disabled gives 0. Hidden is added
  // afterwards, so it survives either way.
  if (enabled)
    state |= TBSTATE_ENABLED;
  else
    state = 0;
  if (!m_visible) state |= TBSTATE_HIDDEN;
  m_record.fsStyle = style;
  m_record.fsState = state;
  m_record.idCommand = GetId();
  // Any negative index counts as no picture, including the -1 of a failed load, and then the text
  // is shown. With a picture the text is passed in list style only; otherwise -1 says there is
  // none.
  if (m_record.iBitmap < 0) {
    m_record.iBitmap = kToolBarNoImage;
    m_record.iString = reinterpret_cast<INT_PTR>(GetText().c_str());
  } else if (m_toolBar && m_toolBar->IsListStyle()) {
    m_record.iString = reinterpret_cast<INT_PTR>(GetText().c_str());
  } else {
    m_record.iString = -1;
  }
  return &m_record;
}

void CVrnToolBarButton::OnNotify(void* subject, DWORD bits) {
  if (!subject || SubjectFromKey(subject)->GetKind() != kSubjectAction) return;
  if (bits & kActionDestroyed) {
    // Cleared before Ask(), so that the record built during the refresh already reads id 0 and
    // disabled. The return keeps the other bits from reaching an action that is going.
    m_action = nullptr;
    // The control's button shows what is left: id 0, disabled, no picture.
    m_record.iBitmap = kToolBarNoImage;
    Ask(kToolBarUpdateState | kToolBarUpdateImage);
    return;
  }
  if (!m_action) return;
  if (bits & (kActionEnabled | kActionChecked)) Ask(kToolBarUpdateState);
  if (bits & kActionImage) Ask(kToolBarUpdateImage);
  if (bits & kActionText) {
    // Both caches go before Ask(), because the refresh reads GetText() and would send the old
    // label again.
    m_text.clear();
    m_toolTip.clear();
    Ask(kToolBarUpdateText);
  }
}

// ---- Image lists -----------------------------------------------------------

void CToolBarImageList::Reset(HIMAGELIST list) {
  // The holder owns its list. Setting the same handle again must not destroy it, or m_list would
  // be left with a dead handle.
  if (m_list && m_list != list) ImageList_Destroy(m_list);
  m_list = list;
}

// Loads the bitmap named by the low 16 bits of the id and returns its place in the normal list, or
// -1. The disabled copy and the id are added by ToolBarImageLists_GetIndex().
int ToolBarImageLists::AddBitmap(UINT id) {
  HBITMAP bitmap =
      LoadBitmapW(plat::gdi::ModuleHandle(GetResourceModule()), MakeIntResource(static_cast<UINT>(id & 0xFFFF)));
  if (!bitmap) return -1;
  // Remembered to trim wide strips: with 5 pictures before, a strip of 48 x 16 makes 8, and the
  // loop below removes from the end until 6 are left.
  const int before = ImageList_GetImageCount(normal.Get());
  int index = ImageList_AddMasked(normal.Get(), bitmap, kCyan);
  DeleteObject(bitmap);
  // A strip wider than one picture would take several places: only its first stays, so ids and places agree.
  while (index >= 0 && ImageList_GetImageCount(normal.Get()) > before + 1)
    ImageList_Remove(normal.Get(), ImageList_GetImageCount(normal.Get()) - 1);
  return index;
}

void ToolBarImageLists_Init(ToolBarImageLists* lists) {
  if (!lists) return;
  lists->normal.Reset(ImageList_Create(kImageSize, kImageSize, ILC_COLOR32 | ILC_MASK, 0, 10));
  lists->disabled.Reset(ImageList_Create(kImageSize, kImageSize, ILC_COLOR32 | ILC_MASK, 0, 10));
  // An entry's position in ids is its picture's place in the lists, so emptying the lists has to
  // empty the ids too.
  lists->ids.clear();
}

int ToolBarImageLists_Find(ToolBarImageLists* lists, int imageId) {
  if (!lists) return -1;
  auto it = std::find(lists->ids.begin(), lists->ids.end(), imageId);
  return it == lists->ids.end() ? -1 : static_cast<int>(it - lists->ids.begin());
}

// Returns the place of a picture, loading it on first use. A negative id gives kToolBarNoImage,
// and missing lists or a failed load give -1. A failed id is not remembered, so the next request
// tries the load again.
int ToolBarImageLists_GetIndex(ToolBarImageLists* lists, int imageId) {
  if (imageId < 0) return kToolBarNoImage;
  if (!lists) return -1;
  if (int known = ToolBarImageLists_Find(lists, imageId); known >= 0) return known;
  const int index = lists->AddBitmap(static_cast<UINT>(imageId));
  if (index < 0) return -1;
  ToolBarImageLists_AddDisabled(lists, index);
  // The picture went to the end of the list, so its id has to go to the end as well for both to
  // share one index.
  lists->ids.push_back(imageId);
  return index;
}

void ToolBarImageLists_AddDisabled(ToolBarImageLists* lists, int index) {
  if (!lists) return;
  // The screen's DC serves only as the model for the buffer and is released before any drawing.
  HDC screen = GetDC(nullptr);
  CBackBuffer buffer;
  const bool made = buffer.Create(screen, kImageSize, kImageSize);
  ReleaseDC(nullptr, screen);
  if (!made) return;
  RECT all{0, 0, kImageSize, kImageSize};
  HBRUSH cyan = CreateSolidBrush(kCyan);
  // Filled with the key colour first, so the parts the transparent draw leaves out stay cyan in
  // the buffer.
  FillRect(buffer.GetMemDC(), &all, cyan);
  DeleteObject(cyan);
  ImageList_Draw(lists->normal.Get(), index, buffer.GetMemDC(), 0, 0, ILD_TRANSPARENT);
  BmpUtils::CGrayScaleProcessor grey;
  BmpUtils::CLuminanceProcessor lighter(600);
  HBITMAP out = nullptr;
  // Should the processors fail, the plain copy keeps the two lists' places in step.
  if (BmpUtils::ApplyProcessors(out, buffer.GetBitmap(), {&grey, &lighter}) && out) {
    ImageList_AddMasked(lists->disabled.Get(), out, kCyan);
    DeleteObject(out);
  } else {
    ImageList_AddMasked(lists->disabled.Get(), buffer.GetBitmap(), kCyan);
  }
}

// Gives out a borrowed pointer to a set made on the first call. Bars that use it load a given
// picture once between them.
ToolBarImageLists* GetSharedToolBarImageLists() {
  // Made after the image lists' own bookkeeping, so it goes before it at exit.
  static const std::unique_ptr<ToolBarImageLists> shared = [] {
    auto lists = std::make_unique<ToolBarImageLists>();
    ToolBarImageLists_Init(lists.get());
    return lists;
  }();
  return shared.get();
}

// ---- The bar ---------------------------------------------------------------

CVrnToolBar::CVrnToolBar() : m_imageLists(GetSharedToolBarImageLists()) {
  // This size is what a bar without a window reports as its measure.
  SetPreferredWidth(16);
  SetPreferredHeight(16);
  // Visible and flat (list style off) unless told otherwise.
  SetCachedStyle(GetStyle() | WS_VISIBLE | kStyle | TBSTYLE_FLAT);
  SetActionHandler(this);
}

CVrnToolBar::~CVrnToolBar() {
  // The window goes first, while the bar can still answer its messages.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  // Moved out of the member first, so that anything a button's Delete() asks of the bar meets an
  // empty list and not half-freed pointers.
  std::vector<IVrnToolBarButton*> buttons;
  buttons.swap(m_buttons);
  for (IVrnToolBarButton* button : buttons) button->Delete();
  // Only a private set made by SetImageLists(nullptr) belongs to the bar. It goes after the
  // window, which was drawing from it.
  if (!m_imageListsShared) delete m_imageLists;
}

IVrnToolBarButton* CVrnToolBar::GetButton(int index) {
  if (index < 0 || index >= static_cast<int>(m_buttons.size())) return nullptr;
  return m_buttons[static_cast<std::size_t>(index)];
}

int CVrnToolBar::IndexOf(IVrnToolBarButton* button) {
  auto it = std::find(m_buttons.begin(), m_buttons.end(), button);
  return it == m_buttons.end() ? -1 : static_cast<int>(it - m_buttons.begin());
}

// Returns the first match in model order. Buttons that lost their action have id 0, so several may
// share it.
IVrnToolBarButton* CVrnToolBar::FindButton(int id) {
  for (IVrnToolBarButton* button : m_buttons)
    if (button->GetId() == id) return button;
  return nullptr;
}

// Works on a copy, so the wrap bit of a vertical bar goes to the control and not into the button's
// own record.
TBBUTTON CVrnToolBar::Record(IVrnToolBarButton* button) {
  TBBUTTON record = *button->GetButtonInfo();
  if (Vertical()) record.fsState |= TBSTATE_WRAP;
  return record;
}

// Searches by the id the control was given, which can differ from the button's current one. When
// action 1 goes, GetId() turns 0 while m_nativeIds still says 1, and that still finds the item to
// update.
int CVrnToolBar::ControlIndex(IVrnToolBarButton* button) {
  if (!m_hWnd) return -1;
  auto it = m_nativeIds.find(button);
  return CommandToIndex(it != m_nativeIds.end() ? it->second : button->GetId());
}

void CVrnToolBar::UseImageLists() {
  // The setters hand back the list used before. When the same pair is set again, they return lists
  // of that pair, and the comparison with both keeps them alive.
  HIMAGELIST normal = m_imageLists ? m_imageLists->normal.Get() : nullptr;
  HIMAGELIST disabled = m_imageLists ? m_imageLists->disabled.Get() : nullptr;
  // A list the control held that is none of the set's goes.
  for (HIMAGELIST previous : {SetImageList(normal), SetDisabledImageList(disabled)})
    if (previous && previous != normal && previous != disabled) ImageList_Destroy(previous);
}

// Puts a button of the model into the control at an index that counts separators; a negative place
// appends. It refuses an id the control already has, since items are looked up by command id and a
// second one could not be told from the first.
bool CVrnToolBar::InsertButton(IVrnToolBarButton* button, int place) {
  if (!m_hWnd || !button || CommandToIndex(button->GetId()) >= 0) return false;
  // The index is looked up at insertion because it holds for this bar's lists alone. Removal and
  // destruction of the window reset it.
  if (button->GetImageIndex() < 0) {
    IVrnAction* action = button->GetAction();
    button->SetImageIndex(action ? ToolBarImageLists_GetIndex(m_imageLists, action->GetImageId()) : kToolBarNoImage);
    if (button->GetImageIndex() < 0) {
      // Text alone; a bar that shows pictures already keeps their size.
      if (!GetImageList()) {
        SetBitmapSize(0, 0);
        SetButtonSize(m_buttonWidth, m_buttonHeight);
      }
    } else {
      UseImageLists();
    }
  }
  // Built after the picture is settled, because the record shows text or picture depending on the
  // index.
  const TBBUTTON record = Record(button);
  const BOOL added = place < 0 ? AddButtons(1, &record) : Control::InsertButton(place, &record);
  // ControlIndex() depends on this entry once the button's own id changes.
  if (added) m_nativeIds[button] = record.idCommand;
  return added != FALSE;
}

// Takes ownership of the button. upper_bound places it behind equal orders: orders 100, 100 and
// then 50 give the third, first and second button.
void CVrnToolBar::AddButton(IVrnToolBarButton* button) {
  if (!button) return;
  auto at = std::upper_bound(m_buttons.begin(), m_buttons.end(), button->GetOrder(),
                             [](int order, IVrnToolBarButton* b) { return order < b->GetOrder(); });
  at = m_buttons.insert(at, button);
  // Set before the insertion, because the button's record asks its bar about list style.
  button->SetToolBar(this);
  if (!m_hWnd) return;
  auto next = std::next(at);
  // The control's index counts separators, so it comes from the next button and not from the
  // position in m_buttons: in "1 | 2" a button going before 2 gets place 2. If the next button is
  // not in the control, the result is -1 and the new one is appended.
  const int place = next == m_buttons.end() ? -1 : ControlIndex(*next);
  if (InsertButton(button, place)) RebuildSeparators();
}

// Out of the control, the model keeps it.
void CVrnToolBar::TakeOut(IVrnToolBarButton* button) {
  if (m_hWnd) {
    // Looked up before the id is erased below, since the lookup relies on it.
    const int index = ControlIndex(button);
    if (index >= 0) DeleteButton(index);
    button->SetImageIndex(kToolBarNoImage);
  }
  m_nativeIds.erase(button);
  button->SetToolBar(nullptr);
}

// Hands the button back to the caller, who then has to delete it or give it to another bar. A null
// or unknown button changes nothing and gives false.
bool CVrnToolBar::RemoveButton(IVrnToolBarButton* button) {
  auto it = std::find(m_buttons.begin(), m_buttons.end(), button);
  if (!button || it == m_buttons.end()) return false;
  m_buttons.erase(it);
  TakeOut(button);
  RebuildSeparators();
  return true;
}

// Sends the asked parts one after another. They share one structure, and each part sets dwMask
// anew so that the control reads that part's fields alone. A button the control does not hold is
// skipped.
void CVrnToolBar::UpdateButton(IVrnToolBarButton* button, int what) {
  if (!button || !m_hWnd) return;
  const int index = ControlIndex(button);
  if (index < 0) return;
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  if (what & kToolBarUpdateState) {
    const TBBUTTON record = Record(button);
    info.dwMask = TBIF_STATE | TBIF_STYLE | TBIF_BYINDEX;
    info.fsState = record.fsState;
    info.fsStyle = record.fsStyle;
    if (record.idCommand != m_nativeIds[button]) {  // its action went: the button's id is 0 now
      info.dwMask |= TBIF_COMMAND;
      info.idCommand = record.idCommand;
      m_nativeIds[button] = record.idCommand;
    }
    SetButtonInfo(index, &info);
    Invalidate(false);
  }
  if (what & kToolBarUpdateText) {
    // As the record has it: buttons with a picture show their text only in list style.
    std::wstring text = button->GetImageIndex() < 0 || m_listStyle ? button->GetText() : std::wstring();
    info.dwMask = TBIF_TEXT | TBIF_BYINDEX;
    // pszText wants a writable buffer, hence the local copy, which lives through the call.
    info.pszText = text.data();
    SetButtonInfo(index, &info);
    // In list style the label adds to the button's width, so a new text needs a new layout.
    if (m_listStyle) AutoSize();
    Invalidate(false);
  }
  if (what & kToolBarUpdateImage) {
    IVrnAction* action = button->GetAction();
    info.dwMask = TBIF_IMAGE | TBIF_BYINDEX;
    info.iImage = action ? ToolBarImageLists_GetIndex(m_imageLists, action->GetImageId()) : kToolBarNoImage;
    // A bar of texts alone so far takes the pictures now.
    if (info.iImage >= 0 && m_imageLists && GetImageList() != m_imageLists->normal.Get()) UseImageLists();
    SetButtonInfo(index, &info);
  }
  if (what & kToolBarUpdateSeparators) RebuildSeparators();
}

// Works on the control in two passes: the first deletes separators that are no longer wanted, the
// second adds those that are missing. m_buttons holds no separators and stays untouched.
void CVrnToolBar::RebuildSeparators() {
  if (!m_hWnd) return;
  // 1. Separators that stay: not first (unless allowed), not after another, a button after them (unless
  // allowed at the end), and one of their neighbours asks for them.
  std::vector<TBBUTTON> records(static_cast<std::size_t>(std::max(ControlCount(), 0)));
  // A snapshot of the row, so that neighbours can still be read by their old index while the loop
  // deletes from the control.
  for (std::size_t i = 0; i < records.size(); ++i) ControlButton(static_cast<int>(i), &records[i]);
  auto isSep = [](const TBBUTTON& b) { return (b.fsStyle & BTNS_SEP) != 0; };
  int deleted = 0;
  IVrnToolBarButton* before = nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!isSep(records[i])) {
      before = FindButton(records[i].idCommand);
      continue;
    }
    IVrnToolBarButton* after = nullptr;
    for (std::size_t k = i + 1; k < records.size() && !after; ++k)
      if (!isSep(records[k])) after = FindButton(records[k].idCommand);
    const bool anyAfter = std::any_of(records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end(),
                                      [&](const TBBUTTON& b) { return !isSep(b); });
    // Each deletion moves the later items down by one: after one deletion the separator at
    // snapshot index 4 is at 3 in the control.
    const int position = static_cast<int>(i) - deleted;
    // The neighbour test reads the snapshot, so a separator behind a deleted separator goes as
    // well; the second pass can put one back.
    const bool keep = (position != 0 || m_separatorAtStart) && (i == 0 || !isSep(records[i - 1])) &&
                      (anyAfter || m_separatorAtEnd) &&
                      ((before && before->IsSeparatorAfter()) || (after && after->IsSeparatorBefore()));
    if (!keep) {
      DeleteButton(position);
      ++deleted;
    }
  }
  // 2. Separators the buttons ask for, after and then before each; none beside one that is there.
  auto insertAt = [&](int place) {
    // Looks at the item now at the place and at the one before it. In "1 | 2" a wish after 1 meets
    // the separator at index 1, and a wish before 2 at place 2 finds it just in front, so neither
    // adds another. Past the end the first read fails and appending is allowed.
    TBBUTTON at{}, previous{};
    if (ControlButton(place, &at) && isSep(at)) return;
    if (place > 0 && ControlButton(place - 1, &previous) && isSep(previous)) return;
    TBBUTTON separator{};
    separator.iBitmap = -1;
    separator.fsStyle = BTNS_SEP;
    separator.fsState = Vertical() ? TBSTATE_WRAP : 0;
    separator.iString = -1;
    Control::InsertButton(place, &separator);
  };
  const std::size_t n = m_buttons.size();
  for (std::size_t i = 0; i < n; ++i) {
    IVrnToolBarButton* button = m_buttons[i];
    if (!button->GetAction()) continue;
    // At the ends of the row a wish counts only if the bar's flag allows it. The index is looked
    // up anew for each wish, because earlier insertions shift it.
    if (button->IsSeparatorAfter() && (i + 1 < n || m_separatorAtEnd)) {
      if (const int place = ControlIndex(button); place >= 0) insertAt(place + 1);
    }
    if (button->IsSeparatorBefore() && (i > 0 || m_separatorAtStart)) {
      if (const int place = ControlIndex(button); place >= 0) insertAt(place);
    }
  }
}

void CVrnToolBar::HandButton(IVrnToolBarButton* button) {
  button->SetToolBar(this);
  if (m_hWnd) InsertButton(button, -1);
}

// Appends the other bar's buttons in their order, whatever their order values, and takes over
// their ownership.
void CVrnToolBar::MoveButtons(CVrnToolBar* other) {
  if (!other || other == this) return;
  std::vector<IVrnToolBarButton*> moving;
  // Empties the other bar's list first, so its rebuild below finds no button asking for a
  // separator, and the loop runs over a vector that nothing else changes.
  moving.swap(other->m_buttons);
  for (IVrnToolBarButton* button : moving) {
    // Has to come before HandButton(), since it clears the button's bar pointer that HandButton()
    // then sets to this bar.
    other->TakeOut(button);
    // Its place in the other bar's lists means nothing here.
    button->SetImageIndex(kToolBarNoImage);
    m_buttons.push_back(button);
    HandButton(button);
  }
  other->RebuildSeparators();
  RebuildSeparators();
}

// A given set is borrowed, while null makes a private one that the bar owns. The control is not
// told here: it gets the lists when a button with a picture is inserted, so the choice belongs
// before creation.
void CVrnToolBar::SetImageLists(ToolBarImageLists* lists) {
  if (lists == m_imageLists) return;
  if (!m_imageListsShared) delete m_imageLists;
  if (lists) {
    m_imageLists = lists;
    m_imageListsShared = true;
  } else {
    m_imageLists = new ToolBarImageLists();
    ToolBarImageLists_Init(m_imageLists);
    m_imageListsShared = false;
  }
}

void CVrnToolBar::SetListStyle(bool on) {
  if (on == m_listStyle) return;
  m_listStyle = on;
  // List and flat replace each other in the stored style.
  SetCachedStyle((GetStyle() & ~(TBSTYLE_LIST | TBSTYLE_FLAT)) | (on ? TBSTYLE_LIST : TBSTYLE_FLAT));
}

void CVrnToolBar::SetSeparatorAtStart(bool on) {
  if (on == m_separatorAtStart) return;
  m_separatorAtStart = on;
  RebuildSeparators();
}

void CVrnToolBar::SetSeparatorAtEnd(bool on) {
  if (on == m_separatorAtEnd) return;
  m_separatorAtEnd = on;
  RebuildSeparators();
}

IVrnAction* CVrnToolBar::FindAction(int id) {
  IVrnToolBarButton* button = FindButton(id);
  return button ? button->GetAction() : nullptr;
}

bool CVrnToolBar::Execute(int id) {
  IVrnToolBarButton* button = FindButton(id);
  IVrnAction* action = button ? button->GetAction() : nullptr;
  if (!action) return false;
  // The handler may remove or even delete the button. IndexOf() below compares the pointer without
  // reading through it, so a button that is gone is not touched.
  const bool handled = action->Execute();
  // The control toggled a check button on the click; the button shows what the action holds.
  if (IndexOf(button) >= 0) UpdateButton(button, kToolBarUpdateState);
  return handled;
}

HWND CVrnToolBar::CreateWindowHandle(HWND parent) {
  HWND hwnd = ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle() | WS_EX_TOOLWINDOW);
  // The control has to know the size of TBBUTTON before the first button is added.
  if (hwnd) SetButtonStructSize(sizeof(TBBUTTON));
  return hwnd;
}

HWND CVrnToolBar::CreateAndInit(HWND parent) {
  HWND hwnd = CVrnWindow::CreateAndInit(parent);
  if (!hwnd) return nullptr;
  // Gives drop-down buttons a separate arrow part. Without it a click anywhere on such a button
  // would drop down and its command could not be clicked.
  SetExtendedStyle(TBSTYLE_EX_DRAWDDARROWS);
  const DWORD control = GetButtonStyle();
  if ((GetStyle() & TBSTYLE_FLAT) && !(control & TBSTYLE_FLAT)) SetButtonStyle(control | TBSTYLE_FLAT);
  return hwnd;
}

void CVrnToolBar::OnCreated() {
  // Inserts the buttons that were waiting in the model. Appending in model order keeps their
  // order, and the separators are built once at the end.
  for (IVrnToolBarButton* button : m_buttons) InsertButton(button, -1);
  RebuildSeparators();
  // Lets the tip window be traced back to its bar.
  if (HWND tip = GetToolTips()) ::SetWindowLongPtrW(tip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_hWnd));
}

void CVrnToolBar::ResetMeasure() {
  CVrnWindow::ResetMeasure();
  if (!m_hWnd) return;
  const int count = ControlCount();
  if (count <= 0) return;
  // Sums the item widths, separators included, and takes the greatest height: buttons of 23 x 22
  // three times, a separator of 8 and a margin of 2 give 77 x 24. A vertical bar swaps the two.
  // Without a window or items the base class's measure stands.
  LONG width = 0, height = 0;
  for (int i = 0; i < count; ++i) {
    RECT r{};
    if (!GetItemRect(i, &r)) continue;
    width += r.right - r.left;
    height = std::max(height, r.bottom - r.top);
  }
  height += m_heightMargin;
  m_measured = Vertical() ? SIZE{height, width} : SIZE{width, height};
}

LRESULT CVrnToolBar::OnToolTipText(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
  if (!info) return 0;
  // idFrom is the command id of the button under the pointer. The tip gets a pointer into the
  // button's cached text, which stays good until that text is cleared or the button is deleted.
  if (IVrnToolBarButton* button = FindButton(static_cast<int>(info->hdr.idFrom)))
    info->lpszText = const_cast<wchar_t*>(button->GetToolTip().c_str());
  return 0;
}

LRESULT CVrnToolBar::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  if (!hdr || hdr->code != TBN_DROPDOWN) {
    // Other notifications are left unhandled, so they go on to whoever else wants them.
    handled = FALSE;
    return 0;
  }
  const auto* nm = reinterpret_cast<const NMTOOLBARW*>(lParam);
  for (IVrnToolBarButton* model : m_buttons) {
    if (model->GetId() != nm->iItem) continue;
    // The event belongs to this class and not to the button interface, so other kinds of button
    // have nothing to fire.
    auto* button = dynamic_cast<CVrnToolBarButton*>(model);
    if (!button) break;
    CToolBarDropDownArgs args;
    args.sender = this;
    args.button = button;
    args.rect = nm->rcButton;
    // Both corners are converted from client to screen coordinates, so that a handler can place a
    // popup by the rectangle directly.
    POINT corners[2] = {{args.rect.left, args.rect.top}, {args.rect.right, args.rect.bottom}};
    for (POINT& p : corners) ::ClientToScreen(m_hWnd, &p);
    args.rect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    button->OnDropDown.Fire(&args);
    // Leaves at once after the event, because a handler that adds or removes buttons would spoil
    // the iteration over m_buttons.
    break;
  }
  return TBDDRET_NODEFAULT;
}

LRESULT CVrnToolBar::OnReflectedCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // The low word is the command id. If nothing runs it, handled stays false and the message goes
  // on.
  handled = IsMenuOrAcceleratorCommand(wParam, lParam) && ExecuteCommandUp(LOWORD(wParam));
  return 0;
}

LRESULT CVrnToolBar::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (HWND tip = GetToolTips(); tip && ::IsWindow(tip)) ::DestroyWindow(tip);
  // Picture places and native ids belong to the control that is going. With both reset, the
  // buttons kept in the model can be inserted into a new window as if for the first time.
  for (IVrnToolBarButton* button : m_buttons) button->SetImageIndex(kToolBarNoImage);
  m_nativeIds.clear();
  handled = FALSE;
  return 0;
}
