// The dock window object's stored placement: its first values, saving into and loading from an XML chunk
// (the keys and their order, what a layout file may hold that cannot be placed), the dock code, capturing
// from the window, and the window's own messages (minimum size, closing, the client).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/storage/chunk.h"
#include "platform/ui/dialog.h"
#include "platform/ui/screen.h"
#include "common/ui/docking/tests/dock_window_fixture.h"

namespace docktest {
namespace {

namespace t = plat::ui::test;

// The attributes of the first element <NAME .../> as the file has them, between the name and "/>".
std::string AttributesOf(const std::string& xml, const std::string& name) {
  const std::size_t start = xml.find("<" + name + " ");
  const std::size_t end = start == std::string::npos ? start : xml.find("/>", start);
  EXPECT_NE(end, std::string::npos) << xml;
  if (end == std::string::npos) return {};
  const std::size_t from = start + name.size() + 2;
  return xml.substr(from, end - from);
}

// Their names in the order the file has them.
std::vector<std::string> KeysOf(const std::string& xml, const std::string& name) {
  const std::string attributes = AttributesOf(xml, name);
  std::vector<std::string> keys;
  for (std::size_t at = 0;;) {
    const std::size_t eq = attributes.find("=\"", at);
    if (eq == std::string::npos) break;
    const std::size_t begin = attributes.find_first_not_of(' ', at);
    keys.push_back(attributes.substr(begin, eq - begin));
    at = attributes.find('"', eq + 2) + 1;
  }
  return keys;
}

std::string Saved(IVrnDockWindow* window) {
  std::string out;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(out, &root));
  window->SaveState(root->AddChild("Layout")->AddChild("Pane"));
  root->Destroy();
  return out;
}

// Loads <Layout><Pane ATTRIBUTES/></Layout>.
void Load(IVrnDockWindow* window, const std::string& attributes) {
  const std::string xml = "<?xml version=\"1.0\"?>\n<Layout><Pane " + attributes + "/></Layout>\n";
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  IChunkReader* layout = root->FirstChild();
  ASSERT_NE(layout, nullptr);
  IChunkReader* pane = layout->FirstChild();
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(window->LoadState(pane));
  root->Destroy();
}

TEST_F(DockWindowTest, ANewDockWindowHasThePlacementItStartsWithAndHoldsTheModule) {
  const long locks = com::ModuleLockCount();
  Made& m = MakeDock(L"Details", RGB(1, 2, 3), 0xFFFFFFFF, false);
  EXPECT_EQ(com::ModuleLockCount(), locks + 1);
  IVrnDockWindow* w = m.window.operator->();
  EXPECT_EQ(w->GetName(), L"Details");
  EXPECT_EQ(w->GetHwnd(), nullptr);
  EXPECT_FALSE(w->IsVisible());
  EXPECT_FALSE(w->IsDocked());
  EXPECT_EQ(w->GetDockSide(), 3);
  EXPECT_EQ(w->GetDockIndex(), 0);
  EXPECT_EQ(w->GetDockOffset(), 0.5f);
  EXPECT_EQ(w->GetWidth(), 220);
  EXPECT_EQ(w->GetHeight(), 160);
  EXPECT_EQ(m.object().GetStoredPosition(), (RECT{0, 0, 220, 160}));
  EXPECT_TRUE(m.object().GetStoredDocked());
  EXPECT_FALSE(m.object().GetStoredVisible());
  int cx = 0, cy = 0;
  w->GetMinTrackSize(&cx, &cy);
  EXPECT_EQ(cx, 110);
  EXPECT_EQ(cy, 110);
  VrnDockTransparency tr{9, 9};
  w->GetTransparency(&tr);
  EXPECT_EQ(tr.mode, 0);
  EXPECT_EQ(w->GetSubject()->GetKind(), 12);
  EXPECT_EQ(w->GetDockSides(), 11u);
  EXPECT_TRUE(w->IsPinnable());
  // Through the framework window, any window inside finds its dock window.
  EXPECT_EQ(static_cast<IVrnWindow&>(m.object()).GetDockWindow(), w);
  m.window.Release();
  EXPECT_EQ(com::ModuleLockCount(), locks);
  m_made.pop_back();
}

TEST_F(DockWindowTest, SavingWritesTheKeysOfItsPlacementInTheirOrder) {
  Made& m = MakeDock(L"Details", RGB(1, 2, 3), 0xFFFFFFFF, false);
  IVrnDockWindow* w = m.window.operator->();
  w->SetDockedState(1, true, true);
  w->SetDockOffset(0.25f);
  w->SetWidth(240);
  const std::string docked = Saved(w);
  EXPECT_EQ(KeysOf(docked, "Pane"), (std::vector<std::string>{"Visible", "IsDocked", "IsPinned", "DockOffset",
                                                              "DockSide", "DockIndex", "Height", "Width"}));
  EXPECT_NE(docked.find("Visible=\"1\" IsDocked=\"1\" IsPinned=\"1\" DockOffset=\"0.25\" DockSide=\"1\" "
                        "DockIndex=\"0\" Height=\"160\" Width=\"240\""),
            std::string::npos)
      << docked;

  struct Case {
    VrnDockTransparency transparency;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{0, 0}, {"Visible", "IsDocked", "Position"}},
      {{1, 128}, {"Visible", "IsDocked", "Position", "Transparency", "TransparencyAlpha"}},
      {{2, RGB(255, 0, 255)}, {"Visible", "IsDocked", "Position", "Transparency", "TransparencyColorKey"}},
      {{7, 1}, {"Visible", "IsDocked", "Position", "Transparency"}},  // an unknown mode, without a value
  };
  w->SetFloatingState(100, 120, 300, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency.mode);
    w->SetTransparency(c.transparency);
    EXPECT_EQ(KeysOf(Saved(w), "Pane"), c.keys);
  }
}

TEST_F(DockWindowTest, WhatWasSavedLoadsBackIntoAnotherWindow) {
  Made& a = MakeDock(L"A", RGB(1, 2, 3), 0xFFFFFFFF, false);
  Made& b = MakeDock(L"B", RGB(1, 2, 3), 0xFFFFFFFF, false);
  a.window->SetDockedState(0, true, true);
  a.window->SetDockOffset(0.75f);
  a.window->SetWidth(333);
  a.window->SetHeight(144);
  Load(b.window.operator->(), AttributesOf(Saved(a.window.operator->()), "Pane"));
  EXPECT_TRUE(b.object().GetStoredVisible());
  EXPECT_TRUE(b.object().GetStoredDocked());
  EXPECT_TRUE(b.object().GetStoredPinned());
  EXPECT_EQ(b.window->GetDockSide(), 0);
  EXPECT_EQ(b.window->GetDockOffset(), 0.75f);
  EXPECT_EQ(b.window->GetWidth(), 333);
  EXPECT_EQ(b.window->GetHeight(), 144);

  a.window->SetFloatingState(-50, 20, 400, 300);
  a.window->SetTransparency(VrnDockTransparency{2, RGB(10, 20, 30)});
  Load(b.window.operator->(), AttributesOf(Saved(a.window.operator->()), "Pane"));
  EXPECT_FALSE(b.object().GetStoredDocked());
  EXPECT_EQ(b.object().GetStoredPosition(), (RECT{-50, 20, 350, 320}));
  VrnDockTransparency tr;
  b.window->GetTransparency(&tr);
  EXPECT_EQ(tr.mode, 2);
  EXPECT_EQ(tr.value, RGB(10, 20, 30));

  // A window that cannot be pinned loads IsPinned as 0.
  b.window->SetPinnable(false);
  Load(b.window.operator->(), "Visible=\"1\" IsDocked=\"1\" IsPinned=\"1\"");
  EXPECT_FALSE(b.object().GetStoredPinned());
}

TEST_F(DockWindowTest, ValuesALayoutFileCannotPlaceLeaveTheirMembersAsAMissingKeyWould) {
  Made& m = MakeDock(L"Details", RGB(1, 2, 3), 0xFFFFFFFF, false);
  IVrnDockWindow* w = m.window.operator->();
  struct Case {
    const char* attributes;
  };
  const Case docked[] = {
      {""},
      {"DockSide=\"4\" DockIndex=\"-1\" DockOffset=\"1.5\" Width=\"0\" Height=\"-20\""},
      {"DockSide=\"-1\" DockOffset=\"-0.1\" Width=\"-5\" Height=\"0\""},
      {"DockSide=\"x\" DockIndex=\"two\" DockOffset=\"nan\" Width=\"\" Height=\"tall\""},
      {"DockOffset=\"inf\""},
      {"DockOffset=\"half\""},
      {"DockOffset=\"0.5cm\""},
      {"DockOffset=\"0x1p-1\""},
      {"DockOffset=\"\""},
  };
  for (const Case& c : docked) {
    SCOPED_TRACE(c.attributes);
    w->SetDockedState(2, false);
    w->SetDockOffset(0.3f);
    w->SetWidth(250);
    w->SetHeight(150);
    Load(w, std::string("IsDocked=\"1\" ") + c.attributes);
    EXPECT_EQ(w->GetDockSide(), 2);
    EXPECT_EQ(w->GetDockIndex(), 0);
    EXPECT_EQ(w->GetDockOffset(), 0.3f);
    EXPECT_EQ(w->GetWidth(), 250);
    EXPECT_EQ(w->GetHeight(), 150);
  }
  // The bounds themselves are placeable.
  Load(w, "IsDocked=\"1\" DockSide=\"0\" DockIndex=\"3\" DockOffset=\"1\" Width=\"1\" Height=\"1\"");
  EXPECT_EQ(w->GetDockSide(), 0);
  EXPECT_EQ(w->GetDockIndex(), 3);
  EXPECT_EQ(w->GetDockOffset(), 1.0f);
  EXPECT_EQ(w->GetWidth(), 1);
  Load(w, "IsDocked=\"1\" DockOffset=\"0\"");
  EXPECT_EQ(w->GetDockOffset(), 0.0f);

  for (const char* position : {"", "Position=\"300,100,200,400\"", "Position=\"100,400,300,200\"",
                               "Position=\"100,100,100,300\"", "Position=\"a,b,c,d\""}) {
    SCOPED_TRACE(position);
    w->SetFloatingState(10, 20, 200, 100);
    Load(w, std::string("IsDocked=\"0\" ") + position);
    EXPECT_EQ(m.object().GetStoredPosition(), (RECT{10, 20, 210, 120}));
  }
  // A mode without its value keeps the value it had.
  w->SetTransparency(VrnDockTransparency{0, 77});
  Load(w, "IsDocked=\"0\" Transparency=\"1\"");
  VrnDockTransparency tr;
  w->GetTransparency(&tr);
  EXPECT_EQ(tr.mode, 1);
  EXPECT_EQ(tr.value, 77u);
}

// Placements at the int range: a floating rectangle whose sides are the int limits (its width overflowed and
// it landed off every screen) and docked extents of 2147483647 (which took the whole frame) come back
// within the work area; one half off an edge stays where it was put.
TEST_F(DockWindowTest, PlacementsAtTheIntRangeAreClampedToTheWorkArea) {
  plat::ui::SetMonitors({plat::ui::Monitor{RECT{0, 0, 1600, 900}, RECT{0, 0, 1600, 860}},
                         plat::ui::Monitor{RECT{1600, 0, 2880, 1024}, RECT{1600, 0, 2880, 1024}}});
  Made& m = MakeDock(L"Details", RGB(1, 2, 3), 0xFFFFFFFF, false);
  IVrnDockWindow* w = m.window.operator->();
  struct Case {
    const char* position;
    RECT placed;
  } cases[] = {
      {"-2147483648,-2147483648,2147483647,2147483647", RECT{-1568, 0, 32, 860}},
      {"2147483000,2147483000,2147483600,2147483600", RECT{2848, 992, 3448, 1592}},
      {"-2147483648,10,-2147483000,300", RECT{-616, 10, 32, 300}},
      {"100,100,2147483647,400", RECT{100, 100, 1700, 400}},
      {"-50,20,350,320", RECT{-50, 20, 350, 320}},          // half off the left edge: kept
      {"1700,100,2100,400", RECT{1700, 100, 2100, 400}},    // on the second screen: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Load(w, std::string("IsDocked=\"0\" Position=\"") + c.position + "\"");
    const RECT r = m.object().GetStoredPosition();
    EXPECT_EQ(r, c.placed);
    EXPECT_GT(r.right, r.left);
    EXPECT_GT(r.bottom, r.top);
  }
  // Set by a call, the far sides do not wrap past the int range.
  w->SetFloatingState(2147483000, -2147483000, 2147483647, 2147483647);
  EXPECT_EQ(m.object().GetStoredPosition(), (RECT{2147483000, -2147483000, 2147483647, 647}));

  Load(w, "IsDocked=\"1\" DockSide=\"0\" Width=\"2147483647\" Height=\"2147483647\"");
  EXPECT_EQ(w->GetWidth(), 1600);
  EXPECT_EQ(w->GetHeight(), 860);
  Load(w, "IsDocked=\"1\" DockSide=\"0\" Width=\"300\" Height=\"200\"");
  EXPECT_EQ(w->GetWidth(), 300);
  EXPECT_EQ(w->GetHeight(), 200);
  plat::ui::SetMonitors({});
}

TEST_F(DockWindowTest, TheDockCodePacksSideIndexAndOffsetIntoTheirOwnBits) {
  Made& m = MakeDock(L"Details", RGB(1, 2, 3), 0xFFFFFFFF, false);
  IVrnDockWindow* w = m.window.operator->();
  struct Case {
    int side;
    int index;
    float offset;
    std::uint32_t code;
  };
  const Case cases[] = {
      {3, 0, 0.5f, 0x00007FFF},             // the first placement
      {0, 0, 0.0f, 0xC0000000},             // side inverted in the top bits
      {1, 1, 1.0f, 0x8001FFFF},             // the index above the offset, not over it
      {2, 0x3FFF, 0.25f, 0x7FFF3FFF},       // the largest index fills bits 16-29 only
      {2, 0x4001, 0.0f, 0x40010000},        // a larger one is cut to its low 14 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    w->SetDockedState(c.side, false);
    Load(w, "IsDocked=\"1\" DockIndex=\"" + std::to_string(c.index) + "\"");
    w->SetDockOffset(c.offset);
    EXPECT_EQ(w->GetDockCode(), c.code);
  }
  // An offset outside 0-1 set by hand is clamped, never wrapped into the index.
  w->SetDockedState(3, false);
  w->SetDockOffset(-2.0f);
  EXPECT_EQ(w->GetDockCode(), 0x00000000u);
  w->SetDockOffset(7.0f);
  EXPECT_EQ(w->GetDockCode(), 0x0000FFFFu);
}

TEST_F(DockWindowTest, TheMinimumTrackingSizeComesFromTheClientsMeasureWhenReset) {
  Made& m = DockedAt(L"Details", dock::kSideLeft);
  IVrnDockWindow* w = m.window.operator->();
  auto minimum = [&] {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{999, 999};
    ::SendMessageW(w->GetHwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMaxSize.x, 999);  // nothing else in the record changes
    return mmi.ptMinTrackSize;
  };
  EXPECT_EQ(minimum().x, 110);
  EXPECT_EQ(minimum().y, 110);
  w->SetMinTrackSize(40, 50);
  EXPECT_EQ(minimum().x, 40);
  w->ResetMinTrackSize();
  RECT expected{0, 0, 300, 200};
  ::AdjustWindowRectEx(&expected, static_cast<DWORD>(GetWindowLongW(w->GetHwnd(), GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(w->GetHwnd(), GWL_EXSTYLE)));
  EXPECT_EQ(minimum().x, expected.right - expected.left);
  EXPECT_EQ(minimum().y, expected.bottom - expected.top);
  // Without a client there is nothing to measure.
  w->SetClientWindow(nullptr);
  EXPECT_EQ(minimum().x, 0);
  EXPECT_EQ(minimum().y, 0);
}

struct CVeto final : IVrnDockWindowHandler {
  bool allow = false;
  int asked = 0;
  bool CanClose() override {
    ++asked;
    return allow;
  }
  bool OnEscape() override { return false; }
};

TEST_F(DockWindowTest, CloseHidesWithoutDestroyingAndAHandlerMayVetoIt) {
  Made& m = DockedAt(L"Details", dock::kSideLeft);
  IVrnDockWindow* w = m.window.operator->();
  HWND hwnd = w->GetHwnd();
  ASSERT_TRUE(w->IsVisible());
  CVeto veto;
  w->SetCloseHandler(&veto);
  m.heard.Clear();
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(veto.asked, 1);
  EXPECT_TRUE(w->IsVisible());
  EXPECT_TRUE(w->IsDocked());
  EXPECT_TRUE(m.heard.events.empty());

  veto.allow = true;
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(hwnd));
  EXPECT_FALSE(w->IsVisible());
  EXPECT_FALSE(m.object().GetStoredVisible());
  EXPECT_EQ(m.heard.events, (std::vector<std::string>{"hidden"}));
  EXPECT_EQ(m.heard.bits, (std::vector<DWORD>{kDockWindowHidden}));
  EXPECT_EQ(::GetFocus(), m_frame->GetClient()->m_hWnd);  // the frame took it, for its client
  // Shown again, it is back where it was.
  w->SetVisible(true);
  EXPECT_TRUE(w->IsDocked());
  EXPECT_EQ(InFrame(hwnd).left, 0);
  w->SetCloseHandler(nullptr);
}

TEST_F(DockWindowTest, ANewClientReplacesTheOldOnesWindowAndNoneEmptiesTheCaption) {
  Made& m = DockedAt(L"Details", dock::kSideLeft);
  IVrnDockWindow* w = m.window.operator->();
  HWND old = m.view->m_hWnd;
  ASSERT_TRUE(::IsWindow(old));
  EXPECT_EQ(::GetAncestor(old, GA_PARENT), w->GetHwnd());
  wchar_t caption[64] = {};
  ::GetWindowTextW(w->GetHwnd(), caption, 64);
  EXPECT_STREQ(caption, L"Details");
  // The client fills the window's client area, also after a resize of the pane.
  RECT inside{};
  ::GetClientRect(w->GetHwnd(), &inside);
  EXPECT_EQ(InFrame(old).right - InFrame(old).left, inside.right);
  w->SetClientWindow(m.view.get());  // the same client: nothing happens
  EXPECT_TRUE(::IsWindow(old));

  CSolidView second(RGB(200, 0, 0), 10, 10);
  second.SetText(L"Second");
  w->SetClientWindow(&second);
  EXPECT_FALSE(::IsWindow(old));
  EXPECT_TRUE(::IsWindow(second.m_hWnd));
  EXPECT_EQ(::GetAncestor(second.m_hWnd, GA_PARENT), w->GetHwnd());
  ::GetWindowTextW(w->GetHwnd(), caption, 64);
  EXPECT_STREQ(caption, L"Second");
  EXPECT_EQ(w->GetText(), L"Second");

  w->SetClientWindow(nullptr);
  EXPECT_EQ(second.m_hWnd, nullptr);
  EXPECT_EQ(w->GetClientWindow(), nullptr);
  ::GetWindowTextW(w->GetHwnd(), caption, 64);
  EXPECT_STREQ(caption, L"");
  EXPECT_EQ(::SendMessageW(w->GetHwnd(), WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(DockWindowTest, CapturingReadsThePlacementBackButAHiddenWindowOnlyItsVisibility) {
  Made& m = MakeDock(L"Details");
  IVrnDockWindow* w = m.window.operator->();
  w->SetDockedState(dock::kSideLeft, false, true);
  w->SetWidth(260);
  w->CaptureState();  // before ApplyState: nothing
  EXPECT_EQ(w->GetWidth(), 260);
  w->ApplyState();
  // The user drags the splitter: the kit's row is wider now.
  Kit().Dock(dock::DockRequest{w->GetHwnd(), Frame(), dock::kDockRequestKind, dock::kSideLeft, 0, 0.5f, 300, 100});
  w->CaptureState();
  EXPECT_EQ(w->GetWidth(), 300);
  EXPECT_EQ(w->GetHeight(), 110);  // never below the minimum tracking size
  EXPECT_EQ(w->GetDockSide(), dock::kSideLeft);
  EXPECT_EQ(m.object().GetStoredPosition(), (RECT{0, 0, 300, 110}));

  w->SetVisible(false);
  w->SetWidth(123);
  w->SetDockOffset(0.9f);
  w->CaptureState();
  EXPECT_FALSE(m.object().GetStoredVisible());
  EXPECT_EQ(w->GetWidth(), 123);
  EXPECT_EQ(w->GetDockOffset(), 0.9f);

  w->SetVisible(true);
  w->BeginClose();
  EXPECT_NE(m.object().GetStateFlags() & CVrnDockWindow::kNoCapture, 0u);
  EXPECT_FALSE(::IsWindowVisible(w->GetHwnd()));
  m.heard.Clear();
  w->CaptureState();
  EXPECT_TRUE(m.object().GetStoredVisible());  // what it was before the close
  EXPECT_EQ(w->GetWidth(), 123);
  EXPECT_TRUE(m.heard.events.empty());  // the quiet hide reports nothing
}

}  // namespace
}  // namespace docktest
