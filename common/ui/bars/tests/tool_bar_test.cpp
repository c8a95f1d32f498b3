/*
 * Runs real tool bar controls inside the fixture's frame window and checks that the native control
 * agrees with the bar's own list of buttons. Helpers make an action, wrap it in a button and hand
 * that to a bar; the tests then read the control back through its TB_ messages, through pixels and
 * through simulated mouse input. Actions and bars live in the fixture, while a button belongs to
 * the bar that holds it. Many tests run the same steps with and without a window, since buttons
 * may be added before the control exists.
 */
#include "common/ui/bars/tool_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/register_controls.h"
#include "common/ui/bars/tests/bars_fixture.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/ui_test.h"
#include "res/BarsTestPictures.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

// Bitmap ids found in the resources that SetUpTestSuite() adds. The picture test expects RGB(200,
// 30, 30) inside the first and RGB(20, 60, 200) inside the second.
constexpr int kRedSquare = 64501;
constexpr int kBlueSquare = 64502;

// Owns the actions and bars of one test. Buttons are plain pointers: a bar deletes those it holds,
// and a test has to call Delete() on one that is in no bar.
class ToolBarTest : public BarsTest {
 protected:
  static void SetUpTestSuite() {
    BarsTest::SetUpTestSuite();
    // The comma expression makes the call an initializer, so the static local runs it once per
    // process, even when a repeated run sets the suite up again.
    static const bool added = (AddProgramResources(q7res::BarsTestPictures()), true);
    static_cast<void>(added);
  }
  void TearDown() override {
    // Destroying a bar also destroys its window and deletes its buttons, which then detach from
    // actions that are still alive.
    m_bars.clear();  // the buttons go before their actions
    m_actions.clear();
    BarsTest::TearDown();
  }
  // Makes an enabled action that the fixture owns and returns a borrowed pointer. Empty text
  // becomes "Button 7" for id 7. Enabling matters, because a button whose action is disabled
  // reports none of its checked or enabled bits.
  CVrnAction* Action(int id, const std::wstring& text = L"", int image = -1, bool checkable = false) {
    // The vector holds unique_ptrs, so pointers handed out earlier stay good when it grows.
    m_actions.push_back(std::make_unique<CVrnAction>(id, -1, image, checkable));
    CVrnAction* action = m_actions.back().get();
    action->SetText(text.empty() ? L"Button " + std::to_wstring(id) : text);
    action->SetEnabled(true);
    return action;
  }
  // With create false the bar has no window yet, and buttons added to it wait in the model until
  // the test calls Create().
  CVrnToolBar* Bar(bool create = true) {
    m_bars.push_back(std::make_unique<CVrnToolBar>());
    CVrnToolBar* bar = m_bars.back().get();
    if (create) Create(bar);
    return bar;
  }
  // Returns void because a fatal ASSERT needs such a function. A failure leaves just this helper,
  // and the calling test goes on.
  void Create(CVrnToolBar* bar) {
    ASSERT_NE(bar->Create(m_frame.m_hWnd), nullptr);
    ::MoveWindow(bar->m_hWnd, 0, 0, 400, 40, TRUE);
  }
  // Makes a heap button for a bar to own. The shared default order of 100 keeps buttons in the
  // order they are added, since a bar inserts behind equal orders.
  static CVrnToolBarButton* Button(CVrnAction* action, bool before = false, bool after = false, int order = 100) {
    auto* button = new CVrnToolBarButton(action, before, after);
    button->SetOrder(order);
    return button;
  }
  // The control's buttons: their ids, "|" for a separator.
  static std::string Layout(CVrnToolBar& bar) {
    std::string out;
    const int n = static_cast<int>(::SendMessageW(bar.m_hWnd, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      TBBUTTON b{};
      ::SendMessageW(bar.m_hWnd, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
      if (!out.empty()) out += ' ';
      // The style is tested first, since a separator's command id names no button. Ids 1 and 2
      // around a separator give "1 | 2".
      out += (b.fsStyle & BTNS_SEP) ? std::string("|") : std::to_string(b.idCommand);
    }
    return out;
  }
  // The index counts separators too: in "1 | 2" button 2 has index 2.
  static TBBUTTON ControlButton(CVrnToolBar& bar, int index) {
    TBBUTTON b{};
    ::SendMessageW(bar.m_hWnd, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b));
    return b;
  }
  // Gives client coordinates of the bar, so a point from it has to go through Screen() before the
  // mouse can use it.
  static RECT ItemRect(CVrnToolBar& bar, int index) {
    RECT r{};
    ::SendMessageW(bar.m_hWnd, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // A brightness ten times the usual scale, good for comparing only: RGB(200, 30, 30) gives 600 +
  // 180 + 30 = 810.
  static int Luma(COLORREF c) { return GetRValue(c) * 3 + GetGValue(c) * 6 + GetBValue(c); }

  // Kept in making order, which tests rely on when they take m_actions[0] for the first action
  // made.
  std::vector<std::unique_ptr<CVrnAction>> m_actions;
  // Declared after the actions, so plain member destruction would take the bars first as well.
  std::vector<std::unique_ptr<CVrnToolBar>> m_bars;
};

// Runs each case over two paths that must end in the same layout: adding to a live control places
// each button beside its successor, while creation appends the finished model in one go. Ids
// follow the adding order, so "3 1 2" means that the button added last went to the front.
TEST_F(ToolBarTest, OrdersAndSeparatorFlagsGiveTheControlsButtonsAndSeparators) {
  struct Spec {
    int order;
    bool before, after;
  };
  struct Case {
    const char* name;
    std::vector<Spec> buttons;  // ids 1, 2, 3 ... in adding order
    bool atStart, atEnd;
    std::string expected;
  } cases[] = {
      {"equal orders keep the adding order", {{100, 0, 0}, {100, 0, 0}, {100, 0, 0}}, false, false, "1 2 3"},
      {"a smaller order goes in front", {{100, 0, 0}, {100, 0, 0}, {50, 0, 0}}, false, false, "3 1 2"},
      {"between two that ask", {{100, 0, 1}, {100, 1, 0}, {100, 0, 0}}, false, false, "1 | 2 3"},
      {"the first's before only with at-start", {{100, 1, 0}, {100, 0, 0}}, false, false, "1 2"},
      {"at start", {{100, 1, 0}, {100, 0, 0}}, true, false, "| 1 2"},
      {"the last's after only with at-end", {{100, 0, 0}, {100, 0, 1}}, false, false, "1 2"},
      {"at end", {{100, 0, 0}, {100, 0, 1}}, false, true, "1 2 |"},
      {"both ask for one place", {{100, 0, 1}, {100, 1, 1}, {100, 1, 0}}, false, false, "1 | 2 | 3"},
      {"one asks for both", {{100, 0, 0}, {100, 1, 1}, {100, 0, 0}}, false, false, "1 | 2 | 3"},
  };
  for (const Case& c : cases) {
    for (const bool early : {false, true}) {  // added before the window exists, or after
      SCOPED_TRACE(std::string(c.name) + (early ? ", added before creation" : ""));
      CVrnToolBar* bar = Bar(!early);
      bar->SetSeparatorAtStart(c.atStart);
      bar->SetSeparatorAtEnd(c.atEnd);
      // Ids start at 1 again for each bar. Earlier bars are still alive, but a command id has to
      // be unique within one control only.
      int id = 1;
      for (const Spec& s : c.buttons) bar->AddButton(Button(Action(id++), s.before, s.after, s.order));
      if (early) {
        EXPECT_EQ(bar->m_hWnd, nullptr);
        Create(bar);
      }
      EXPECT_EQ(Layout(*bar), c.expected);
    }
  }
}

// The separators a model of buttons asks for, as the control's layout.
std::string Expected(const std::vector<std::tuple<int, bool, bool>>& model, bool atStart, bool atEnd) {
  std::string out;
  auto put = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  for (std::size_t i = 0; i < model.size(); ++i) {
    const auto& [id, before, after] = model[i];
    // A gap gets one separator however many of its two neighbours ask: 1 with after set and 2 with
    // before set give "1 | 2". The first button has no neighbour in front, so its wish counts with
    // atStart alone.
    if (i == 0 ? (atStart && before) : (before || std::get<2>(model[i - 1]))) put("|");
    put(std::to_string(id));
  }
  if (!model.empty() && atEnd && std::get<2>(model.back())) put("|");
  return out;
}

// Makes 1000 random changes to one bar and compares the control with the simple model above after
// each. The fixed seed repeats the sequence on each run of a build, so the step number in a
// failure can be reached again.
TEST_F(ToolBarTest, RandomChangesAlwaysLeaveTheSeparatorsTheButtonsAskFor) {
  CVrnToolBar* bar = Bar();
  std::mt19937 random(92);
  // Between steps a button is in one of these two lists. The bar owns those in inBar, the test
  // those in outside.
  std::vector<CVrnToolBarButton*> inBar, outside;
  int next = 1;
  bool atStart = false, atEnd = false;
  for (int step = 0; step < 1000; ++step) {
    const int op = static_cast<int>(random() % 8);
    // Ops 0 and 1 add, 2 removes, 3 and 4 flip the separator before, 5 and 6 the one after, and 7
    // flips a flag of the bar. An empty bar gets a button whatever the op, because the picks below
    // take a remainder by inBar.size().
    if (op <= 1 || inBar.empty()) {
      // Op 0 makes a new button. Otherwise the one removed last comes back if there is one, which
      // tests that a button can enter the control a second time.
      CVrnToolBarButton* b =
          outside.empty() || op == 0 ? Button(Action(next++), random() % 2, random() % 2) : outside.back();
      if (!outside.empty() && b == outside.back()) outside.pop_back();
      // With equal orders an added button lands last in the model.
      b->SetOrder(100);
      bar->AddButton(b);
    } else if (op == 2) {
      CVrnToolBarButton* b = inBar[random() % inBar.size()];
      ASSERT_TRUE(bar->RemoveButton(b));
      outside.push_back(b);
    } else if (op <= 4) {
      CVrnToolBarButton* b = inBar[random() % inBar.size()];
      b->SetSeparatorBefore(!b->IsSeparatorBefore());
    } else if (op <= 6) {
      CVrnToolBarButton* b = inBar[random() % inBar.size()];
      b->SetSeparatorAfter(!b->IsSeparatorAfter());
    } else if (random() % 2) {
      bar->SetSeparatorAtStart(atStart = !atStart);
    } else {
      bar->SetSeparatorAtEnd(atEnd = !atEnd);
    }
    // Read back from the bar, so the expectation follows the bar's own order and flags. The test
    // checks that the control agrees with the model, not where the model put a button.
    inBar.clear();
    std::vector<std::tuple<int, bool, bool>> model;
    for (int i = 0; i < bar->GetButtonCount(); ++i) {
      auto* b = static_cast<CVrnToolBarButton*>(bar->GetButton(i));
      inBar.push_back(b);
      model.emplace_back(b->GetId(), b->IsSeparatorBefore(), b->IsSeparatorAfter());
    }
    ASSERT_EQ(Layout(*bar), Expected(model, atStart, atEnd)) << "step " << step;
  }
  // The bar deletes the buttons it holds, so those taken out are freed here.
  for (CVrnToolBarButton* b : outside) b->Delete();
}

// An action's text holds the label before the first line feed and the tip after it, and the tip
// ends in the accelerator. The test reads both from the button and the label from the control,
// then changes the actions and expects the control to follow without further calls.
TEST_F(ToolBarTest, ButtonsTakeStateTextAndTipFromTheirActionAndFollowIt) {
  CVrnToolBar* bar = Bar();
  CVrnAction* save = Action(1, L"Save\nSave the file");
  save->SetAccelKey('s');
  // Together with the key 's' this has to produce the "Ctrl+S" at the end of the tip.
  save->SetAccelModifiers(0x08);
  CVrnAction* plain = Action(2, L"Record");
  plain->SetAccelKey('r');
  plain->SetAccelModifiers(0x08);
  CVrnAction* bare = Action(3, L"Stop");
  CVrnAction* check = Action(4, L"Loop", -1, true);
  check->SetChecked(true);
  check->SetEnabled(false);
  for (CVrnAction* a : {save, plain, bare, check}) bar->AddButton(Button(a));

  struct Case {
    int id;
    const wchar_t* text;
    const wchar_t* tip;
  } cases[] = {{1, L"Save", L"Save the file (Ctrl+S)"}, {2, L"Record", L"Record (Ctrl+R)"}, {3, L"Stop", L"Stop"}};
  for (const Case& c : cases) {
    IVrnToolBarButton* b = bar->FindButton(c.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetText(), c.text);
    EXPECT_EQ(b->GetToolTip(), c.tip);
    // TB_GETBUTTONTEXTW takes a command id, not an index, and copies without knowing the buffer's
    // size, so the buffer has to be longer than the label.
    wchar_t shown[32] = {};
    ::SendMessageW(bar->m_hWnd, TB_GETBUTTONTEXTW, static_cast<WPARAM>(c.id), reinterpret_cast<LPARAM>(shown));
    EXPECT_EQ(std::wstring(shown), c.text) << "a button without a picture shows its text";
  }
  // Disabled, checked and checkable: shown neither checked nor enabled, then as the action changes.
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_GETSTATE, 4, 0), 0);
  EXPECT_EQ(ControlButton(*bar, 3).fsStyle & BTNS_CHECK, BTNS_CHECK);
  // The action held its checked state all along, so enabling it brings the check mark back without
  // another SetChecked().
  check->SetEnabled(true);
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_GETSTATE, 4, 0), TBSTATE_ENABLED | TBSTATE_CHECKED);
  check->SetChecked(false);
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_GETSTATE, 4, 0), TBSTATE_ENABLED);

  // Both the cached label and the cached tip have to be dropped here. With no accelerator the new
  // tip is just the second line.
  bare->SetText(L"Halt\nStops the recording");
  wchar_t shown[32] = {};
  ::SendMessageW(bar->m_hWnd, TB_GETBUTTONTEXTW, 3, reinterpret_cast<LPARAM>(shown));
  EXPECT_EQ(std::wstring(shown), L"Halt");
  EXPECT_EQ(bar->FindButton(3)->GetToolTip(), L"Stops the recording");

  // A button hidden by code leaves the control's row.
  bar->FindButton(2)->SetVisible(false);
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_GETSTATE, 2, 0) & TBSTATE_HIDDEN, TBSTATE_HIDDEN);

  // An action that goes leaves a disabled button of id 0 in its place.
  IVrnToolBarButton* orphan = bar->FindButton(1);
  // The orphan is fetched beforehand, because with its action gone its id is 0 and FindButton(1)
  // no longer finds it. The save pointer dangles from here on.
  m_actions.erase(m_actions.begin());
  EXPECT_EQ(orphan->GetId(), 0);
  EXPECT_EQ(orphan->GetAction(), nullptr);
  const TBBUTTON first = ControlButton(*bar, 0);
  EXPECT_EQ(first.idCommand, 0);
  EXPECT_EQ(first.fsState & TBSTATE_ENABLED, 0);
  EXPECT_EQ(bar->GetButtonCount(), 4);
}

TEST_F(ToolBarTest, StrangersAndIndexesOutsideTheButtonsAreRefused) {
  CVrnToolBar* bar = Bar();
  bar->AddButton(Button(Action(1)));
  // Belongs to no bar, so its index is -1 and the test has to delete it.
  auto* stranger = Button(Action(2));
  EXPECT_FALSE(bar->RemoveButton(stranger));
  EXPECT_FALSE(bar->RemoveButton(nullptr));
  EXPECT_EQ(bar->GetButton(0)->GetId(), 1);
  for (int index : {-1, 1, 1000}) EXPECT_EQ(bar->GetButton(index), nullptr) << index;
  EXPECT_EQ(bar->IndexOf(stranger), -1);
  EXPECT_EQ(stranger->GetIndex(), -1);
  EXPECT_EQ(bar->FindButton(2), nullptr);
  // A second button of a command id already in the control stays out of it.
  bar->AddButton(Button(m_actions[0].get()));
  // The model does take the second button, and the bar deletes it later; InsertButton() refuses it
  // because the control already has id 1.
  EXPECT_EQ(Layout(*bar), "1");
  stranger->Delete();
}

TEST_F(ToolBarTest, MoveButtonsAppendsTheOtherBarsButtonsInTheirOrder) {
  CVrnToolBar* from = Bar();
  CVrnToolBar* to = Bar();
  from->AddButton(Button(Action(1), false, true));
  from->AddButton(Button(Action(2), false, false, 50));
  from->AddButton(Button(Action(3)));
  // Order 500 would put button 9 last if the move sorted. It stays in front, which shows that
  // moved buttons are appended.
  to->AddButton(Button(Action(9), false, false, 500));
  EXPECT_EQ(Layout(*from), "2 1 | 3");
  to->MoveButtons(from);
  EXPECT_EQ(from->GetButtonCount(), 0);
  EXPECT_EQ(Layout(*from), "");
  EXPECT_EQ(Layout(*to), "9 2 1 | 3") << "appended without sorting";
  // The back pointer has to name the new bar, since a button sends its update requests through it.
  EXPECT_EQ(to->GetButton(1)->GetToolBar(), to);
}

TEST_F(ToolBarTest, ClicksRunTheActionAndDropDownsFireWithTheScreenRectangle) {
  CVrnToolBar* bar = Bar();
  CVrnAction* play = Action(7, L"Play");
  int runs = 0;
  // The counter tells a run of the action from a mere press of the button; it has to stay at 2
  // through the drop-down below.
  play->SetHandler([&](CVrnAction*) { ++runs; });
  auto* menu = Button(Action(8, L"Layouts"));
  menu->SetDropDownStyle(CVrnToolBarButton::kArrow);
  bar->AddButton(Button(play));
  bar->AddButton(menu);

  t::Click(Screen(bar->m_hWnd, POINT{5, 5}));
  plat::ui::PumpMessages();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(bar->Execute(7));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(bar->Execute(99));
  EXPECT_EQ(bar->FindAction(8), m_actions[1].get());

  // Copies the arguments, because the bar fires the event with the address of a local that is gone
  // after the call. A clone writes to the same vector, so calls on a copy are seen too.
  struct Recorder : vrn::CEventHandlerT<CToolBarDropDownArgs> {
    std::vector<CToolBarDropDownArgs>* seen;
    explicit Recorder(std::vector<CToolBarDropDownArgs>* s) : seen(s) {}
    void Invoke(CToolBarDropDownArgs* args) override { seen->push_back(*args); }
    CEventHandlerT* Clone() const override { return new Recorder(seen); }
    bool Equals(const CEventHandlerT*) const override { return false; }
  };
  std::vector<CToolBarDropDownArgs> drops;
  menu->OnDropDown.Add(new Recorder(&drops));
  const RECT r = ItemRect(*bar, 1);
  // Four pixels in from the right edge lies in the arrow part, which sends the drop-down
  // notification instead of a command.
  t::Click(Screen(bar->m_hWnd, POINT{r.right - 4, 8}));
  plat::ui::PumpMessages();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].button, menu);
  // The control reports the button in client coordinates, while the event has to carry screen
  // coordinates; the size stays the same.
  const POINT corner = Screen(bar->m_hWnd, POINT{r.left, r.top});
  EXPECT_EQ(drops[0].rect.left, corner.x);
  EXPECT_EQ(drops[0].rect.top, corner.y);
  EXPECT_EQ(drops[0].rect.right - drops[0].rect.left, r.right - r.left);
  EXPECT_EQ(runs, 2);

  // A check button shows its action's state after the click, whatever the handler did with it.
  CVrnAction* loop = Action(9, L"Loop", -1, true);
  CVrnAction* mute = Action(10, L"Mute", -1, true);
  // The control flips a check button by itself on a click. Loop has no handler, so its button has
  // to go back to unchecked, while mute's handler really checks the action.
  mute->SetHandler([](CVrnAction* a) { a->SetChecked(!a->IsChecked()); });
  bar->AddButton(Button(loop));
  bar->AddButton(Button(mute));
  for (int id : {9, 10}) {
    // Earlier items shift the position, so the index is looked up from the command id.
    const RECT button = ItemRect(*bar, static_cast<int>(::SendMessageW(bar->m_hWnd, TB_COMMANDTOINDEX, id, 0)));
    t::Click(Screen(bar->m_hWnd, POINT{(button.left + button.right) / 2, 8}));
    plat::ui::PumpMessages();
  }
  EXPECT_FALSE(loop->IsChecked());
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_ISBUTTONCHECKED, 9, 0), FALSE);
  EXPECT_TRUE(mute->IsChecked());
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_ISBUTTONCHECKED, 10, 0), TRUE);
}

TEST_F(ToolBarTest, PicturesAreSharedAndDisabledOnesAreGreyLighterAndKeyed) {
  ToolBarImageLists* shared = GetSharedToolBarImageLists();
  // Asking first loads the picture, so the counts below start from a list that already holds it.
  const int known = ToolBarImageLists_GetIndex(shared, kRedSquare);
  ASSERT_GE(known, 0);
  const int before = ImageList_GetImageCount(shared->normal.Get());
  EXPECT_EQ(ToolBarImageLists_GetIndex(shared, 64999), -1) << "no such bitmap";
  // A failed load must leave both lists as they were, or later pictures would no longer sit at the
  // place of their id.
  EXPECT_EQ(ImageList_GetImageCount(shared->normal.Get()), before);
  EXPECT_EQ(ImageList_GetImageCount(shared->disabled.Get()), before);
  EXPECT_EQ(ToolBarImageLists_Find(shared, 64999), -1);
  // A negative id means no picture and is answered without a load, unlike the -1 for a bitmap that
  // is missing.
  EXPECT_EQ(ToolBarImageLists_GetIndex(shared, -5), kToolBarNoImage);

  // Two bars, the same picture: one place in the lists.
  CVrnToolBar* first = Bar(false);
  first->AddButton(Button(Action(1, L"Red", kRedSquare)));
  CVrnAction* greyed = Action(2, L"Red too", kRedSquare);
  // A disabled button is drawn from the second list, which gives the grey pixels compared below.
  greyed->SetEnabled(false);
  first->AddButton(Button(greyed));
  Create(first);
  CVrnToolBar* second = Bar();
  second->AddButton(Button(Action(3, L"Red again", kRedSquare)));
  EXPECT_EQ(first->GetButton(0)->GetImageIndex(), known);
  EXPECT_EQ(second->GetButton(0)->GetImageIndex(), known);
  EXPECT_EQ(ImageList_GetImageCount(shared->normal.Get()), before);
  EXPECT_EQ(std::count(shared->ids.begin(), shared->ids.end(), kRedSquare), 1);

  ::InvalidateRect(m_frame.m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_frame.m_hWnd);
  const RECT normal = ItemRect(*first, 0), disabled = ItemRect(*first, 1);
  // The picture's square is at (4..11) of the 16 x 16 picture, the picture at (4, 3) in its button.
  const POINT inside{8, 3 + 8}, outside{4 + 1, 3 + 1};
  const COLORREF red = t::Pixel(first->m_hWnd, POINT{normal.left + inside.x, inside.y});
  const COLORREF grey = t::Pixel(first->m_hWnd, POINT{disabled.left + inside.x, inside.y});
  EXPECT_EQ(red, RGB(200, 30, 30));
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  EXPECT_EQ(GetGValue(grey), GetBValue(grey));
  // Equal channels alone would also fit a dark grey, so the brightness has to exceed the red's 810
  // as well.
  EXPECT_GT(Luma(grey), Luma(red));
  // The empty part shows the bar's background, which a transparent bar takes from its parent.
  const COLORREF parent = t::Pixel(m_frame.m_hWnd, POINT{disabled.left + outside.x, outside.y});
  EXPECT_EQ(t::Pixel(first->m_hWnd, POINT{disabled.left + outside.x, outside.y}), parent);
  EXPECT_EQ(t::Pixel(first->m_hWnd, POINT{normal.left + outside.x, outside.y}), parent);

  // An action's new picture shows.
  m_actions[0]->SetImageId(kBlueSquare);
  ::UpdateWindow(m_frame.m_hWnd);
  EXPECT_EQ(t::Pixel(first->m_hWnd, POINT{normal.left + inside.x, inside.y}), RGB(20, 60, 200));

  // A bar of texts alone shows a picture its action gets later.
  CVrnToolBar* texts = Bar();
  CVrnAction* later = Action(4, L"Later");
  texts->AddButton(Button(later));
  // No button has had a picture yet, so the bar has not given the control its lists.
  EXPECT_EQ(texts->GetImageList(), nullptr);
  later->SetImageId(kBlueSquare);
  EXPECT_EQ(texts->GetImageList(), shared->normal.Get());
  ::UpdateWindow(m_frame.m_hWnd);
  const RECT shown = ItemRect(*texts, 0);
  // The picture's position beside or above the text is not assumed, so the whole button is
  // searched. A square of 8 x 8 has 64 pixels, and more than 50 asks for nearly the whole of it.
  int blue = 0;
  for (int y = shown.top; y < shown.bottom; ++y)
    for (int x = shown.left; x < shown.right; ++x) blue += t::Pixel(texts->m_hWnd, POINT{x, y}) == RGB(20, 60, 200);
  EXPECT_GT(blue, 50);
}

TEST_F(ToolBarTest, TheMeasureIsTheButtonsSideBySideAndSwappedInAVerticalBar) {
  CVrnToolBar* bar = Bar(false);
  // Button 1 asks for a separator after it, so the control holds four items.
  for (int id = 1; id <= 3; ++id) bar->AddButton(Button(Action(id, L"x", kRedSquare), false, id == 1));
  bar->ResetMeasure();
  SIZE measured{};
  bar->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 16) << "the preferred size without a window";
  Create(bar);
  bar->ResetMeasure();
  bar->GetMeasuredSize(&measured);
  // Three buttons of 23 and a separator of 8 make 77.
  EXPECT_EQ(measured.cx, 3 * 23 + 8);
  EXPECT_EQ(measured.cy, 22 + 2);

  CVrnToolBar* vertical = Bar(false);
  // Set before creation, because the window is made with the bar's stored style.
  vertical->SetStyle(vertical->GetStyle() | CCS_VERT);
  for (int id = 4; id <= 6; ++id) vertical->AddButton(Button(Action(id, L"x", kRedSquare), false, id == 4));
  Create(vertical);
  EXPECT_EQ(ControlButton(*vertical, 1).fsState & TBSTATE_WRAP, TBSTATE_WRAP) << "separators wrap too";
  // Index 1 is the separator, so index 2 is button 5, which has to start a new row at the left
  // edge.
  EXPECT_EQ(ItemRect(*vertical, 2).left, 0);
  EXPECT_GT(ItemRect(*vertical, 2).top, ItemRect(*vertical, 0).top);
  vertical->ResetMeasure();
  vertical->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 22 + 2);
  // The length is the sum of the item widths here too, and the separator is as wide as a button in
  // a vertical bar: 69 + 23 = 92.
  EXPECT_EQ(measured.cy, 3 * 23 + 23);
}

TEST_F(ToolBarTest, InARebarBandTheTipAsksTheBarForItsText) {
  CVrnReBar rebar;
  ASSERT_NE(rebar.Create(m_frame.m_hWnd), nullptr);
  ::MoveWindow(rebar.m_hWnd, 0, 0, 400, 40, TRUE);
  auto* bar = new CVrnToolBar();  // the band's child; deleted below
  CVrnAction* save = Action(11, L"Save\nSave the file");
  save->SetAccelKey('s');
  save->SetAccelModifiers(0x08);
  bar->AddButton(Button(save));
  rebar.GetBand("maintoolbar")->SetChild(bar);
  HWND tip = bar->GetToolTips();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(::GetWindowLongPtrW(tip, GWLP_USERDATA)), bar->m_hWnd);
  const RECT r = ItemRect(*bar, 0);
  t::MoveMouse(Screen(bar->m_hWnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
  // Waits for the tip's own initial delay instead of a fixed time, so the tip is due when the wait
  // ends.
  Wait(static_cast<std::uint64_t>(::SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  ASSERT_TRUE(::IsWindowVisible(tip));
  wchar_t text[64] = {};
  ::SendMessageW(tip, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::wstring(text), L"Save the file (Ctrl+S)");
  // Takes the bar's window along as a child, and the bar destroys its tip on the way. The bar
  // object outlives its window and is deleted separately.
  rebar.DestroyWindow();
  EXPECT_FALSE(::IsWindow(tip));
  delete bar;
}

TEST_F(ToolBarTest, ManyBarsMadeAndDestroyedLeaveNoImageListsOrGdiObjects) {
  // The shared lists and this picture stay for the life of the process. Loading them before the
  // first count keeps them from looking like a leak.
  ToolBarImageLists_GetIndex(GetSharedToolBarImageLists(), kRedSquare);
  auto counts = [] {
    using plat::gdi::Kind;
    return std::vector<std::size_t>{plat::gdi::ImageListLiveCount(), plat::gdi::LiveCount(Kind::Bitmap),
                                    plat::gdi::LiveCount(Kind::Dc),  plat::gdi::LiveCount(Kind::Brush),
                                    plat::gdi::LiveCount(Kind::Pen), plat::gdi::LiveCount(Kind::Icon)};
  };
  const auto before = counts();
  for (int i = 0; i < 1000; ++i) {
    CVrnToolBar bar;
    // Bars 0, 3, 6 and so on, 334 of the 1000, own a private set that their destructor has to
    // free.
    if (i % 3 == 0) bar.SetImageLists(nullptr);  // a set of its own
    // Declared after the bar, so it is destroyed first, and the second button has to cope with
    // losing its action while still in the bar.
    CVrnAction action(500, -1, kRedSquare, false);
    action.SetText(L"Red");
    bar.AddButton(new CVrnToolBarButton(&action, false, false));
    bar.Create(m_frame.m_hWnd);
    ::UpdateWindow(bar.m_hWnd);
    IVrnToolBarButton* first = bar.GetButton(0);
    ASSERT_TRUE(bar.RemoveButton(first));
    // A removed button is the caller's again, so it is deleted here, while the second one is left
    // to the bar.
    first->Delete();
    bar.AddButton(new CVrnToolBarButton(&action, true, true));
    bar.DestroyWindow();
  }
  EXPECT_EQ(counts(), before);
}

TEST_F(ToolBarTest, TheControlFactoryMakesToolBarsByName) {
  CVrnCtrlFactoryImpl table;
  vrn::ui::bars::RegisterControls(table);
  IVrnWindow* made = table.Create("CVrnToolBar");
  ASSERT_NE(made, nullptr);
  auto* bar = dynamic_cast<CVrnToolBar*>(made);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->Create(m_frame.m_hWnd), nullptr);
  wchar_t name[32] = {};
  ::GetClassNameW(bar->m_hWnd, name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnToolbar");
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(bar->m_hWnd, GWL_STYLE));
  // Masks the style first, so bits that the control or the parent adds do not matter.
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CVrnToolBar::kStyle),
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CVrnToolBar::kStyle);
  EXPECT_EQ(::GetWindowLongW(bar->m_hWnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  EXPECT_EQ(::SendMessageW(bar->m_hWnd, TB_GETEXTENDEDSTYLE, 0, 0), TBSTYLE_EX_DRAWDDARROWS);
  made->Delete();

  // A stored style of 0 makes a visible child that clips.
  CVrnToolBar plain;
  plain.SetStyle(0);
  ASSERT_NE(plain.Create(m_frame.m_hWnd), nullptr);
  const DWORD given = static_cast<DWORD>(::GetWindowLongW(plain.m_hWnd, GWL_STYLE));
  EXPECT_EQ(given & (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

}  // namespace
