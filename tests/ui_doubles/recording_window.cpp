/*
 * Keeps a control's properties as an append-only log: the setters push on `set`, and the getters
 * go through Find, which searches it from the back. AddChild and the remove methods keep a
 * container's list and its children's parent pointers in step, because the destructor deletes
 * whatever is still listed. The factory class at the top makes such windows by class name, and
 * RegisterStandIns hands one to the control factory for each table name that has none.
 */
#include "tests/ui_doubles/recording_window.h"

#include <algorithm>
#include <atomic>

namespace q7test::ui {

namespace {

// Atomic, so the count stays right when windows are made and deleted on several threads.
std::atomic<int> g_live{0};

class CStandInFactory final : public IVrnWindowFactory {
 public:
  explicit CStandInFactory(std::string className) : m_className(std::move(className)) {}
  // The caller gets a bare pointer; the window ends through Delete(), called directly or by the
  // container that holds it.
  IVrnWindow* Create() override { return new CRecordingWindow(m_className, IsContainerClass(m_className)); }

 private:
  std::string m_className;
};

}  // namespace

CRecordingWindow::CRecordingWindow(std::string name, bool isContainer)
    : className(std::move(name)), container(isContainer) {
  ++g_live;
}

CRecordingWindow::~CRecordingWindow() {
  // A child deleted on its own must be taken out with RemoveChild first, or this loop would delete
  // it a second time.
  for (IVrnWindow* child : children) child->Delete();
  --g_live;
}

int CRecordingWindow::Live() { return g_live.load(); }

const CRecordingWindow::Value* CRecordingWindow::Find(int id) const {
  // Searching backwards makes the latest setting win: after id 5 is set to 1 and then to 2, this
  // finds 2. The pointer leads into `set`, so the next setter call may invalidate it.
  for (auto it = set.rbegin(); it != set.rend(); ++it)
    if (it->first == id) return &it->second;
  return nullptr;
}

int CRecordingWindow::IntOr(int id, int fallback) const {
  const Value* v = Find(id);
  // A value held as a string also gives the fallback, not a conversion.
  return v && std::holds_alternative<std::int32_t>(*v) ? std::get<std::int32_t>(*v) : fallback;
}

bool CRecordingWindow::GetStringProperty(int id, std::string& value) {
  const Value* v = Find(id);
  // A window that is no container refuses these two ids even if they were set, and leaves `value`
  // as it was.
  if ((id == 65 || id == 66) && !container) return false;
  value = v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
  return v || id == 65 || id == 66;
}

bool CRecordingWindow::GetIntProperty(int id, std::int32_t& value) {
  const Value* v = Find(id);
  // On failure `value` stays untouched, so callers can preset a default.
  if (!v || !std::holds_alternative<std::int32_t>(*v)) return false;
  value = std::get<std::int32_t>(*v);
  return true;
}

bool CRecordingWindow::SetStringProperty(int id, const std::string& value) {
  set.emplace_back(id, value);
  return true;
}

bool CRecordingWindow::SetIntProperty(int id, std::int32_t value) {
  set.emplace_back(id, value);
  return true;
}

int CRecordingWindow::AddChild(IVrnWindow* child) {
  if (!container || refuseChildren) return 0;
  const int index = static_cast<int>(children.size());
  // The old parent lets go first, since its RemoveChild clears the parent pointer that the next
  // line sets. The child thus sits in one list and has one owner to delete it.
  if (IVrnWindow* old = child->GetParent()) old->RemoveChild(child);
  child->SetParent(this);
  children.push_back(child);
  return index;
}

void CRecordingWindow::RemoveChild(IVrnWindow* child) {
  auto it = std::find(children.begin(), children.end(), child);
  // A window that is not listed keeps its parent. One that is removed is not deleted: the caller
  // owns it from here.
  if (it == children.end()) return;
  child->SetParent(nullptr);
  children.erase(it);
}

void CRecordingWindow::RemoveAllChildren() {
  // Releases the children without deleting them, so they outlive this window.
  for (IVrnWindow* child : children) child->SetParent(nullptr);
  children.clear();
}

bool CRecordingWindow::FindChild(IVrnWindow* child, int& index) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return false;
  index = static_cast<int>(it - children.begin());
  return true;
}

IVrnWindow* CRecordingWindow::GetChild(int index) {
  return index >= 0 && index < GetChildCount() ? children[index] : nullptr;
}

bool IsContainerClass(const std::string& name) {
  static const char* const kContainers[] = {
      "CVrnGroupBox",    "CVrnHSplitterPanel",  "CVrnInfoPanel",     "CVrnPanel",         "CVrnSwitchPanel",
      "CVrnTabPanel",    "CVrnVSplitterPanel",  "CVrnCheckedGroupBox", "CVrnCollapsePanel", "CVrnRolloutPanel",
      "CVrnWindowlessPanel"};
  // Compares whole strings, case included; "CVrnTabControl" is therefore no container although
  // "CVrnTabPanel" is.
  return std::find(std::begin(kContainers), std::end(kContainers), name) != std::end(kContainers);
}

const std::vector<std::string>& TableClassNames() {
  static const std::vector<std::string> names = {
      "CVrnBitmapButton", "CVrnButton", "CVrnCheckBox", "CVrnCommandButton", "CVrnSplitButton", "CVrnColorButton",
      "CVrnColorSwatch", "CVrnComboBox", "CVrnComboBoxOwnerDrawn", "CVrnDateTime", "CVrnEdit", "CVrnFloatEdit",
      "CVrnFloatSpinEdit", "CVrnGroupBox", "CVrnHorizontalRule", "CVrnHSplitterPanel", "CVrnHyperLink", "CVrnImage",
      "CVrnInfoPanel", "CVrnIntEdit", "CVrnHexEdit", "CVrnIntSpinEdit", "CVrnListBox", "CVrnListView", "CVrnPanel",
      "CVrnPathEdit", "CVrnProgressBar", "CVrnRadioButton", "CVrnRichEdit", "CVrnStatic", "CVrnStaticEdit",
      "CVrnSwitchPanel", "CVrnTabPanel", "CVrnTabBar", "CVrnTabControl", "CVrnTree", "CVrnTreeListView",
      "CVrnTreeListViewEx", "CVrnToolBar", "CVrnTrackBar", "CVrnVSplitterPanel", "CVrnVerticalRule",
      "CVrnCheckedGroupBox", "CVrnExplorerTree", "CVrnPropertyGrid", "CVrnCollapsePanel", "CVrnRolloutPanel",
      "CVrnSyntaxHighlight", "CVrnHTML", "CVrnHTMLEditor", "CVrnVideo", "CVrnVideoPreview", "CVrnCustom",
      "CVrnFontSelect", "CVrnWindowlessPanel"};
  return names;
}

void RegisterStandIns(IVrnCtrlFactory& factory) {
  for (const std::string& name : TableClassNames())
    if (!factory.GetFactory(name)) factory.Register(name, std::make_unique<CStandInFactory>(name));
}

}  // namespace q7test::ui
