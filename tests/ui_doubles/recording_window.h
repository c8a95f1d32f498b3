// A stand-in for a framework control: it records the properties set on it, in
// order, and the links made to it; as a container it owns its children as the
// containers do (Delete deletes them). Every instance is counted, so a test
// sees a control that nobody deleted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/window_interfaces.h"
#include "tests/ui_doubles/null_window.h"

namespace q7test::ui {

class CRecordingWindow : public CNullWindow {
 public:
  using Value = std::variant<std::int32_t, std::string>;

  explicit CRecordingWindow(std::string className, bool container = false);
  ~CRecordingWindow() override;
  CRecordingWindow(const CRecordingWindow&) = delete;
  CRecordingWindow& operator=(const CRecordingWindow&) = delete;

  // Instances alive in the process.
  static int Live();

  std::string className;
  bool container;
  bool refuseChildren = false;             // AddChild keeps nothing, as a window that is no container
  std::vector<std::pair<int, Value>> set;  // every property set, in order
  std::vector<IVrnWindow*> children;
  std::vector<IVrnWindow*> columnLinks, rowLinks;  // the windows LinkColumnAxis (LinkRowAxis) was called with
  IVrnWindow* parent = nullptr;

  // The last value set for the id, if any.
  const Value* Find(int id) const;
  int IntOr(int id, int fallback) const;

  void Delete() override { delete this; }
  void GetTypeName(std::string& name) override { name = className; }
  bool IsContainer() override { return container; }
  // Containers know the link names 65 and 66; everything else reads back what was set.
  bool GetStringProperty(int id, std::string& value) override;
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetStringProperty(int id, const std::string& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  IVrnWindow* GetParent() override { return parent; }
  void SetParent(IVrnWindow* p) override { parent = p; }
  int AddChild(IVrnWindow* child) override;
  int InsertChild(int, IVrnWindow* child) override { return AddChild(child); }
  void RemoveChild(IVrnWindow* child) override;
  void RemoveAllChildren() override;
  int GetChildCount() override { return static_cast<int>(children.size()); }
  bool FindChild(IVrnWindow* child, int& index) override;
  IVrnWindow* GetChild(int index) override;
  void LinkColumnAxis(IVrnWindow* other) override { columnLinks.push_back(other); }
  void LinkRowAxis(IVrnWindow* other) override { rowLinks.push_back(other); }
};

// Whether the table's class name stands for a container (panels, group boxes, splitters, tabs, roll-outs).
bool IsContainerClass(const std::string& className);

// Registers a recording stand-in for each class name of the control table that the factory does not know yet,
// so builds of real descriptions run before the control libraries exist; real classes win once registered.
void RegisterStandIns(IVrnCtrlFactory& factory);

// The class names of the control table.
const std::vector<std::string>& TableClassNames();

}  // namespace q7test::ui
