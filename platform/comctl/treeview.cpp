// The tree view's window class: items and their checked handles, the open rows, notifications, expansion,
// selection, painting with custom draw, hit testing, scrolling, the keyboard and mouse, the label edit and
// the info tip. The state sits behind the window's first extra slot.
#include "platform/comctl/treeview.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/comctl/edit.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"

namespace {

// Implements the tree view's window procedure, which finds the tree's state behind the window and
// hands each message to the helpers above it. Items hang in linked lists under a hidden root, and
// the outside names them by handles that are looked up in a slot table. A change of shape marks
// the flat list of open rows stale; painting, hit testing, scrolling and the keyboard have it
// rebuilt before they read it. Notifications go to the parent synchronously and it may change the
// tree from inside them, so code that goes on with an item saves its handle first and checks it
// afterwards.
constexpr int kStateSlot = 0;
constexpr int kDefaultIndent = 19;
constexpr int kButtonBox = 9;      // the +/- box, odd so its lines sit in the middle
constexpr int kLabelPadding = 2;   // on both sides of a label's text
constexpr int kImageGap = 1;       // after the item's image
constexpr int kWheelLines = 3;
constexpr int kDispTextSize = 260; // what a parent may write into the text of TVN_GETDISPINFOW
constexpr UINT_PTR kEditTimer = 1; // a click on the selected label opens the edit after the double-click time
// The tip control knows its one tool by the pair of tree window and this id, so EnsureTip and
// UpdateTip must pass the same pair or the rectangle update finds no tool.
constexpr UINT_PTR kTipTool = 1;
constexpr UINT VK_F2_KEY = 0x71;

// A node of the tree. The pointers are plain links and own nothing: NewItem allocates an item and
// FreeItem deletes it. The root is an Item too, embedded in Tree, with level -1 and handle 0,
// which is why walks up the parents stop where level drops below 0.
struct Item {
  Item* parent = nullptr;
  Item* first = nullptr;
  Item* last = nullptr;
  Item* prev = nullptr;
  Item* next = nullptr;
  std::wstring text;
  bool textCallback = false;
  bool childrenSet = false;  // TVIF_CHILDREN given: cChildren decides the button
  bool dying = false;        // its TVN_DELETEITEMW is on the way
  // May hold I_CHILDRENCALLBACK instead of a count; HasButton then asks the parent each time it
  // needs to know.
  int children = 0;
  int image = 0;
  int selImage = 0;
  // TVIS_ bits. Bits 12 to 15 hold the index of the state image, so 0x2000 means picture 2 of the
  // state list, the ticked box when the list is the tree's own.
  UINT state = 0;
  LPARAM param = 0;
  int level = -1;  // 0 for a top-level item
  int row = -1;    // its place among the open rows while they are current
  int width = -1;  // the label's text width, -1 until measured
  // The slot's index plus one in the low 32 bits and the slot's generation in the high 32, which
  // takes a 64-bit pointer type. 0 is left to the root, so HandleOf gives null for it.
  std::uintptr_t handle = 0;
};

// One entry of the handle table. The entry outlives its item and is used again, and the generation
// tells the handles of successive tenants apart.
struct Slot {
  Item* item = nullptr;
  std::uint32_t generation = 1;
};

// The state of one window, made in WM_NCCREATE and deleted in WM_NCDESTROY. The Item pointers in
// it borrow from the slots; whoever frees an item must first clear those that name it, as
// DeleteSubtree does for most and Delete does for the edited item by ending the edit.
struct Tree {
  HWND hwnd = nullptr;
  Item root;
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeSlots;
  // Live items, the root not counted; NewItem and FreeItem keep it in step with the slots.
  std::size_t count = 0;
  Item* caret = nullptr;
  Item* drop = nullptr;
  Item* hot = nullptr;
  std::vector<Item*> rows;  // the open rows, top to bottom
  bool rowsStale = true;
  bool invalidated = false;  // a repaint is on its way: inserts need not ask again
  // Set while Layout runs. Showing or hiding a scroll bar resizes the client area and brings
  // WM_SIZE back into the tree, and this keeps that from starting a second layout inside the
  // first.
  bool laying = false;
  int top = 0;      // the first row in view
  int xScroll = 0;  // pixels
  int widest = 0;   // the widest row seen, for the horizontal bar
  int itemHeight = 0;
  // TVM_SETITEMHEIGHT gave the height, so MeasureHeight leaves it alone when fonts or pictures
  // change.
  bool heightSet = false;
  int indent = kDefaultIndent;
  // The application's font, never deleted here; null stands for the stock GUI font. hotFont below
  // is the tree's own and must be deleted whenever this one changes.
  HFONT font = nullptr;
  HFONT hotFont = nullptr;  // the font underlined, for hot tracking
  // Both lists are lent by TVM_SETIMAGELIST and are not destroyed with the tree, except where
  // stateImages is the list that ownChecks holds.
  HIMAGELIST normal = nullptr;
  HIMAGELIST stateImages = nullptr;
  HIMAGELIST ownChecks = nullptr;  // TVS_CHECKBOXES's state list, ours to destroy
  COLORREF bk = CLR_NONE;
  COLORREF text = CLR_NONE;
  COLORREF line = CLR_DEFAULT;
  UINT scrollTime = 200;
  DWORD exStyle = 0;
  bool focus = false;
  // The label edit.
  HWND edit = nullptr;
  Item* editItem = nullptr;
  // The edit's own procedure, to which EditProc passes messages on. It stays set after the edit
  // closes, because the edit still receives messages while it is being destroyed.
  WNDPROC editProc = nullptr;
  // True while TVN_BEGINLABELEDITW is out. A request to end the edit in that time is only noted in
  // editCancelled, and BeginEdit destroys the window when the parent returns.
  bool editBeginning = false;
  bool editCancelled = false;
  // True while TVN_ENDLABELEDITW is out, so a focus change or message from inside the handler
  // cannot end the same edit twice.
  bool editEnding = false;
  // A left press: the item, where, and whether a drag may still start.
  Item* pressItem = nullptr;
  POINT pressAt{};
  bool pressing = false;
  bool mouseTracked = false;
  Item* editArmed = nullptr;  // the click that may open the edit
  HWND tip = nullptr;
  // Holds the tip's text after TipText has returned, since the tip control reads it through a bare
  // pointer.
  std::wstring tipText;
  std::wstring searchText;
  DWORD searchTime = 0;
};

// Null before WM_NCCREATE has stored the state and again once WM_NCDESTROY has cleared the slot,
// so callers must be ready for null.
Tree* StateOf(HWND hwnd) { return reinterpret_cast<Tree*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD Style(const Tree& t) { return static_cast<DWORD>(GetWindowLongW(t.hwnd, GWL_STYLE)); }
// True when at least one of the bits is set, not only when all are: passing TVS_HASLINES |
// TVS_HASBUTTONS asks for lines or buttons.
bool Has(const Tree& t, DWORD bit) { return (Style(t) & bit) != 0; }

HTREEITEM HandleOf(const Item* item) { return item ? reinterpret_cast<HTREEITEM>(item->handle) : nullptr; }

// The live item of a handle; null for a special value, a deleted item or a handle never given.
Item* Lookup(const Tree& t, HTREEITEM h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  // Takes the handle apart: 0x0000000200000003 is slot number 3, that is t.slots[2], in its
  // generation 2. Null gives slot 0, and the special TVI_ values have a low half far beyond the
  // table, so both are turned away before the table is read.
  const std::uint64_t slot = (v & 0xFFFFFFFFu);
  const auto generation = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32);
  if (slot == 0 || slot > t.slots.size()) return nullptr;
  const Slot& s = t.slots[slot - 1];
  // FreeItem has raised the generation, so a handle kept from an earlier tenant fails here even
  // when the slot holds a new item.
  return s.generation == generation ? s.item : nullptr;
}

// The item its handle named is still there: the parent may delete items from any notification.
bool Alive(const Tree& t, const Item* item, std::uintptr_t handle) {
  // Only the pointer's value is compared and the item is not read, so this may be called with a
  // pointer to an item already deleted. The handle must have been saved while the item was alive.
  return item && Lookup(t, reinterpret_cast<HTREEITEM>(handle)) == item;
}

// Gives the item a slot, a freed one before a new one, and its handle. The item is not linked
// anywhere yet; Insert does that.
Item* NewItem(Tree& t) {
  std::uint32_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    index = static_cast<std::uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  auto* item = new Item;
  Slot& s = t.slots[index];
  s.item = item;
  // The index is raised by one so that no handle has a zero low half: the first item of a new
  // tree, index 0 and generation 1, gets 0x0000000100000001.
  item->handle = (static_cast<std::uintptr_t>(s.generation) << 32) | (static_cast<std::uintptr_t>(index) + 1);
  ++t.count;
  return item;
}

// Ends the handle and deletes the item without touching its neighbours. The caller must have
// unlinked it already, or be freeing its whole branch.
void FreeItem(Tree& t, Item* item) {
  const std::uint32_t index = static_cast<std::uint32_t>(item->handle & 0xFFFFFFFFu) - 1;
  Slot& s = t.slots[index];
  s.item = nullptr;
  // A generation never reaches the high half, so no handle equals a special TVI_ value.
  s.generation = s.generation >= 0x7FFFFFFF ? 1 : s.generation + 1;
  t.freeSlots.push_back(index);
  --t.count;
  delete item;
}

// ---- notifications

LRESULT Notify(const Tree& t, UINT code, NMHDR* header) {
  header->hwndFrom = t.hwnd;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(t.hwnd));
  header->code = code;
  HWND parent = GetParent(t.hwnd);
  // The call returns only when the parent has answered, and the parent may send messages back
  // meanwhile that delete items or move the selection. With no parent the answer is 0, which
  // callers read as no objection.
  return parent ? SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

LRESULT NotifyPlain(const Tree& t, UINT code) {
  NMHDR header{};
  return Notify(t, code, &header);
}

// Copies what a notification tells about an item. A null item gives an all-zero structure, which
// is how the parent sees that there was no old or no new item.
TVITEMW Describe(const Item* item) {
  TVITEMW it{};
  if (!item) return it;
  it.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  it.hItem = HandleOf(item);
  it.state = item->state;
  it.stateMask = 0xFFFF;
  it.lParam = item->param;
  return it;
}

LRESULT NotifyTree(const Tree& t, UINT code, UINT action, const Item* oldItem, const Item* newItem,
                   POINT drag = {}) {
  // Both items are copied into the structure before it is sent, and neither is read afterwards, so
  // the parent may delete them from the handler.
  NMTREEVIEWW nm{};
  nm.action = action;
  nm.itemOld = Describe(oldItem);
  nm.itemNew = Describe(newItem);
  nm.ptDrag = drag;
  return Notify(t, code, &nm.hdr);
}

void NotifyStateChange(const Tree& t, const Item* item, UINT before) {
  // Silent when nothing changed. The item may be gone when this returns, since the notification is
  // the last thing done with it.
  if (item->state == before) return;
  NMTVITEMCHANGE nm{};
  nm.uChanged = TVIF_STATE;
  nm.hItem = HandleOf(item);
  nm.uStateNew = item->state;
  nm.uStateOld = before;
  nm.lParam = item->param;
  Notify(t, TVN_ITEMCHANGEDW, &nm.hdr);
}

// Asks the parent for the callback parts the mask names; what it answers lands in out.
void AskDisplayInfo(Tree& t, Item* item, UINT mask, TVITEMW& out, wchar_t* buffer, int size) {
  NMTVDISPINFOW nm{};
  nm.item.mask = mask;
  nm.item.hItem = HandleOf(item);
  nm.item.state = item->state;
  nm.item.stateMask = 0xFFFF;
  nm.item.lParam = item->param;
  nm.item.pszText = buffer;
  nm.item.cchTextMax = size;
  nm.item.iImage = item->image;
  nm.item.iSelectedImage = item->selImage;
  nm.item.cChildren = item->children;
  // A parent that answers without writing text leaves an empty string rather than what happened to
  // be in the buffer.
  if (buffer && size > 0) buffer[0] = 0;
  const std::uintptr_t handle = item->handle;
  Notify(t, TVN_GETDISPINFOW, &nm.hdr);
  // The answer is handed out before the check that follows, so the caller can still use it when
  // the item was deleted meanwhile.
  out = nm.item;
  if (!Alive(t, item, handle)) return;  // the parent deleted it meanwhile
  // The parent asks for its answer to be kept: text becomes the item's own and a picture index
  // replaces the callback value, so the same question is not asked again. The parts are filtered
  // by the mask that was asked, not by the one that came back.
  if (nm.item.mask & TVIF_DI_SETITEM) {
    if ((mask & TVIF_TEXT) && nm.item.pszText && nm.item.pszText != LPSTR_TEXTCALLBACKW) {
      item->text = nm.item.pszText;
      item->textCallback = false;
      item->width = -1;
    }
    if (mask & TVIF_IMAGE) item->image = nm.item.iImage;
    if (mask & TVIF_SELECTEDIMAGE) item->selImage = nm.item.iSelectedImage;
    if (mask & TVIF_CHILDREN) item->children = nm.item.cChildren;
  }
}

// Returns a copy, so the text stays usable when the item goes. For a callback item this reaches
// the parent: the caller must check the item before reading it again.
std::wstring TextOf(Tree& t, Item* item) {
  if (!item->textCallback) return item->text;
  wchar_t buffer[kDispTextSize];
  TVITEMW got{};
  AskDisplayInfo(t, item, TVIF_TEXT, got, buffer, kDispTextSize);
  if (!got.pszText || got.pszText == LPSTR_TEXTCALLBACKW) return {};
  // The parent may fill all 260 characters and leave no room for a terminator, so the length is
  // bounded by the buffer. Below, it has pointed pszText at a string of its own instead.
  if (got.pszText == buffer) return std::wstring(buffer, wcsnlen(buffer, kDispTextSize));
  return std::wstring(got.pszText);
}

int ImageOf(Tree& t, Item* item, bool selected) {
  const int image = selected ? item->selImage : item->image;
  if (image != I_IMAGECALLBACK) return image;
  TVITEMW got{};
  AskDisplayInfo(t, item, selected ? TVIF_SELECTEDIMAGE : TVIF_IMAGE, got, nullptr, 0);
  return selected ? got.iSelectedImage : got.iImage;
}

// Decides whether the item counts as having children: real ones settle it, then the count given
// with TVIF_CHILDREN, then the parent's answer. A tree filled on demand shows a button this way
// before any child exists. It may reach the parent.
bool HasButton(Tree& t, Item* item) {
  if (item->first) return true;
  if (!item->childrenSet) return false;
  if (item->children != I_CHILDRENCALLBACK) return item->children > 0;
  TVITEMW got{};
  AskDisplayInfo(t, item, TVIF_CHILDREN, got, nullptr, 0);
  return got.cChildren != 0;
}

// ---- the open rows and metrics

HFONT FontOf(const Tree& t) { return t.font ? t.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

bool IsOpen(const Item* item) {
  // Only the ancestors matter: a closed item is itself still a row. A top-level item has no
  // ancestor but the root, where the walk stops at once, so it is open in every case.
  for (const Item* p = item->parent; p && p->level >= 0; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) return false;
  return true;
}

// The rows change: they are built again before they are next read, and the window repaints.
void ShapeChanged(Tree& t) {
  t.rowsStale = true;
  // One request is enough until Paint clears the flag, so a long run of inserts costs one
  // InvalidateRect rather than one for each item.
  if (!t.invalidated) {
    t.invalidated = true;
    InvalidateRect(t.hwnd, nullptr, TRUE);
  }
}

// For changes that leave the list of rows as it is, such as colours, selection and scrolling.
// Unlike ShapeChanged it asks even when a repaint is already due.
void Repaint(Tree& t) {
  t.invalidated = true;
  InvalidateRect(t.hwnd, nullptr, TRUE);
}

SIZE ImageSize(HIMAGELIST list) {
  int cx = 0, cy = 0;
  // Without a list both sizes stay 0, so callers can add them without a test of their own.
  if (list) ImageList_GetIconSize(list, &cx, &cy);
  return SIZE{cx, cy};
}

void MeasureHeight(Tree& t) {
  if (t.heightSet) return;
  HDC dc = GetDC(t.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(t));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(t.hwnd, dc);
  // The tallest of text and pictures decides. A font 13 pixels high asks for 16, and 16-pixel
  // icons ask for 17, so rows are 17 high.
  int h = tm.tmHeight + 3;
  h = std::max<int>(h, ImageSize(t.normal).cy + 1);
  h = std::max<int>(h, ImageSize(t.stateImages).cy + 1);
  t.itemHeight = std::max(1, h);
}

RECT Client(const Tree& t) {
  RECT r{};
  GetClientRect(t.hwnd, &r);
  return r;
}

// Counts whole rows only: a client area 100 high with rows of 16 gives 6, and the strip left over
// does not count. It is at least 1, so scrolling still moves in a window lower than one row.
int PageRows(const Tree& t) { return std::max(1, Client(t).bottom / std::max(1, t.itemHeight)); }

// known: the text already asked for, so a callback item is asked once.
int TextWidth(Tree& t, Item* item, HDC dc, const std::wstring* known) {
  // A callback item is measured each time, since the parent may answer with another text than
  // before; other items keep the width until the text or the font changes.
  if (item->width >= 0 && !item->textCallback) return item->width;
  const std::wstring text = known ? *known : TextOf(t, item);
  SIZE s{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
  item->width = s.cx;
  return s.cx;
}

// Where an item's parts lie in its row, in client x (scrolled).
struct RowParts {
  int buttonLeft;  // the column of its button and line joint; buttonLeft == stateLeft: none
  int stateLeft;
  int imageLeft;
  int labelLeft;
  int labelRight;
};

int Columns(const Tree& t, const Item* item) {
  // The number of indent columns left of the item's pictures. An item of level 2 has 3 columns
  // when top-level items get lines or buttons of their own, else 2; a top-level item then has 0
  // and no place for a button.
  const bool atRoot = Has(t, TVS_LINESATROOT) && Has(t, TVS_HASLINES | TVS_HASBUTTONS);
  return item->level + (atRoot ? 1 : 0);
}

// May reach the parent (a callback text): the caller checks the item is still there.
RowParts PartsOf(Tree& t, Item* item, HDC dc, const std::wstring* text = nullptr) {
  RowParts p{};
  // The parts follow each other from left to right. With an indent of 19, 2 columns and no
  // scrolling x is 38, so the button column is 19 to 38. A 16-pixel icon and its gap put the label
  // at 55, and a text 40 wide ends it at 55 + 40 + 4 = 99.
  const int x = -t.xScroll + Columns(t, item) * t.indent;
  p.buttonLeft = Columns(t, item) > 0 ? x - t.indent : x;
  p.stateLeft = x;
  int at = x;
  // Room for a state picture is taken only when the item has one, index 0 meaning none. The normal
  // list's width below is taken for each item, so labels of one level line up even where a picture
  // is not drawn.
  if (t.stateImages && (item->state & TVIS_STATEIMAGEMASK)) at += ImageSize(t.stateImages).cx;
  p.imageLeft = at;
  if (t.normal) at += ImageSize(t.normal).cx + kImageGap;
  p.labelLeft = at;
  p.labelRight = at + TextWidth(t, item, dc, text) + 2 * kLabelPadding;
  return p;
}

void UpdateBars(Tree& t);
int RowOf(Tree& t, const Item* item);

void BuildRows(Tree& t) {
  t.rows.clear();
  // A walk in display order with a stack of its own, so a deep tree does not use up the call
  // stack. Children are pushed last to first, so the first is popped first: an open A with
  // children B and C, followed by D, gives the rows A, B, C, D.
  std::vector<Item*> stack;
  for (Item* c = t.root.last; c; c = c->prev) stack.push_back(c);
  while (!stack.empty()) {
    Item* item = stack.back();
    stack.pop_back();
    // Numbers are written only for open rows. An item whose branch was closed keeps an old number,
    // which is why RowOf compares the entry with the item.
    item->row = static_cast<int>(t.rows.size());
    t.rows.push_back(item);
    if (item->state & TVIS_EXPANDED)
      for (Item* c = item->last; c; c = c->prev) stack.push_back(c);
  }
  t.rowsStale = false;
}

void Layout(Tree& t) {
  // Readers of the rows call this first and pay nothing while the list is current. The laying test
  // turns back the WM_SIZE that a scroll bar sends when it comes or goes in UpdateBars.
  if (!t.rowsStale || t.laying) return;
  t.laying = true;
  // The old list may name deleted items: it is not read; a place counts only where the new list agrees.
  BuildRows(t);
  const int lastTop = std::max(0, static_cast<int>(t.rows.size()) - PageRows(t));
  // Deleting or closing may leave fewer rows than the old position needs. With 10 rows and a page
  // of 4 the top row can be at most 6, so the last page is full.
  t.top = std::clamp(t.top, 0, lastTop);
  UpdateBars(t);
  t.laying = false;
}

void UpdateBars(Tree& t) {
  // Counts from a stale list would give the bar a wrong range; the Layout that rebuilds the list
  // calls this again.
  if (t.rowsStale) return;
  const bool noScroll = Has(t, TVS_NOSCROLL);
  const int rows = static_cast<int>(t.rows.size());
  if (!noScroll) {
    // The range's end is inclusive and the bar stops a page before it: 10 rows with a page of 4
    // give 0 to 9 and a last position of 9 - 4 + 1 = 6, the same limit that Layout and SetTop use.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, rows - 1),
                  static_cast<UINT>(PageRows(t)), t.top, 0};
    SetScrollInfo(t.hwnd, SB_VERT, &si, TRUE);
  }
  if (!noScroll && !Has(t, TVS_NOHSCROLL)) {
    const int pageBefore = PageRows(t);
    const RECT c = Client(t);
    // The limit shrinks when the window grows or the widths are measured anew. With a widest row
    // of 300 and a client width of 200 the tree can be scrolled by 100 at most.
    t.xScroll = std::clamp(t.xScroll, 0, std::max(0, t.widest - static_cast<int>(c.right)));
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, t.widest - 1),
                  static_cast<UINT>(std::max<LONG>(0, c.right)), t.xScroll, 0};
    SetScrollInfo(t.hwnd, SB_HORZ, &si, TRUE);
    // A bar that has just come takes rows from the page: the caret, in view before, stays in view (it was
    // mostly made visible before the rows were painted and their widths known).
    const int page = PageRows(t);
    // If the bar's arrival made the rows stale, the caret is taken as not found, so that RowOf
    // does not start a layout from inside this function.
    const int row = t.caret && !t.rowsStale ? RowOf(t, t.caret) : -1;
    // Holds when the caret was in the old page but not in the new one. With the top at 0 and the
    // page down from 10 rows to 9, a caret on row 9 moves the top to 9 - 9 + 1 = 1.
    if (page < pageBefore && row >= t.top + page && row < t.top + pageBefore) {
      t.top = row - page + 1;
      SCROLLINFO vertical{sizeof vertical, SIF_POS, 0, 0, 0, t.top, 0};
      SetScrollInfo(t.hwnd, SB_VERT, &vertical, TRUE);
      Repaint(t);
    }
  }
}

Item* RowItem(Tree& t, int row) {
  Layout(t);
  // Null on either side of the list, so callers may ask for the row before the first or after the
  // last without a test.
  return row >= 0 && row < static_cast<int>(t.rows.size()) ? t.rows[static_cast<std::size_t>(row)] : nullptr;
}

int RowOf(Tree& t, const Item* item) {
  Layout(t);
  // Gives -1 for an item inside a closed branch. The entry must also name this very item, because
  // a number from an earlier build may belong to another row by now.
  if (!item || !IsOpen(item) || item->row < 0 || item->row >= static_cast<int>(t.rows.size())) return -1;
  return t.rows[static_cast<std::size_t>(item->row)] == item ? item->row : -1;
}

void SetTop(Tree& t, int top) {
  Layout(t);
  // Callers pass whatever their arithmetic gives, negative or far too large, and rely on this
  // clamp. A position that does not change ends here without a repaint.
  top = std::clamp(top, 0, std::max(0, static_cast<int>(t.rows.size()) - PageRows(t)));
  if (top == t.top) return;
  t.top = top;
  Repaint(t);
  UpdateBars(t);
}

void SetXScroll(Tree& t, int x) {
  // The limit follows the widest row painted so far, so it can grow as wider rows come into view.
  x = std::clamp(x, 0, std::max(0, t.widest - static_cast<int>(Client(t).right)));
  if (x == t.xScroll) return;
  t.xScroll = x;
  Repaint(t);
  UpdateBars(t);
}

// Scrolls the row into view; true when it is open.
bool ShowRow(Tree& t, const Item* item) {
  const int row = RowOf(t, item);
  if (row < 0) return false;
  // Moves by the least that shows the row: one above the view becomes the first, one below becomes
  // the last. With the top at 0 and a page of 6, row 10 sets the top to 5, which shows rows 5 to
  // 10.
  if (row < t.top) SetTop(t, row);
  else if (row >= t.top + PageRows(t)) SetTop(t, row - PageRows(t) + 1);
  return true;
}

// ---- the label edit (forward)

void EndEdit(Tree& t, bool cancel);

bool Within(const Item* item, const Item* ancestor) {
  // The walk starts at the item itself, so an item counts as within itself. Delete and Expand rely
  // on that or rule it out separately.
  for (const Item* p = item; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

// ---- selection

bool SelectCaret(Tree& t, Item* item, UINT cause, bool force = false);

// Changes only the bits in the mask: mask 0xF000 and value 0x1000 turn a state of 0x2022 into
// 0x1022. A changed expansion bit alters the rows, other bits only the picture. The notification
// comes last and may cost the caller the item.
void SetState(Tree& t, Item* item, UINT mask, UINT value) {
  const UINT before = item->state;
  item->state = (item->state & ~mask) | (value & mask);
  if (item->state != before) {
    if ((item->state ^ before) & TVIS_EXPANDED) ShapeChanged(t);
    else Repaint(t);
    NotifyStateChange(t, item, before);
  }
}

// ---- expansion

bool Expand(Tree& t, Item* item, UINT code, UINT cause);
void DeleteChildren(Tree& t, Item* item);

bool Expand(Tree& t, Item* item, UINT code, UINT /*cause*/) {
  const std::uintptr_t handle = item->handle;
  // The two low action bits are separate from the reset flag, and toggle is both of them together.
  // TVE_COLLAPSE | TVE_COLLAPSERESET gives a collapse with reset; a toggle is settled by the
  // present state on the next line.
  UINT what = code & TVE_TOGGLE;
  if (what == TVE_TOGGLE) what = (item->state & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND;
  const bool reset = (code & TVE_COLLAPSERESET) && what == TVE_COLLAPSE;
  const UINT action = what | (reset ? TVE_COLLAPSERESET : 0);
  if (what == TVE_EXPAND) {
    if (item->state & TVIS_EXPANDED) return false;
    // An item with no children and no promise of any is not expanded and the parent is not told.
    // HasButton may have asked the parent, hence the second test.
    if (!HasButton(t, item) || !Alive(t, item, handle)) return false;
  } else if (what == TVE_COLLAPSE) {
    if (!(item->state & TVIS_EXPANDED)) {
      // On a closed item a plain collapse has nothing to do, but a reset still throws the children
      // away, without the expanding and expanded notifications.
      if (!reset) return false;
      DeleteChildren(t, item);
      if (Alive(t, item, handle)) item->state &= ~TVIS_EXPANDEDONCE;
      return true;
    }
  } else {
    return false;
  }
  // The parent may veto with a non-zero answer, or use this moment to insert the children; the
  // rows are built later, so those are shown at once.
  if (NotifyTree(t, TVN_ITEMEXPANDINGW, action, nullptr, item) != 0) return false;
  if (!Alive(t, item, handle)) return false;
  if (what == TVE_EXPAND) {
    SetState(t, item, TVIS_EXPANDED | TVIS_EXPANDEDONCE, TVIS_EXPANDED | TVIS_EXPANDEDONCE);
    // The state has changed by now, so the answer is true although the item is gone; there is
    // nothing left to send TVN_ITEMEXPANDEDW about.
    if (!Alive(t, item, handle)) return true;
  } else {
    SetState(t, item, TVIS_EXPANDED, 0);
    if (!Alive(t, item, handle)) return true;
    // A selection inside the closed branch moves up to the branch.
    if (t.caret && t.caret != item && Within(t.caret, item)) SelectCaret(t, item, TVC_UNKNOWN, true);
    if (!Alive(t, item, handle)) return true;
    // Runs after the selection has left the branch, so deleting the children does not move it from
    // one child to the next. Clearing TVIS_EXPANDEDONCE makes the item look as if it had not been
    // opened before.
    if (reset) {
      DeleteChildren(t, item);
      if (!Alive(t, item, handle)) return true;
      item->state &= ~TVIS_EXPANDEDONCE;
    }
  }
  NotifyTree(t, TVN_ITEMEXPANDEDW, action, nullptr, item);
  return true;
}

// ---- selection

bool SelectCaret(Tree& t, Item* item, UINT cause, bool force) {
  // Selecting the caret again sends nothing and only brings it into view, so a repeated click does
  // not look like a new selection to the parent.
  if (item == t.caret) {
    if (item) ShowRow(t, item);
    return true;
  }
  Item* old = t.caret;
  // Taken before the first notification: after it neither pointer may be read until Alive has
  // confirmed it.
  const std::uintptr_t oldHandle = old ? old->handle : 0, newHandle = item ? item->handle : 0;
  // The parent's veto is honoured unless the caller forces the change. Delete, DeleteAll and a
  // closing branch force it, because the caret cannot stay where it is.
  if (NotifyTree(t, TVN_SELCHANGINGW, cause, old, item) != 0 && !force) return false;
  // The parent may have deleted either meanwhile.
  if (old && !Alive(t, old, oldHandle)) old = nullptr;
  if (item && !Alive(t, item, newHandle)) return false;
  if (old && t.caret == old) SetState(t, old, TVIS_SELECTED, 0);
  t.caret = item;
  if (item) {
    SetState(t, item, TVIS_SELECTED, TVIS_SELECTED);
    // The closed ancestors open, outermost first; each expansion may change the tree.
    std::vector<std::pair<Item*, std::uintptr_t>> closed;
    if (Alive(t, item, newHandle))
      for (Item* p = item->parent; p && p->level >= 0; p = p->parent)
        if (!(p->state & TVIS_EXPANDED)) closed.emplace_back(p, p->handle);
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
      if (Alive(t, it->first, it->second)) Expand(t, it->first, TVE_EXPAND, cause);
  }
  if (item && !Alive(t, item, newHandle)) return true;
  // Acts only on selections made by mouse or keyboard. TVC_UNKNOWN is passed for selections by
  // message, by deletion and by a closing branch, and those leave the other branches as they are.
  if (item && Has(t, TVS_SINGLEEXPAND) && cause != TVC_UNKNOWN) {
    // The open branches the old item sat in close, unless the new item sits in them too.
    std::vector<std::pair<Item*, std::uintptr_t>> leave;
    if (old && Alive(t, old, oldHandle))
      for (Item* o = old; o && o->level >= 0; o = o->parent)
        if ((o->state & TVIS_EXPANDED) && !Within(item, o)) leave.emplace_back(o, o->handle);
    for (const auto& [o, h] : leave)
      if (Alive(t, o, h)) Expand(t, o, TVE_COLLAPSE, cause);
    if (Alive(t, item, newHandle)) Expand(t, item, TVE_EXPAND, cause);
  }
  if (item && Alive(t, item, newHandle)) ShowRow(t, item);
  Repaint(t);
  NotifyTree(t, TVN_SELCHANGEDW, cause, old, t.caret == item ? item : t.caret);
  return true;
}

// Keeps the drop highlight on one item at most: the old one loses it before the new one gets it,
// and null removes it altogether.
void SetDrop(Tree& t, Item* item) {
  if (item == t.drop) return;
  if (t.drop) SetState(t, t.drop, TVIS_DROPHILITED, 0);
  t.drop = item;
  if (item) SetState(t, item, TVIS_DROPHILITED, TVIS_DROPHILITED);
}

// ---- deletion

void MarkDying(Item* item) {
  std::vector<Item*> stack{item};
  while (!stack.empty()) {
    Item* i = stack.back();
    stack.pop_back();
    // The whole branch is marked before the first TVN_DELETEITEMW goes out. If the parent then
    // sends messages from the handler, inserting under these items, selecting, expanding or
    // deleting them is refused.
    i->dying = true;
    for (Item* c = i->first; c; c = c->next) stack.push_back(c);
  }
}

// Closes the gap in the sibling list; at either end it is the parent's first or last pointer that
// changes instead. The item must have a parent, which holds for top-level ones too, since theirs
// is the root.
void Unlink(Item* item) {
  Item* parent = item->parent;
  (item->prev ? item->prev->next : parent->first) = item->next;
  (item->next ? item->next->prev : parent->last) = item->prev;
  item->prev = item->next = nullptr;
}

// The items of the subtree, children before their parent, each told before it goes.
void DeleteSubtree(Tree& t, Item* item) {
  std::vector<Item*> order;
  // The flag marks the second visit, when the children have already been put in order. A with
  // children B and C is pushed again under them, which gives the order B, C, A.
  std::vector<std::pair<Item*, bool>> stack{{item, false}};
  while (!stack.empty()) {
    auto [i, visited] = stack.back();
    stack.pop_back();
    if (visited) {
      order.push_back(i);
      continue;
    }
    stack.push_back({i, true});
    for (Item* c = i->last; c; c = c->prev) stack.push_back({c, false});
  }
  for (Item* i : order) {
    // The item is still whole and linked while the parent hears of it. The tree's pointers to it
    // are cleared after the call, so one that was set from inside the handler goes as well.
    NotifyTree(t, TVN_DELETEITEMW, 0, i, nullptr);
    if (t.hot == i) t.hot = nullptr;
    if (t.drop == i) t.drop = nullptr;
    if (t.pressItem == i) t.pressItem = nullptr;
    if (t.editArmed == i) t.editArmed = nullptr;
    if (t.caret == i) t.caret = nullptr;
  }
  // The parent's links stay whole while the notifications run; the items go after them.
  for (Item* i : order) {
    // The items below the branch's top need no unlinking, as their whole family goes. The top
    // itself is kept for last, since its siblings and parent live on and must be joined again.
    if (i == item) continue;
    i->first = i->last = nullptr;
    FreeItem(t, i);
  }
  Unlink(item);
  FreeItem(t, item);
}

// The item the selection moves to when the branch at item goes.
Item* Successor(Item* item) {
  // Prefers the next sibling, then the previous one, then the parent. Null, reached when the only
  // top-level item goes, leaves the tree without a selection.
  if (item->next) return item->next;
  if (item->prev) return item->prev;
  return item->parent && item->parent->level >= 0 ? item->parent : nullptr;
}

// Deletes one branch, moving what depends on it out of the way first: the label edit, then the
// selection. Each of these steps may notify the parent, so the item is tested again before the
// branch is marked.
void Delete(Tree& t, Item* item) {
  // The edit points at its item, so it is closed without keeping the text while that item still
  // exists.
  if (t.editItem && Within(t.editItem, item)) EndEdit(t, true);
  if (item->dying) return;
  const std::uintptr_t handle = item->handle;
  if (t.caret && Within(t.caret, item)) {
    Item* next = Successor(item);
    SelectCaret(t, next, TVC_UNKNOWN, true);
    if (!Alive(t, item, handle) || item->dying) return;
    if (t.caret && Within(t.caret, item)) {  // the parent moved it back in: no selection then
      SetState(t, t.caret, TVIS_SELECTED, 0);
      t.caret = nullptr;
    }
  }
  MarkDying(item);
  DeleteSubtree(t, item);
  // The row list still holds pointers to the freed items. Marking it stale makes the next reader
  // rebuild it, and BuildRows empties it without following them.
  ShapeChanged(t);
}

void DeleteChildren(Tree& t, Item* item) {
  while (item->first) {
    Item* child = item->first;
    // A child that is already dying is being deleted by a call further up the stack. It cannot be
    // removed from here, and waiting for it to go would loop for ever.
    if (child->dying) break;
    Delete(t, child);
    if (item->first == child) break;  // refused: leave the rest
  }
}

// Clears the selection once at the start, so that it does not wander from item to item while the
// tree empties. TVM_DELETEITEM without an item and WM_DESTROY both come here.
void DeleteAll(Tree& t) {
  if (t.edit) EndEdit(t, true);
  if (t.caret) {
    SelectCaret(t, nullptr, TVC_UNKNOWN, true);
    // The parent may have selected an item again from the notification; that selection is dropped
    // without asking it once more.
    if (t.caret) {
      SetState(t, t.caret, TVIS_SELECTED, 0);
      t.caret = nullptr;
    }
  }
  // The test for dying stops a nested call, made from a TVN_DELETEITEMW handler, at a branch that
  // the outer call is still deleting.
  while (t.root.first && !t.root.first->dying) {
    Item* child = t.root.first;
    MarkDying(child);
    DeleteSubtree(t, child);
  }
  t.top = 0;
  t.xScroll = 0;
  t.widest = 0;
  ShapeChanged(t);
}

// ---- insertion and items

int CompareText(const std::wstring& a, const std::wstring& b) {
  // Compares character by character in lower case and not by a language's sorting rules. When one
  // text is the start of the other the shorter comes first: "ab" before "abc", while "B" comes
  // after "a".
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Copies just the fields the mask names, with neither repaint nor notification; the callers see to
// those. State is left out because Insert stores it directly and SetItem has to go through
// SetState.
void ApplyFields(Tree& t, Item* item, const TVITEMW& in) {
  if (in.mask & TVIF_TEXT) {
    // LPSTR_TEXTCALLBACKW is a marker and not the address of a string, so it must be recognised
    // before the pointer is read. A null pointer gives an empty label.
    item->textCallback = in.pszText == LPSTR_TEXTCALLBACKW;
    item->text = (in.pszText && !item->textCallback) ? std::wstring(in.pszText) : std::wstring();
    item->width = -1;
  }
  if (in.mask & TVIF_IMAGE) item->image = in.iImage;
  if (in.mask & TVIF_SELECTEDIMAGE) item->selImage = in.iSelectedImage;
  if (in.mask & TVIF_PARAM) item->param = in.lParam;
  if (in.mask & TVIF_CHILDREN) {
    item->children = in.cChildren;
    item->childrenSet = true;
  }
  static_cast<void>(t);
}

// Returns null when the parent handle is unknown or its item is being deleted. Nothing is sent to
// the parent window, so the item can be linked and used here without further checks.
Item* Insert(Tree& t, const TVINSERTSTRUCTW* in) {
  if (!in) return nullptr;
  Item* parent = &t.root;
  if (in->hParent && in->hParent != TVI_ROOT) {
    parent = Lookup(t, in->hParent);
    if (!parent || parent->dying) return nullptr;
  }
  Item* after = nullptr;  // null: first
  const HTREEITEM where = in->hInsertAfter;
  if (where == TVI_FIRST) {
    after = nullptr;
  } else if (where == TVI_SORT) {
    const std::wstring text = (in->item.mask & TVIF_TEXT) && in->item.pszText &&
                                      in->item.pszText != LPSTR_TEXTCALLBACKW
                                  ? std::wstring(in->item.pszText)
                                  : std::wstring();
    // Stops at the first child that belongs after the new text, so "b" goes between "a" and "c",
    // and an equal text goes after those already there. It stops at a callback child too, whose
    // text is not stored here.
    for (Item* c = parent->first; c && !c->textCallback && CompareText(c->text, text) <= 0; c = c->next) after = c;
  } else {
    // TVI_LAST puts the item at the end, and so does a handle that is stale or names a child of
    // another parent.
    Item* named = where == TVI_LAST ? nullptr : Lookup(t, where);
    after = named && named->parent == parent ? named : parent->last;
  }
  Item* item = NewItem(t);
  ApplyFields(t, item, in->item);
  if (in->item.mask & TVIF_STATE) {
    // The bit is dropped so that the caret and the one item marked as selected cannot come apart.
    const UINT mask = in->item.stateMask & ~TVIS_SELECTED;  // the selection is TVM_SELECTITEM's
    item->state = in->item.state & mask;
  }
  item->parent = parent;
  item->level = parent->level + 1;
  // The new item's own links are set first, from the neighbours as they were. Only then are the
  // neighbours, or the parent's first and last, turned to it.
  item->prev = after;
  item->next = after ? after->next : parent->first;
  (item->next ? item->next->prev : parent->last) = item;
  (after ? after->next : parent->first) = item;
  // Only a row that can be seen changes the picture; a closed branch's parent may gain its button.
  if (parent == &t.root || IsOpen(parent)) {
    if (parent == &t.root || (parent->state & TVIS_EXPANDED)) ShapeChanged(t);
    else if (!parent->first->next && !t.invalidated) Repaint(t);
  }
  return item;
}

BOOL GetItem(Tree& t, TVITEMW* out) {
  if (!out) return FALSE;
  Item* item = Lookup(t, out->hItem);
  if (!item) return FALSE;
  const std::uintptr_t handle = item->handle;
  if (out->mask & TVIF_TEXT) {
    // Without a buffer the text is passed over, but the other fields asked for are still filled
    // in.
    if (out->pszText && out->cchTextMax > 0) {
      const std::wstring text = TextOf(t, item);
      if (!Alive(t, item, handle)) return FALSE;
      // Cut to leave room for the terminator: a buffer of 5 receives "Fold" from "Folder".
      const std::size_t n = std::min(text.size(), static_cast<std::size_t>(out->cchTextMax - 1));
      std::copy_n(text.data(), n, out->pszText);
      out->pszText[n] = 0;
    }
  }
  if (out->mask & TVIF_IMAGE) out->iImage = ImageOf(t, item, false);
  if (!Alive(t, item, handle)) return FALSE;
  if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = ImageOf(t, item, true);
  if (!Alive(t, item, handle)) return FALSE;
  if (out->mask & TVIF_CHILDREN) {
    // A count given by the application is returned as it stands; otherwise the answer is just
    // whether there are children, 1 or 0.
    if (item->childrenSet) out->cChildren = item->children;
    else out->cChildren = item->first ? 1 : 0;
  }
  if (out->mask & TVIF_PARAM) out->lParam = item->param;
  if (out->mask & TVIF_STATE) out->state = item->state & out->stateMask;
  return TRUE;
}

// Changes to text, pictures or lParam are not announced to the parent, while a change of state is,
// through SetState.
BOOL SetItem(Tree& t, const TVITEMW* in) {
  if (!in) return FALSE;
  Item* item = Lookup(t, in->hItem);
  if (!item) return FALSE;
  ApplyFields(t, item, *in);
  if (in->mask & TVIF_STATE) {
    // Selection and drop highlight follow their own messages, so the caret and drop item stay true.
    const UINT mask = in->stateMask & ~(TVIS_SELECTED | TVIS_DROPHILITED);
    SetState(t, item, mask, in->state);
    if (in->stateMask & TVIS_DROPHILITED) SetDrop(t, (in->state & TVIS_DROPHILITED) ? item : nullptr);
  }
  if (IsOpen(item)) Repaint(t);
  return TRUE;
}

// The children of parent in a new order: a bottom-up merge sort that only ever reads inside its two runs,
// so a comparison that is no order still leaves every child exactly once. The keys are read before sorting
// and the children checked after it: a parent that changes the tree meanwhile leaves it as it was.
template <class Key, class Less>
bool SortChildren(Tree& t, Item* parent, Key keyOf, Less firstGoesFirst) {
  struct Entry {
    Item* item;
    std::uintptr_t handle;
    decltype(keyOf(parent)) key;
  };
  const std::uintptr_t parentHandle = parent->handle;
  // The list is copied before any key is read, because reading one may reach the parent and the
  // sibling links could change under the loop.
  std::vector<Item*> children;
  for (Item* c = parent->first; c; c = c->next) children.push_back(c);
  std::vector<Entry> items;
  items.reserve(children.size());
  for (Item* c : children) items.push_back(Entry{c, c->handle, {}});
  for (Entry& e : items) {
    if (!Alive(t, e.item, e.handle)) return false;
    e.key = keyOf(e.item);
  }
  std::vector<Entry> scratch(items.size());
  // Runs of 1, 2, 4 and so on are merged in pairs until one run holds all: 5 items take three
  // passes. An empty list or a single child skips the loop.
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      // Both ends are cut to the list, so the last pair may have a short second run or none. With
      // 5 items and runs of 2, the pair at 4 has mid and hi both at 5 and is simply copied.
      const std::size_t mid = std::min(lo + width, items.size()), hi = std::min(lo + 2 * width, items.size());
      std::size_t a = lo, b = mid, out = lo;
      // The right run gives an item only when it belongs strictly before the left one, so children
      // with equal keys keep their order.
      while (a < mid && b < hi)
        scratch[out++] = firstGoesFirst(items[b].key, items[a].key) ? std::move(items[b++]) : std::move(items[a++]);
      while (a < mid) scratch[out++] = std::move(items[a++]);
      while (b < hi) scratch[out++] = std::move(items[b++]);
    }
    items.swap(scratch);
  }
  // The root is left out of this test, since it has no handle that Lookup could find.
  if (parent != &t.root && !Alive(t, parent, parentHandle)) return false;
  std::size_t now = 0;
  for (Item* c = parent->first; c; c = c->next) ++now;
  // Together with the check that each child still has this parent, the equal count shows that the
  // sorted list names exactly the present children. Only then are links written.
  if (now != items.size()) return false;
  for (const Entry& e : items)
    if (!Alive(t, e.item, e.handle) || e.item->parent != parent) return false;
  Item* prev = nullptr;
  for (const Entry& e : items) {
    e.item->prev = prev;
    e.item->next = nullptr;
    (prev ? prev->next : parent->first) = e.item;
    prev = e.item;
  }
  parent->last = prev;
  if (parent == &t.root || IsOpen(parent)) ShapeChanged(t);
  return true;
}

// ---- painting

struct ItemColours {
  COLORREF text;
  COLORREF back;  // CLR_NONE: the window's background shows
};

// CLR_NONE stands for the system colour, which is looked up at each use, so a changed colour
// scheme shows at the next painting.
COLORREF Background(const Tree& t) { return t.bk == CLR_NONE ? GetSysColor(COLOR_WINDOW) : t.bk; }
COLORREF Foreground(const Tree& t) { return t.text == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : t.text; }
COLORREF LineColour(const Tree& t) { return t.line == CLR_DEFAULT ? GetSysColor(COLOR_GRAYTEXT) : t.line; }

// The colours an item's state gives it.
ItemColours Colours(const Tree& t, UINT cdState, bool drop) {
  // The order is the priority: a drop target looks like a focused selection whatever else is set.
  // A selection without the focus is grey, and hot tracking shows only on an item that is not
  // selected.
  if (drop || ((cdState & CDIS_SELECTED) && t.focus))
    return {GetSysColor(COLOR_HIGHLIGHTTEXT), GetSysColor(COLOR_HIGHLIGHT)};
  if (cdState & CDIS_SELECTED) return {GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNFACE)};
  if (cdState & CDIS_HOT) return {GetSysColor(COLOR_HOTLIGHT), CLR_NONE};
  return {Foreground(t), CLR_NONE};
}

// LineTo leaves out the end point, so callers pass one past the last pixel they want drawn.
void DottedLine(HDC dc, HPEN pen, int x0, int y0, int x1, int y1) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
}

// Lines start on pixels whose x + y is even, so the dots of neighbouring rows and columns line up.
void DrawLinesAndButton(Tree& t, HDC dc, Item* item, const RECT& row, const RowParts& parts, HPEN pen, bool button) {
  const int mid = (row.top + row.bottom) / 2;
  const int columns = Columns(t, item);
  if (Has(t, TVS_HASLINES)) {
    // Each ancestor column carries a line down while that ancestor has a sibling below.
    int col = columns - 2;
    // Walks up and to the left together. With lines at the root an item of level 2 has 3 columns:
    // its own is 2, its parent's 1 and its grandparent's 0. Without them the top level has no
    // column and col runs out first.
    for (Item* a = item->parent; a && a->level >= 0 && col >= 0; a = a->parent, --col) {
      if (!a->next) continue;
      const int x = -t.xScroll + col * t.indent + t.indent / 2;
      // With the row's top at 16 and x at 9 the sum is odd, so the line starts at 17. The pen sets
      // every other pixel, and the dots fall into one pattern from row to row.
      DottedLine(dc, pen, x, row.top + ((row.top + x) & 1), x, row.bottom);
    }
    if (columns > 0) {
      const int x = parts.buttonLeft + t.indent / 2;
      // Only the first top-level item has nothing above it, so its line starts at the middle of
      // the row. The last sibling's line ends at the middle, with one added because the end point
      // is not drawn.
      const bool above = item->prev || item->level > 0;
      const int y0 = above ? row.top : mid;
      const int y1 = item->next ? row.bottom : mid + 1;
      DottedLine(dc, pen, x, y0 + ((y0 + x) & 1), x, y1);
      DottedLine(dc, pen, x + ((x + mid) & 1), mid, parts.stateLeft, mid);
    }
  }
  if (columns > 0 && Has(t, TVS_HASBUTTONS) && button) {
    const int cx = parts.buttonLeft + t.indent / 2;
    // Drawn over the lines, which would otherwise cross the box. The right and bottom edges of a
    // rectangle are exclusive, so 4 to the left and 5 to the right of cx make the 9 pixels.
    RECT box{cx - kButtonBox / 2, mid - kButtonBox / 2, cx + kButtonBox / 2 + 1, mid + kButtonBox / 2 + 1};
    HBRUSH face = CreateSolidBrush(Background(t));
    FillRect(dc, &box, face);
    DeleteObject(face);
    HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    HBRUSH mark = CreateSolidBrush(GetSysColor(COLOR_WINDOWTEXT));
    RECT h{cx - 2, mid, cx + 3, mid + 1};
    FillRect(dc, &h, mark);
    // The horizontal bar alone is a minus; a closed item gets the vertical bar as well, which
    // makes the plus.
    if (!(item->state & TVIS_EXPANDED)) {
      RECT v{cx, mid - 2, cx + 1, mid + 3};
      FillRect(dc, &v, mark);
    }
    DeleteObject(mark);
  }
}

// The structure goes both ways: what the parent writes into its colours and item state is read
// back by PaintRow after the call.
LRESULT CustomDraw(const Tree& t, NMTVCUSTOMDRAW& cd, DWORD stage) {
  cd.nmcd.dwDrawStage = stage;
  return Notify(t, NM_CUSTOMDRAW, &cd.nmcd.hdr);
}

void PaintRow(Tree& t, HDC dc, Item* item, const RECT& row, LRESULT prepaint, HPEN pen) {
  // What may reach the parent comes first, each answer checked: it may delete the item meanwhile.
  const std::uintptr_t handle = item->handle;
  const std::wstring text = TextOf(t, item);
  if (!Alive(t, item, handle)) return;
  const bool button = Has(t, TVS_HASBUTTONS) && Columns(t, item) > 0 && HasButton(t, item);
  if (!Alive(t, item, handle)) return;
  // -1 means that there is no image list, and then no picture is asked for. The picture for
  // selected items is used whether or not the tree has the focus.
  const int image = t.normal ? ImageOf(t, item, (item->state & TVIS_SELECTED) != 0) : -1;
  if (!Alive(t, item, handle)) return;
  RowParts parts = PartsOf(t, item, dc, &text);
  // Kept in unscrolled pixels: a label ending at 180 with the tree scrolled by 50 makes the row
  // 230 wide. The value only grows here; DeleteAll and FontChanged set it back to 0.
  t.widest = std::max(t.widest, parts.labelRight + t.xScroll);
  const bool selected = (item->state & TVIS_SELECTED) != 0;
  UINT cdState = 0;
  // Without the focus the selection is hidden, unless the style asks for it to be shown still.
  if (selected && (t.focus || Has(t, TVS_SHOWSELALWAYS))) cdState |= CDIS_SELECTED;
  if (item == t.caret && t.focus) cdState |= CDIS_FOCUS;
  if (item == t.hot && Has(t, TVS_TRACKSELECT)) cdState |= CDIS_HOT;
  const bool drop = (item->state & TVIS_DROPHILITED) != 0;
  const ItemColours preset = Colours(t, cdState, drop);
  NMTVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = row;
  cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(HandleOf(item));
  cd.nmcd.uItemState = cdState;
  cd.nmcd.lItemlParam = item->param;
  cd.clrText = preset.text;
  // The parent is given a real colour even where the background merely shows through. Further down
  // a colour equal to the background is turned back into CLR_NONE, so nothing is filled for it.
  cd.clrTextBk = preset.back == CLR_NONE ? Background(t) : preset.back;
  cd.iLevel = item->level;
  LRESULT answer = CDRF_DODEFAULT;
  // The parent hears of single items only when it asked for that in its answer to CDDS_PREPAINT.
  if (prepaint & CDRF_NOTIFYITEMDRAW) {
    answer = CustomDraw(t, cd, CDDS_ITEMPREPAINT);
    if (!Alive(t, item, handle)) return;
    if (answer & CDRF_SKIPDEFAULT) return;
  }
  // A parent that changed a colour has it; otherwise the state it left decides.
  const ItemColours now = Colours(t, cd.nmcd.uItemState, drop && (cd.nmcd.uItemState & CDIS_SELECTED || !selected));
  const COLORREF presetBack = preset.back == CLR_NONE ? Background(t) : preset.back;
  // A colour that differs from the one offered is the parent's and wins. If it only cleared
  // CDIS_SELECTED in the item state, both colours come back as offered and those of the plain
  // state are used.
  const COLORREF textColour = cd.clrText != preset.text ? cd.clrText : now.text;
  COLORREF backColour = cd.clrTextBk != presetBack ? cd.clrTextBk : now.back;
  if (backColour == Background(t)) backColour = CLR_NONE;

  DrawLinesAndButton(t, dc, item, row, parts, pen, button);
  const int mid = (row.top + row.bottom) / 2;
  if (t.stateImages && (item->state & TVIS_STATEIMAGEMASK)) {
    const SIZE s = ImageSize(t.stateImages);
    // The index sits in bits 12 to 15, so a state of 0x2000 draws picture 2.
    ImageList_Draw(t.stateImages, static_cast<int>((item->state >> 12) & 0xF), dc, parts.stateLeft,
                   mid - s.cy / 2, ILD_TRANSPARENT);
  }
  if (t.normal) {
    const SIZE s = ImageSize(t.normal);
    if (image >= 0 && image < ImageList_GetImageCount(t.normal)) {
      // The overlay index occupies the same bits in an item's state as in the drawing flags, so it
      // can be passed on without shifting.
      UINT style = ILD_TRANSPARENT | (item->state & TVIS_OVERLAYMASK);
      if (drop || (item->state & TVIS_CUT)) style |= ILD_SELECTED;
      ImageList_Draw(t.normal, image, dc, parts.imageLeft, mid - s.cy / 2, style);
    }
  }
  RECT label{parts.labelLeft, row.top, parts.labelRight, row.bottom};
  if (Has(t, TVS_FULLROWSELECT) && backColour != CLR_NONE) label.right = std::max(label.right, row.right);
  const RECT fill = Has(t, TVS_FULLROWSELECT) && backColour != CLR_NONE ? RECT{row.left, row.top, row.right, row.bottom}
                                                                         : label;
  if (backColour != CLR_NONE) {
    HBRUSH b = CreateSolidBrush(backColour);
    FillRect(dc, &fill, b);
    DeleteObject(b);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, textColour);
  HGDIOBJ oldFont = nullptr;
  // CDRF_NEWFONT says that the parent has selected a font of its own into the DC, and the
  // underlined one must not replace it. The hot font is made at its first use and kept until the
  // font changes.
  if ((cd.nmcd.uItemState & CDIS_HOT) && !(answer & CDRF_NEWFONT)) {
    if (!t.hotFont) {
      LOGFONTW lf{};
      GetObjectW(FontOf(t), sizeof lf, &lf);
      lf.lfUnderline = TRUE;
      t.hotFont = CreateFontIndirectW(&lf);
    }
    oldFont = SelectObject(dc, t.hotFont);
  }
  RECT textRect{parts.labelLeft + kLabelPadding, row.top, parts.labelRight, row.bottom};
  // The label being edited is not drawn, since the edit control stands in its place.
  if (item != t.editItem)
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (oldFont) SelectObject(dc, oldFont);
  if ((cd.nmcd.uItemState & CDIS_FOCUS) && item != t.editItem) {
    RECT focus = Has(t, TVS_FULLROWSELECT) ? row : RECT{parts.labelLeft, row.top, parts.labelRight, row.bottom};
    DrawFocusRect(dc, &focus);
  }
  if (answer & CDRF_NOTIFYPOSTPAINT) CustomDraw(t, cd, CDDS_ITEMPOSTPAINT);
}

// Paints the background and the rows that touch the area; without an area, the whole client. The
// rows can change while it runs, because custom draw and callback items reach the parent.
void Paint(Tree& t, HDC dc, const RECT* area) {
  Layout(t);
  // Cleared before the parent is called, so a change it makes during painting asks for another
  // repaint instead of being taken as covered by this one.
  t.invalidated = false;
  const RECT client = Client(t);
  const RECT bounds = area ? *area : client;
  // WM_ERASEBKGND paints nothing, so this fill is what removes the old picture. It comes before
  // the custom draw notification, so a parent may draw its own background over it.
  HBRUSH back = CreateSolidBrush(Background(t));
  FillRect(dc, &bounds, back);
  DeleteObject(back);
  NMTVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  const LRESULT prepaint = CustomDraw(t, cd, CDDS_PREPAINT);
  if (prepaint & CDRF_SKIPDEFAULT) return;
  Layout(t);  // the parent may have changed the tree from the notification
  HGDIOBJ oldFont = SelectObject(dc, FontOf(t));
  const COLORREF oldText = GetTextColor(dc);
  const int oldMode = GetBkMode(dc);
  LOGBRUSH lb{BS_SOLID, LineColour(t), 0};
  HPEN pen = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
  const int h = std::max(1, t.itemHeight);
  // The first row is rounded down and the last up. With rows of 16, an area from 20 to 50 and the
  // top at 0, first is 1 and last is 65 / 16 = 4, so rows 1, 2 and 3 are drawn.
  const int first = t.top + std::max(0, static_cast<int>(bounds.top) / h);
  const int last = std::min(static_cast<int>(t.rows.size()), t.top + (static_cast<int>(bounds.bottom) + h - 1) / h);
  // Painting may reach the parent, which may change the tree: the rows are read afresh each time.
  for (int r = first; r < last; ++r) {
    Layout(t);
    if (r >= static_cast<int>(t.rows.size())) break;
    Item* item = t.rows[static_cast<std::size_t>(r)];
    const RECT row{0, (r - t.top) * h, client.right, (r - t.top + 1) * h};
    PaintRow(t, dc, item, row, prepaint, pen);
  }
  DeleteObject(pen);
  SetBkMode(dc, oldMode);
  SetTextColor(dc, oldText);
  SelectObject(dc, oldFont);
  if (prepaint & CDRF_NOTIFYPOSTPAINT) CustomDraw(t, cd, CDDS_POSTPAINT);
  // The horizontal range follows the widest row painted so far.
  if (!Has(t, TVS_NOHSCROLL)) UpdateBars(t);
}

// ---- geometry

bool ItemRect(Tree& t, Item* item, bool labelOnly, RECT& out) {
  const int row = RowOf(t, item);
  if (row < 0) return false;
  const RECT client = Client(t);
  // Relative to the view and not clipped to it: with the top at 3 and rows of 16, row 1 starts at
  // -32. A row out of view still gives a rectangle.
  const int y = (row - t.top) * t.itemHeight;
  if (!labelOnly) {
    out = RECT{0, y, client.right, y + t.itemHeight};
    return true;
  }
  const std::uintptr_t handle = item->handle;
  HDC dc = GetDC(t.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(t));
  const RowParts parts = PartsOf(t, item, dc);
  SelectObject(dc, old);
  ReleaseDC(t.hwnd, dc);
  // Measuring a callback label reaches the parent. If the item is gone or the rows have changed, y
  // no longer belongs to it and no rectangle is given.
  if (!Alive(t, item, handle) || t.rowsStale) return false;
  out = RECT{parts.labelLeft, y, parts.labelRight, y + t.itemHeight};
  return true;
}

Item* HitTest(Tree& t, POINT at, UINT& flags) {
  // Finds the row by height and the part by walking its edges from left to right. Points outside
  // the client area give direction flags and no item; above and left may be set together.
  Layout(t);
  const RECT c = Client(t);
  flags = 0;
  if (at.x < 0) flags |= TVHT_TOLEFT;
  else if (at.x >= c.right) flags |= TVHT_TORIGHT;
  if (at.y < 0) flags |= TVHT_ABOVE;
  else if (at.y >= c.bottom) flags |= TVHT_BELOW;
  if (flags) return nullptr;
  // With the top at 5 and rows of 16, a point at y 40 is in row 5 + 2 = 7.
  const int row = t.top + at.y / std::max(1, t.itemHeight);
  if (row >= static_cast<int>(t.rows.size())) {
    flags = TVHT_NOWHERE;
    return nullptr;
  }
  Item* item = t.rows[static_cast<std::size_t>(row)];
  const std::uintptr_t handle = item->handle;
  HDC dc = GetDC(t.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(t));
  const RowParts p = PartsOf(t, item, dc);
  SelectObject(dc, old);
  ReleaseDC(t.hwnd, dc);
  const bool inButtonColumn = at.x < p.stateLeft && Columns(t, item) > 0 && Has(t, TVS_HASBUTTONS) && at.x >= p.buttonLeft;
  // HasButton may ask the parent, so it is called only for a point in the button's column. The
  // whole column counts as the button, not just the small box.
  const bool button = Alive(t, item, handle) && inButtonColumn && HasButton(t, item);
  if (!Alive(t, item, handle)) {  // the parent deleted it while asked
    flags = TVHT_NOWHERE;
    return nullptr;
  }
  // Each test relies on the ones before it having failed. A part that is absent has its left edge
  // equal to the next one's, so it cannot be hit.
  if (at.x < p.stateLeft) {
    flags = button ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  } else if (at.x < p.imageLeft) {
    flags = TVHT_ONITEMSTATEICON;
  } else if (at.x < p.labelLeft) {
    flags = TVHT_ONITEMICON;
  } else if (at.x < p.labelRight) {
    flags = TVHT_ONITEMLABEL;
  } else {
    flags = TVHT_ONITEMRIGHT;
  }
  return item;
}

// ---- the label edit

LRESULT EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);

Tree* TreeOfEdit(HWND edit) {
  HWND parent = GetParent(edit);
  Tree* t = parent ? StateOf(parent) : nullptr;
  // Null for an edit that is no longer the tree's current one. EndEdit clears t.edit before
  // destroying the window, so the messages of its destruction find no tree here and cannot end it
  // again.
  return t && t->edit == edit ? t : nullptr;
}

void EndEdit(Tree& t, bool cancel) {
  if (!t.edit || t.editEnding) return;
  if (t.editBeginning) {  // asked during TVN_BEGINLABELEDITW: the edit closes once that returns
    t.editCancelled = true;
    return;
  }
  t.editEnding = true;
  HWND edit = t.edit;
  Item* item = t.editItem;
  // One character is added for the terminator that GetWindowTextW writes, and the string is then
  // cut to the length it really copied.
  std::wstring typed(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  typed.resize(static_cast<std::size_t>(GetWindowTextW(edit, typed.data(), static_cast<int>(typed.size()))));
  NMTVDISPINFOW nm{};
  nm.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM;
  nm.item.hItem = HandleOf(item);
  nm.item.lParam = item ? item->param : 0;
  // A null text is how the parent learns that the edit was cancelled.
  nm.item.pszText = cancel ? nullptr : typed.data();
  nm.item.cchTextMax = static_cast<int>(typed.size()) + 1;
  const std::uintptr_t handle = item ? item->handle : 0;
  const LRESULT keep = Notify(t, TVN_ENDLABELEDITW, &nm.hdr);
  // The new label is kept only if the parent answered non-zero and the item survived the call. A
  // callback item stores no text; its parent has to remember the new one.
  if (!cancel && keep && item && Alive(t, item, handle) && !item->textCallback) {
    item->text = typed;
    item->width = -1;
  }
  const bool hadFocus = GetFocus() == edit;
  // The fields are cleared before the window goes, because destroying a focused edit sends it
  // WM_KILLFOCUS. The focus was noted above for the same reason, as it cannot be asked for
  // afterwards.
  t.edit = nullptr;
  t.editItem = nullptr;
  t.editEnding = false;
  DestroyWindow(edit);
  if (hadFocus) SetFocus(t.hwnd);
  Repaint(t);
}

HWND BeginEdit(Tree& t, Item* item) {
  if (!item) return nullptr;
  if (t.edit) EndEdit(t, false);
  // Still set when EndEdit could not close it, that is when this call comes from inside an edit's
  // own begin or end notification. No second edit is opened then.
  if (t.edit) return nullptr;
  KillTimer(t.hwnd, kEditTimer);
  t.editArmed = nullptr;
  if (!ShowRow(t, item)) return nullptr;
  // Pending painting is done first: it may bring a scroll bar and move the top row, and the edit
  // is placed by the label's rectangle read after it.
  UpdateWindow(t.hwnd);
  RECT label{};
  ItemRect(t, item, true, label);
  const std::wstring text = TextOf(t, item);
  const RECT c = Client(t);
  // Leaves 24 pixels for typing, at least 48 in all, and is cut at the right border. A label 60
  // wide asks for 84; at x 200 in a client 250 wide it gets 51.
  const int width = std::max<int>(label.right - label.left + 24, 48);
  HWND edit = CreateWindowExW(0, WC_EDITW, text.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, label.left - 1,
                              label.top, std::min<int>(width, std::max<LONG>(48, c.right - label.left + 1)),
                              label.bottom - label.top, t.hwnd, nullptr, nullptr, nullptr);
  if (!edit) return nullptr;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(t)), FALSE);
  // Subclassed right after creation, so that Enter, Escape and the loss of focus come to EditProc
  // while the rest goes on to the edit's own procedure.
  t.editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
  t.edit = edit;
  t.editItem = item;
  t.editBeginning = true;
  t.editCancelled = false;
  NMTVDISPINFOW nm{};
  nm.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  nm.item.hItem = HandleOf(item);
  nm.item.state = item->state;
  nm.item.lParam = item->param;
  std::wstring copy = text;
  nm.item.pszText = copy.data();
  nm.item.cchTextMax = static_cast<int>(copy.size()) + 1;
  const std::uintptr_t handle = item->handle;
  const LRESULT refused = Notify(t, TVN_BEGINLABELEDITW, &nm.hdr);
  t.editBeginning = false;
  // Besides refusing, the parent may have ended the edit or deleted the item from the handler. The
  // window was created hidden, so in these cases it goes without having been shown.
  if (refused || t.editCancelled || t.edit != edit || !Alive(t, item, handle)) {
    if (t.edit == edit) {
      t.edit = nullptr;
      t.editItem = nullptr;
    }
    if (IsWindow(edit)) DestroyWindow(edit);
    return nullptr;
  }
  ShowWindow(edit, SW_SHOW);
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  Repaint(t);
  return edit;
}

LRESULT EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  Tree* t = TreeOfEdit(edit);
  HWND tree = GetParent(edit);
  // Looked up apart from TreeOfEdit, because an edit that is being destroyed is no longer the
  // tree's current one but must still pass its last messages to its own procedure.
  Tree* owner = tree ? StateOf(tree) : nullptr;
  WNDPROC base = owner ? owner->editProc : nullptr;
  if (!base) return DefWindowProcW(edit, message, wParam, lParam);
  if (t) {
    switch (message) {
      case WM_GETDLGCODE:
        // In a dialog Enter and Escape would otherwise press the default or the cancel button;
        // this answer has them delivered to the edit.
        return DLGC_WANTALLKEYS | CallWindowProcW(base, edit, message, wParam, lParam);
      case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
          // Escape cancels and Enter keeps the text. The edit window may be destroyed when this
          // returns, so the message must not be passed on to it.
          EndEdit(*t, wParam == VK_ESCAPE);
          return 0;
        }
        break;
      case WM_CHAR:
        if (wParam == L'\r' || wParam == 0x1B) return 0;
        break;
      case WM_KILLFOCUS: {
        // The edit handles the loss of focus first, since EndEdit destroys it. Clicking elsewhere
        // thus keeps the typed text; only Escape and the cancelling callers drop it.
        const LRESULT r = CallWindowProcW(base, edit, message, wParam, lParam);
        if (!t->editBeginning) EndEdit(*t, false);
        return r;
      }
      default:
        break;
    }
  }
  return CallWindowProcW(base, edit, message, wParam, lParam);
}

// ---- check boxes

HIMAGELIST MakeCheckImages() {
  constexpr int kSize = 16;
  // Three pictures side by side: 0 stays empty, 1 is the open box and 2 the ticked one, matching
  // the indices that ToggleCheck switches between.
  HIMAGELIST list = ImageList_Create(kSize, kSize, ILC_COLOR32 | ILC_MASK, 3, 0);
  if (!list) return nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP strip = CreateCompatibleBitmap(screen, kSize * 3, kSize);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, strip);
  // Pixels left in this colour become transparent when the strip is added, so only the boxes cover
  // the row.
  const COLORREF key = RGB(255, 0, 255);
  HBRUSH keyBrush = CreateSolidBrush(key);
  RECT all{0, 0, kSize * 3, kSize};
  FillRect(dc, &all, keyBrush);
  DeleteObject(keyBrush);
  for (int i = 1; i <= 2; ++i) {
    RECT box{i * kSize + 2, 2, i * kSize + 15, 15};
    // The box starts as 13 by 13 pixels. BF_ADJUST shrinks it to the inside of the two-pixel edge,
    // so the fill and the tick after it use the 9 by 9 that remain.
    DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    HBRUSH white = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(dc, &box, white);
    DeleteObject(white);
    if (i == 2) {
      HBRUSH ink = CreateSolidBrush(GetSysColor(COLOR_WINDOWTEXT));
      const int x0 = box.left + 1, y0 = box.top + 3;
      for (int k = 0; k < 7; ++k) {
        // The tick is seven short bars side by side: their tops lie 1, 2, 3, 4, 3, 2 and 1 below
        // y0, down to the fourth and up again.
        const int y = k < 3 ? y0 + k + 1 : y0 + 5 - (k - 2);
        RECT dot{x0 + k, y, x0 + k + 1, y + 3};
        FillRect(dc, &dot, ink);
      }
      DeleteObject(ink);
    }
  }
  // The strip must leave the DC before the image list can read it, as a bitmap can be selected
  // into one DC only. The list copies the pixels, so the strip is deleted after that.
  SelectObject(dc, old);
  DeleteDC(dc);
  ImageList_AddMasked(list, strip, key);
  DeleteObject(strip);
  return list;
}

void ToggleCheck(Tree& t, Item* item) {
  const UINT image = (item->state >> 12) & 0xF;
  // Picture 2 becomes 1 and anything else becomes 2, so an item that had no state picture yet is
  // ticked by the first toggle. The parent hears of it through SetState.
  SetState(t, item, TVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2));
}

// ---- the info tip

void UpdateTip(Tree& t) {
  if (!t.tip) return;
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = t.hwnd;
  ti.uId = kTipTool;
  // With no item under the pointer the rectangle stays empty, so the tip has no place to appear.
  // Otherwise the tool is moved to the label, after any tip still showing has been taken down.
  if (t.hot) ItemRect(t, t.hot, true, ti.rect);
  SendMessageW(t.tip, TTM_POP, 0, 0);
  SendMessageW(t.tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
}

void EnsureTip(Tree& t) {
  // Does nothing once a tip exists, so it can be called freely: at creation, on a style change and
  // on each mouse move.
  if (t.tip || !Has(t, TVS_INFOTIP) || Has(t, TVS_NOTOOLTIPS)) return;
  t.tip = CreateWindowExW(0, TOOLTIPS_CLASSW, L"", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, t.hwnd, nullptr,
                          nullptr, nullptr);
  if (!t.tip) return;
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // The tip subclasses the tree to watch its mouse messages, and lets the mouse through where it
  // covers the label.
  ti.uFlags = TTF_SUBCLASS | TTF_TRANSPARENT;
  ti.hwnd = t.hwnd;
  ti.uId = kTipTool;
  // The text is not stored in the tool. The tip asks for it with TTN_GETDISPINFOW when it is about
  // to show, and TreeProc sends that to TipText.
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(t.tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  UpdateTip(t);
}

LRESULT TipText(Tree& t, NMTTDISPINFOW* info) {
  if (!t.hot) return 0;
  // The buffer starts out with the label's text, so a parent that does not answer TVN_GETINFOTIPW
  // leaves the label as the tip.
  std::vector<wchar_t> buffer(INFOTIPSIZE, L'\0');
  const std::wstring text = TextOf(t, t.hot);
  // Asking for the text may have deleted the item, and DeleteSubtree clears t.hot in that case.
  if (!t.hot) return 0;
  std::copy_n(text.data(), std::min<std::size_t>(text.size(), INFOTIPSIZE - 1), buffer.data());
  NMTVGETINFOTIPW nm{};
  nm.pszText = buffer.data();
  nm.cchTextMax = INFOTIPSIZE;
  nm.hItem = HandleOf(t.hot);
  nm.lParam = t.hot->param;
  Notify(t, TVN_GETINFOTIPW, &nm.hdr);
  buffer.back() = 0;
  t.tipText = buffer.data();
  info->lpszText = t.tipText.data();
  return 0;
}

// ---- input

void SetHot(Tree& t, Item* item) {
  if (item == t.hot) return;
  t.hot = item;
  // The hot item looks different only with TVS_TRACKSELECT; without it just the tip's rectangle
  // has to follow.
  if (Has(t, TVS_TRACKSELECT)) Repaint(t);
  UpdateTip(t);
}

void MouseMove(Tree& t, POINT at, WPARAM keys) {
  // Tracking ends with the one WM_MOUSELEAVE it delivers, which clears the flag, so the next move
  // into the tree has to ask for it again.
  if (!t.mouseTracked) {
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, t.hwnd, 0};
    t.mouseTracked = TrackMouseEvent(&tme) != FALSE;
  }
  EnsureTip(t);
  UINT flags = 0;
  Item* item = HitTest(t, at, flags);
  SetHot(t, (flags & TVHT_ONITEM) ? item : nullptr);
  if (t.pressing && (keys & MK_LBUTTON) && t.pressItem) {
    const int dx = std::abs(static_cast<int>(at.x - t.pressAt.x)), dy = std::abs(static_cast<int>(at.y - t.pressAt.y));
    // Either direction is enough, but it must exceed the system's drag distance, so a slightly
    // shaky click stays a click. The parent is given the place of the press, not the present one.
    if (dx > GetSystemMetrics(SM_CXDRAG) || dy > GetSystemMetrics(SM_CYDRAG)) {
      Item* dragged = t.pressItem;
      // Cleared at once, so that one press starts one drag and the button's release sends no
      // NM_CLICK. The item was copied first, because releasing the capture brings
      // WM_CAPTURECHANGED, which clears pressItem too.
      t.pressing = false;
      t.pressItem = nullptr;
      KillTimer(t.hwnd, kEditTimer);
      t.editArmed = nullptr;
      if (GetCapture() == t.hwnd) ReleaseCapture();
      if (!Has(t, TVS_DISABLEDRAGDROP)) NotifyTree(t, TVN_BEGINDRAGW, 0, nullptr, dragged, t.pressAt);
    }
  }
}

void ButtonDown(Tree& t, POINT at) {
  // Read before the focus is taken: a click that only brings the focus to the tree must not go on
  // to open the label edit.
  const bool hadFocus = GetFocus() == t.hwnd;
  if (!hadFocus) SetFocus(t.hwnd);
  if (t.edit) return;
  KillTimer(t.hwnd, kEditTimer);
  t.editArmed = nullptr;
  // Every press inside the tree ends in NM_CLICK, on an item or not, selected or vetoed.
  t.pressing = true;
  t.pressItem = nullptr;
  t.pressAt = at;
  // With the capture the release reaches the tree even outside its window, so the press is closed
  // off.
  SetCapture(t.hwnd);
  UINT flags = 0;
  Item* item = HitTest(t, at, flags);
  if (!item) return;
  const std::uintptr_t handle = item->handle;
  if (flags & TVHT_ONITEMBUTTON) {
    // The button opens or closes the branch and leaves the selection alone, unless the closing
    // branch holds it.
    Expand(t, item, TVE_TOGGLE, TVC_BYMOUSE);
    return;
  }
  // Normally only pictures and label take a click. With full-row selection the indent and the
  // space right of the label count as well.
  const bool onRow = (flags & TVHT_ONITEM) || (Has(t, TVS_FULLROWSELECT) && (flags & (TVHT_ONITEMINDENT |
                                                                                       TVHT_ONITEMRIGHT)));
  if (!onRow) return;
  if ((flags & TVHT_ONITEMSTATEICON) && Has(t, TVS_CHECKBOXES)) {
    // The click goes on to select the item after its box has been toggled.
    ToggleCheck(t, item);
    if (!Alive(t, item, handle)) return;
  }
  // Must be read before SelectCaret, after which the item is the caret in any case.
  const bool wasCaret = item == t.caret;
  if (!SelectCaret(t, item, TVC_BYMOUSE)) return;
  if (!Alive(t, item, handle)) return;
  t.pressItem = item;
  if (wasCaret && hadFocus && (flags & TVHT_ONITEMLABEL) && Has(t, TVS_EDITLABELS)) {
    t.editArmed = item;
    // The edit waits for the double-click time, so that a second press can turn the click into a
    // double click; WM_LBUTTONDBLCLK then stops the timer.
    SetTimer(t.hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
  }
}

void ButtonUp(Tree& t) {
  // False when a drag has begun or the capture was lost since the press, and then no click is
  // reported. The capture is given up before the parent hears of the click.
  const bool pressed = t.pressing;
  t.pressing = false;
  t.pressItem = nullptr;
  if (GetCapture() == t.hwnd) ReleaseCapture();
  if (pressed) NotifyPlain(t, NM_CLICK);
}

Item* NextOpen(Tree& t, Item* item, int step) {
  const int row = RowOf(t, item);
  if (row < 0) return nullptr;
  const int n = static_cast<int>(t.rows.size());
  // Stops at the ends of the list: a step of -5 from row 2 gives row 0, and a step down from the
  // last row gives that row again, which SelectCaret takes as no change.
  return t.rows[static_cast<std::size_t>(std::clamp(row + step, 0, n - 1))];
}

void Key(Tree& t, WPARAM vk) {
  Layout(t);
  if (t.rows.empty()) return;
  Item* at = t.caret ? t.caret : nullptr;
  Item* to = nullptr;
  // One row less than the page, so that a row of the old view stays in sight: a page of 10 moves
  // by 9.
  const int page = std::max(1, PageRows(t) - 1);
  switch (vk) {
    case VK_UP: to = at ? NextOpen(t, at, -1) : t.rows.front(); break;
    case VK_DOWN: to = at ? NextOpen(t, at, 1) : t.rows.front(); break;
    case VK_PRIOR: to = at ? NextOpen(t, at, -page) : t.rows.front(); break;
    case VK_NEXT: to = at ? NextOpen(t, at, page) : t.rows.front(); break;
    case VK_HOME: to = t.rows.front(); break;
    case VK_END: to = t.rows.back(); break;
    case VK_LEFT:
      if (!at) return;
      // Left closes an open item first and moves to the parent only on the next press. Right below
      // does the reverse, opening first and then moving to the first child.
      if (at->state & TVIS_EXPANDED) Expand(t, at, TVE_COLLAPSE, TVC_BYKEYBOARD);
      else if (at->parent && at->parent->level >= 0) to = at->parent;
      break;
    case VK_RIGHT:
      if (!at) return;
      if (!(at->state & TVIS_EXPANDED)) Expand(t, at, TVE_EXPAND, TVC_BYKEYBOARD);
      else if (at->first) to = at->first;
      break;
    case VK_ADD:
      if (at) Expand(t, at, TVE_EXPAND, TVC_BYKEYBOARD);
      break;
    case VK_SUBTRACT:
      if (at) Expand(t, at, TVE_COLLAPSE, TVC_BYKEYBOARD);
      break;
    case VK_SPACE:
      if (at && Has(t, TVS_CHECKBOXES)) ToggleCheck(t, at);
      break;
    case VK_F2_KEY:
      if (at && Has(t, TVS_EDITLABELS)) BeginEdit(t, at);
      break;
    default:
      break;
  }
  // Keys that open, close, tick or edit leave this null, so only the moving keys change the
  // selection here.
  if (to) SelectCaret(t, to, TVC_BYKEYBOARD);
}

// Typed characters pick the next open row whose label starts with them.
void Search(Tree& t, wchar_t ch) {
  // Control characters such as Enter, Tab, Escape and Backspace come as WM_CHAR too and are not
  // part of a label's text.
  if (ch < L' ') return;
  const DWORD now = static_cast<DWORD>(GetMessageTime());
  // More than a second without typing starts a new text. The unsigned difference stays right when
  // the tick count wraps.
  if (now - t.searchTime > 1000) t.searchText.clear();
  t.searchTime = now;
  t.searchText += ch;
  Layout(t);
  const int n = static_cast<int>(t.rows.size());
  if (n == 0) return;
  const int from = std::max(0, RowOf(t, t.caret));
  // The first letter looks beyond the caret, so typing it again after a pause moves on to the next
  // match. Further letters test the caret's row as well, so it stays while it still fits.
  const int start = t.searchText.size() == 1 ? from + 1 : from;
  for (int k = 0; k < n; ++k) {
    // The remainder wraps the search from the last row to the first, and n steps test each row
    // once.
    Item* item = t.rows[static_cast<std::size_t>((start + k) % n)];
    const std::wstring text = TextOf(t, item);
    if (t.rowsStale) return;  // the parent changed the tree while asked
    if (text.size() >= t.searchText.size() &&
        CompareText(text.substr(0, t.searchText.size()), t.searchText) == 0) {
      SelectCaret(t, item, TVC_BYKEYBOARD);
      return;
    }
  }
}

void Scroll(Tree& t, int bar, UINT code) {
  const bool vertical = bar == SB_VERT;
  const int page = vertical ? PageRows(t) : std::max<int>(1, Client(t).right);
  // Vertical positions count rows, horizontal ones pixels; a sideways line step is one indent.
  const int line = vertical ? 1 : std::max(1, t.indent);
  const int now = vertical ? t.top : t.xScroll;
  int to = now;
  switch (code) {
    case SB_LINEUP: to = now - line; break;
    case SB_LINEDOWN: to = now + line; break;
    case SB_PAGEUP: to = now - page; break;
    case SB_PAGEDOWN: to = now + page; break;
    case SB_TOP: to = 0; break;
    // Any number beyond the end will do, as SetTop and SetXScroll clamp it.
    case SB_BOTTOM: to = 0x7FFFFFFF; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      // The thumb's place is read from the bar, because the scroll message itself carries only 16
      // bits of it, too few for a long list.
      GetScrollInfo(t.hwnd, bar, &si);
      to = si.nTrackPos;
      break;
    }
    default: return;
  }
  if (vertical) SetTop(t, to);
  else SetXScroll(t, to);
}

Item* NextItem(Tree& t, WPARAM code, Item* item) {
  switch (code) {
    case TVGN_ROOT: return t.root.first;
    case TVGN_CARET: return t.caret;
    case TVGN_DROPHILITE: return t.drop;
    case TVGN_FIRSTVISIBLE: return RowItem(t, t.top);
    // The last open row of the whole tree, which need not be in view, while TVGN_FIRSTVISIBLE
    // above is the first row of the window.
    case TVGN_LASTVISIBLE: Layout(t); return t.rows.empty() ? nullptr : t.rows.back();
    default: break;
  }
  if (!item) return code == TVGN_CHILD ? t.root.first : nullptr;
  switch (code) {
    case TVGN_NEXT: return item->next;
    case TVGN_PREVIOUS: return item->prev;
    // The root is not shown to the outside: a top-level item has no parent.
    case TVGN_PARENT: return item->parent && item->parent->level >= 0 ? item->parent : nullptr;
    case TVGN_CHILD: return item->first;
    case TVGN_NEXTVISIBLE: {
      const int row = RowOf(t, item);
      // Visible here means inside open branches: the next row is given even when it lies below the
      // window.
      return row < 0 ? nullptr : RowItem(t, row + 1);
    }
    case TVGN_PREVIOUSVISIBLE: {
      const int row = RowOf(t, item);
      return row <= 0 ? nullptr : RowItem(t, row - 1);
    }
    default: return nullptr;
  }
}

void FontChanged(Tree& t) {
  // Called for new fonts, picture lists and styles alike. The underlined font was derived from the
  // old one, and the widths measured with it are forgotten, in closed branches too, since those
  // may open later.
  if (t.hotFont) DeleteObject(t.hotFont);
  t.hotFont = nullptr;
  MeasureHeight(t);
  std::vector<Item*> stack;
  for (Item* c = t.root.first; c; c = c->next) stack.push_back(c);
  while (!stack.empty()) {
    Item* i = stack.back();
    stack.pop_back();
    i->width = -1;
    for (Item* c = i->first; c; c = c->next) stack.push_back(c);
  }
  t.widest = 0;
  ShapeChanged(t);
}

void PrintTree(Tree& t, HDC dc, LPARAM flags) {
  if (flags & PRF_CLIENT) Paint(t, dc, nullptr);
  if ((flags & PRF_CHILDREN) && t.edit && IsWindowVisible(t.edit)) {
    RECT r{};
    GetWindowRect(t.edit, &r);
    POINT p{r.left, r.top};
    ScreenToClient(t.hwnd, &p);
    const int saved = SaveDC(dc);
    // Moves the origin to the edit's corner and clips to its size, so that the edit prints itself
    // as if at 0, 0 and still lands in its place. RestoreDC undoes both.
    OffsetViewportOrgEx(dc, p.x, p.y, nullptr);
    IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
    SendMessageW(t.edit, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    RestoreDC(dc, saved);
  }
}

// Every message of the window comes here. Until WM_NCCREATE has made the state, and after
// WM_NCDESTROY has removed it, messages go straight to the default handling.
LRESULT TreeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Tree* state = StateOf(hwnd);
  if (!state) {
    if (message == WM_NCCREATE) {
      auto* t = new Tree;
      t->hwnd = hwnd;
      SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(t));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  Tree& t = *state;
  switch (message) {
    case WM_CREATE:
      MeasureHeight(t);
      if (Has(t, TVS_CHECKBOXES)) {
        t.ownChecks = MakeCheckImages();
        t.stateImages = t.ownChecks;
        // Measured a second time because the boxes may raise the rows: pictures 16 high need rows
        // of at least 17.
        MeasureHeight(t);
      }
      EnsureTip(t);
      ShapeChanged(t);
      return 0;
    case WM_DESTROY:
      if (t.edit) EndEdit(t, true);
      // Done while the window still exists, so the parent can release what it attached to the
      // items on TVN_DELETEITEMW.
      DeleteAll(t);
      if (t.tip) DestroyWindow(t.tip);
      t.tip = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_NCDESTROY:
      // The slot is emptied before the state is deleted, so a message that still arrives finds
      // null and not freed memory.
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      if (t.hotFont) DeleteObject(t.hotFont);
      if (t.ownChecks) ImageList_Destroy(t.ownChecks);
      for (Slot& s : t.slots) delete s.item;  // none are left after WM_DESTROY; a failed creation may leave some
      delete state;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETFONT:
      t.font = reinterpret_cast<HFONT>(wParam);
      FontChanged(t);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(t.font);
    case WM_SIZE:
      ShapeChanged(t);
      // During a layout this message comes from a scroll bar changing the client area; the rows
      // stay marked stale and the next reader lays them out.
      if (!t.laying) Layout(t);
      return 0;
    case WM_STYLECHANGED:
      EnsureTip(t);
      FontChanged(t);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        Paint(t, dc, &ps.rcPaint);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(t, reinterpret_cast<HDC>(wParam), nullptr);
      return 0;
    case WM_PRINT:
      PrintTree(t, reinterpret_cast<HDC>(wParam), lParam);
      return 0;
    case WM_SETFOCUS:
      t.focus = true;
      Repaint(t);
      NotifyPlain(t, NM_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      t.focus = false;
      Repaint(t);
      NotifyPlain(t, NM_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      // Has a dialog leave the arrow keys and typed characters to the tree instead of moving the
      // focus or looking for mnemonics.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      Key(t, wParam);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR:
      Search(t, static_cast<wchar_t>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      ButtonDown(t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONDBLCLK: {
      // The second press of a double click comes as this message in place of WM_LBUTTONDOWN, so
      // focus, button and selection are seen to here again. The timer is stopped because the first
      // press may have armed the label edit.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      KillTimer(hwnd, kEditTimer);
      t.editArmed = nullptr;
      UINT flags = 0;
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Item* item = HitTest(t, at, flags);
      if (item && (flags & TVHT_ONITEMBUTTON)) {
        Expand(t, item, TVE_TOGGLE, TVC_BYMOUSE);
        return 0;
      }
      // The second press selects as the first did.
      const std::uintptr_t handle = item ? item->handle : 0;
      if (item && (flags & TVHT_ONITEM) && !SelectCaret(t, item, TVC_BYMOUSE)) return 0;
      if (!Alive(t, item, handle)) item = nullptr;
      // A non-zero answer means that the parent has dealt with the double click, and the branch is
      // not toggled.
      if (NotifyPlain(t, NM_DBLCLK) != 0) return 0;
      if (item && Alive(t, item, handle) &&
          ((flags & TVHT_ONITEM) || Has(t, TVS_FULLROWSELECT)))
        Expand(t, item, TVE_TOGGLE, TVC_BYMOUSE);
      return 0;
    }
    case WM_LBUTTONUP:
      ButtonUp(t);
      return 0;
    case WM_CAPTURECHANGED:
      t.pressing = false;
      t.pressItem = nullptr;
      return 0;
    case WM_RBUTTONDOWN:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_RBUTTONUP: {
      // A non-zero answer ends it here; otherwise the tree sends itself WM_CONTEXTMENU, which
      // wants screen coordinates.
      if (NotifyPlain(t, NM_RCLICK) != 0) return 0;
      POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(hwnd, &screen);
      SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(screen.x, screen.y));
      return 0;
    }
    case WM_MOUSEMOVE:
      MouseMove(t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, wParam);
      return 0;
    case WM_MOUSELEAVE:
      t.mouseTracked = false;
      SetHot(t, nullptr);
      return 0;
    case WM_MOUSEWHEEL:
      // One notch is a delta of 120 and moves three rows: 240 goes 6 rows up, -120 goes 3 down.
      // SetTop keeps the result in range.
      SetTop(t, t.top - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * kWheelLines);
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      Scroll(t, message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kEditTimer) {
        KillTimer(hwnd, kEditTimer);
        Item* armed = t.editArmed;
        t.editArmed = nullptr;
        // The selection may have moved while the timer ran; the edit opens only if the clicked
        // item is still the caret.
        if (armed && armed == t.caret) BeginEdit(t, armed);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      // Only the tip's question for its text is answered; other notifications from child windows
      // get 0.
      if (header && t.tip && header->hwndFrom == t.tip && header->code == TTN_GETDISPINFOW)
        return TipText(t, reinterpret_cast<NMTTDISPINFOW*>(lParam));
      return 0;
    }

    case TVM_INSERTITEMW:
      return reinterpret_cast<LRESULT>(HandleOf(Insert(t, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam))));
    case TVM_DELETEITEM: {
      const auto h = reinterpret_cast<HTREEITEM>(lParam);
      if (!h || h == TVI_ROOT) {
        DeleteAll(t);
        return TRUE;
      }
      Item* item = Lookup(t, h);
      if (!item || item->dying) return FALSE;
      Delete(t, item);
      return TRUE;
    }
    case TVM_GETITEMW:
      return GetItem(t, reinterpret_cast<TVITEMW*>(lParam));
    case TVM_SETITEMW:
      return SetItem(t, reinterpret_cast<const TVITEMW*>(lParam));
    case TVM_GETITEMSTATE: {
      Item* item = Lookup(t, reinterpret_cast<HTREEITEM>(wParam));
      return item ? static_cast<LRESULT>(item->state & static_cast<UINT>(lParam)) : 0;
    }
    case TVM_EXPAND: {
      Item* item = Lookup(t, reinterpret_cast<HTREEITEM>(lParam));
      return item && !item->dying && Expand(t, item, static_cast<UINT>(wParam), TVC_UNKNOWN) ? TRUE : FALSE;
    }
    case TVM_GETNEXTITEM: {
      const auto h = reinterpret_cast<HTREEITEM>(lParam);
      Item* item = h ? Lookup(t, h) : nullptr;
      // A handle that names nothing is an error, while no handle at all is allowed: TVGN_CHILD
      // then gives the first top-level item, and some codes need no item.
      if (h && !item) return 0;
      return reinterpret_cast<LRESULT>(HandleOf(NextItem(t, wParam, item)));
    }
    case TVM_SELECTITEM: {
      const auto h = reinterpret_cast<HTREEITEM>(lParam);
      Item* item = h ? Lookup(t, h) : nullptr;
      if (h && (!item || item->dying)) return FALSE;
      switch (wParam) {
        case TVGN_CARET: return SelectCaret(t, item, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVGN_DROPHILITE: SetDrop(t, item); return TRUE;
        case TVGN_FIRSTVISIBLE: {
          if (!item || !ShowRow(t, item)) return FALSE;
          // ShowRow may have stopped with the row at the bottom of the view; this raises it to the
          // top, or as near as the last full page allows.
          SetTop(t, RowOf(t, item));
          return TRUE;
        }
        default: return FALSE;
      }
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(t.count);
    case TVM_GETVISIBLECOUNT:
      return PageRows(t);
    case TVM_GETINDENT:
      return t.indent;
    case TVM_SETINDENT:
      // At least 13 pixels, so the 9-pixel box keeps some room on both sides within its column.
      t.indent = std::max(static_cast<int>(wParam), kButtonBox + 4);
      ShapeChanged(t);
      return 0;
    case TVM_GETITEMHEIGHT:
      return t.itemHeight;
    case TVM_SETITEMHEIGHT: {
      const int old = t.itemHeight;
      // A positive height is fixed; 0 or a negative one gives the choice back to MeasureHeight,
      // which does nothing while heightSet is true.
      t.heightSet = static_cast<int>(wParam) > 0;
      if (t.heightSet) t.itemHeight = static_cast<int>(wParam);
      MeasureHeight(t);
      ShapeChanged(t);
      return old;
    }
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? t.stateImages : wParam == TVSIL_NORMAL ? t.normal
                                                                                                      : nullptr);
    case TVM_SETIMAGELIST: {
      if (wParam != TVSIL_NORMAL && wParam != TVSIL_STATE) return 0;
      HIMAGELIST& slot = wParam == TVSIL_STATE ? t.stateImages : t.normal;
      HIMAGELIST old = slot;
      slot = reinterpret_cast<HIMAGELIST>(lParam);
      FontChanged(t);  // the row height and every label's place follow the pictures
      // The replaced list goes back to the caller. The tree destroys neither list here; one it
      // made for check boxes stays in ownChecks until the window goes.
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return FALSE;
      HTREEITEM h;
      // The caller passes the item's handle in the first bytes of the rectangle that receives the
      // answer. It is copied out bytewise before ItemRect writes over it.
      std::memcpy(&h, r, sizeof h);
      Item* item = Lookup(t, h);
      if (!item) return FALSE;
      return ItemRect(t, item, wParam != 0, *r) ? TRUE : FALSE;
    }
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
      if (!info) return 0;
      info->hItem = HandleOf(HitTest(t, info->pt, info->flags));
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      Item* item = Lookup(t, reinterpret_cast<HTREEITEM>(lParam));
      if (!item || item->dying) return FALSE;
      const std::uintptr_t handle = item->handle;
      std::vector<Item*> closed;
      for (Item* p = item->parent; p && p->level >= 0; p = p->parent)
        if (!(p->state & TVIS_EXPANDED)) closed.push_back(p);
      // Opens from the outermost branch inwards. The item alone is checked, because its ancestors
      // exist as long as it does. If the parent vetoes one, the item stays hidden and ShowRow
      // answers false.
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        Expand(t, *it, TVE_EXPAND, TVC_UNKNOWN);
        if (!Alive(t, item, handle)) return FALSE;
      }
      return ShowRow(t, item) ? TRUE : FALSE;
    }
    case TVM_SORTCHILDRENCB: {
      const auto* sort = reinterpret_cast<const TVSORTCB*>(lParam);
      if (!sort || !sort->lpfnCompare) return FALSE;
      Item* parent = !sort->hParent || sort->hParent == TVI_ROOT ? &t.root : Lookup(t, sort->hParent);
      if (!parent) return FALSE;
      const PFNTVCOMPARE compare = sort->lpfnCompare;
      const LPARAM data = sort->lParam;
      // The application compares the items' lParam values, and a negative answer puts the first
      // one first. The values are read before the sort starts, so the comparison works on copies.
      return SortChildren(
                 t, parent, [](Item* i) { return i->param; },
                 [&](LPARAM a, LPARAM b) { return compare(a, b, data) < 0; })
                 ? TRUE
                 : FALSE;
    }
    case TVM_SORTCHILDREN: {
      const auto h = reinterpret_cast<HTREEITEM>(lParam);
      Item* parent = !h || h == TVI_ROOT ? &t.root : Lookup(t, h);
      if (!parent) return FALSE;
      // Each text is fetched once before sorting, so a callback item costs one question to the
      // parent and not one for each comparison.
      return SortChildren(
                 t, parent, [&](Item* i) { return TextOf(t, i); },
                 [](const std::wstring& a, const std::wstring& b) { return CompareText(a, b) < 0; })
                 ? TRUE
                 : FALSE;
    }
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR:
    case TVM_SETLINECOLOR: {
      // The reference picks the field, so that all three messages share the storing and the return
      // of the old colour.
      COLORREF& c = message == TVM_SETBKCOLOR ? t.bk : message == TVM_SETTEXTCOLOR ? t.text : t.line;
      const COLORREF old = c;
      c = static_cast<COLORREF>(lParam);
      if (message == TVM_SETLINECOLOR && c == CLR_NONE) c = CLR_DEFAULT;
      Repaint(t);
      // The detour through a signed 32-bit value makes CLR_NONE and CLR_DEFAULT come back as
      // negative numbers, as the sign is extended to the wider result.
      return static_cast<LRESULT>(static_cast<std::int32_t>(old));
    }
    case TVM_GETBKCOLOR:
      return static_cast<LRESULT>(static_cast<std::int32_t>(t.bk));
    case TVM_GETTEXTCOLOR:
      return static_cast<LRESULT>(static_cast<std::int32_t>(t.text));
    case TVM_GETLINECOLOR:
      return static_cast<LRESULT>(static_cast<std::int32_t>(t.line));
    case TVM_SETSCROLLTIME: {
      const UINT old = t.scrollTime;
      t.scrollTime = std::max<UINT>(100, static_cast<UINT>(wParam));
      return old;
    }
    case TVM_GETSCROLLTIME:
      return t.scrollTime;
    case TVM_SETEXTENDEDSTYLE: {
      const DWORD old = t.exStyle;
      // A mask of 0 means all bits. Of the result only TVS_EX_MULTISELECT is kept, so other
      // extended styles read back as not set.
      const DWORD mask = static_cast<DWORD>(wParam) ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      t.exStyle = ((t.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask)) & TVS_EX_MULTISELECT;
      return old;
    }
    case TVM_GETEXTENDEDSTYLE:
      return t.exStyle;
    case TVM_EDITLABELW: {
      Item* item = Lookup(t, reinterpret_cast<HTREEITEM>(lParam));
      return reinterpret_cast<LRESULT>(item && !item->dying ? BeginEdit(t, item) : nullptr);
    }
    case TVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(t.edit);
    case TVM_ENDEDITLABELNOW:
      if (!t.edit) return FALSE;
      EndEdit(t, wParam != 0);
      return TRUE;
    case TVM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(t.tip);
    case TVM_SETTOOLTIPS: {
      HWND old = t.tip;
      // The given tip now belongs to the tree and is destroyed with it in WM_DESTROY; the old one
      // is left to the caller.
      t.tip = reinterpret_cast<HWND>(wParam);
      return reinterpret_cast<LRESULT>(old);
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool RegisterTreeViewClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS is what makes Windows send WM_LBUTTONDBLCLK, and CS_GLOBALCLASS lets other modules
  // of the process create the control.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = TreeProc;
  // Room for one pointer behind each window, the slot at offset 0 that StateOf reads. It starts
  // out as zero, so a new window has no state until WM_NCCREATE.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_TREEVIEWW;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace plat::comctl
