#include "common/ui/core/ui_builder.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/ui/core/char_resource.h"
#include "common/ui/core/ui_records.h"

namespace {
constexpr const char* kRootName = "__Root";
}  // namespace

// The state of one build. Controls the build made belong to it until "]" hands them to a parent; one that is
// never handed over is deleted here, and every name of it and of what it holds leaves the map.
class CUIBuilder::CParse {
 public:
  explicit CParse(CUIBuilder& owner) : m_owner(owner), m_current(owner.m_root) { m_parents.push_back(owner.m_root); }
  ~CParse() {
    // Reached at the end of the stream and when an exception leaves the build alike.
    while (!m_pending.empty()) Discard(m_pending.back());
  }

  void Run(std::span<const unsigned char> bytes) {
    vrn::ui::CUIRecordReader reader(bytes);
    vrn::ui::UIRecord record;
    while (reader.Next(record) == vrn::ui::UIReadResult::kRecord) {
      switch (record.tag) {
        case vrn::ui::kTagCreate: Create(record); break;
        case vrn::ui::kTagInt:
          if (!Bounded(record)) return;
          if (m_current) m_current->SetIntProperty(static_cast<int>(record.id), record.value);
          break;
        case vrn::ui::kTagString:
          if (m_current) m_current->SetStringProperty(static_cast<int>(record.id), std::string(record.name));
          break;
        case vrn::ui::kTagAdd: Add(); break;
        case vrn::ui::kTagPush:
          if (!m_current) {
            if (!SkipSubtree(reader)) return;
          } else {
            if (m_parents.size() > kMaxUINesting) return;
            m_parents.push_back(m_current);
          }
          break;
        case vrn::ui::kTagPop:
          if (m_parents.size() > 1) {  // the root stays
            IVrnWindow* popped = m_parents.back();
            m_parents.pop_back();
            DropIfLoose(popped);
          }
          break;
        default: return;  // "q"
      }
    }
  }

 private:
  // A cell, span or size past its bound ends the build there, with one log line naming the description
  // and the record: the layout would set aside its grid for it.
  bool Bounded(const vrn::ui::UIRecord& record) const {
    const std::string why = UIValueRefusal(record.id, record.value);
    if (why.empty()) return true;
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%zX", record.offset);
    if (ILogMgr* log = GetAppContext()->GetLogMgr())
      log->Log(kLogWarning, "UI description \"" + WideToUtf8(m_owner.m_source) + "\", record at offset " + offset +
                                ": " + why + "; the description is refused from there");
    return false;
  }

  bool IsPending(IVrnWindow* w) const { return std::find(m_pending.begin(), m_pending.end(), w) != m_pending.end(); }
  bool IsParent(IVrnWindow* w) const { return std::find(m_parents.begin(), m_parents.end(), w) != m_parents.end(); }

  void Create(const vrn::ui::UIRecord& record) {
    IVrnWindow* previous = m_current;
    const std::string className(record.className);
    IVrnWindow* control = m_owner.m_factory->Create(className);
    if (control) m_pending.push_back(control);  // before anything else can throw
    if (!control && m_owner.m_extension) {
      control = m_owner.m_extension->Create(className);
      if (control) m_pending.push_back(control);
    }
    m_current = control;
    auto [entry, added] = m_owner.m_names.try_emplace(std::string(record.name), control);  // the first keeps it
    if (added && control) m_entryOf.emplace(control, entry);
    DropIfLoose(previous);
  }

  void Add() {
    IVrnWindow* child = m_current;
    // Only a control of this build not yet handed over, and never into itself or an ancestor of its parent.
    if (!child || !IsPending(child) || IsParent(child)) return;
    IVrnWindow* parent = m_parents.back();
    parent->AddChild(child);
    if (child->GetParent() == parent) {  // adopted; a window that is no container keeps nothing
      m_pending.erase(std::find(m_pending.begin(), m_pending.end(), child));
    } else {
      Discard(child);  // refused: nobody owns it
    }
  }

  // The records of a "p" under a control no factory made, up to its "o"; false when the stream ends inside.
  static bool SkipSubtree(vrn::ui::CUIRecordReader& reader) {
    std::size_t depth = 1;
    vrn::ui::UIRecord record;
    while (reader.Next(record) == vrn::ui::UIReadResult::kRecord) {
      if (record.tag == vrn::ui::kTagEnd) return false;
      if (record.tag == vrn::ui::kTagPush) ++depth;
      if (record.tag == vrn::ui::kTagPop && --depth == 0) return true;
    }
    return false;
  }

  // A pending control that is neither current nor a parent can no longer be handed over.
  void DropIfLoose(IVrnWindow* w) {
    if (w && w != m_current && IsPending(w) && !IsParent(w)) Discard(w);
  }

  void Discard(IVrnWindow* w) {
    std::unordered_set<IVrnWindow*> tree;
    std::vector<IVrnWindow*> todo{w};  // iterative: the tree may be deep
    while (!todo.empty()) {
      IVrnWindow* node = todo.back();
      todo.pop_back();
      if (!tree.insert(node).second) continue;
      const int count = node->GetChildCount();
      for (int i = 0; i < count; ++i)
        if (IVrnWindow* child = node->GetChild(i)) todo.push_back(child);
    }
    for (IVrnWindow* node : tree) {
      if (auto it = m_entryOf.find(node); it != m_entryOf.end()) {
        m_owner.m_names.erase(it->second);
        m_entryOf.erase(it);
      }
    }
    if (tree.count(m_current)) m_current = nullptr;
    m_pending.erase(std::find(m_pending.begin(), m_pending.end(), w));
    w->Delete();
  }

  CUIBuilder& m_owner;
  IVrnWindow* m_current;
  std::deque<IVrnWindow*> m_parents;
  std::vector<IVrnWindow*> m_pending;
  // The map entry of each control this build entered, so a deleted one leaves without a search of the map.
  std::unordered_map<IVrnWindow*, std::map<std::string, IVrnWindow*, std::less<>>::iterator> m_entryOf;
};

CUIBuilder::CUIBuilder(IVrnWindow* root, IVrnCtrlFactoryEx* extension)
    : m_root(root), m_factory(&GetCtrlFactory()), m_extension(extension) {}

CUIBuilder::~CUIBuilder() {
  if (m_extension) m_extension->Release();
}

IVrnWindow* CUIBuilder::FindControl(std::string_view name) const {
  auto it = m_names.find(name);
  return it == m_names.end() ? nullptr : it->second;
}

void CUIBuilder::Parse(std::span<const unsigned char> bytes) {
  m_names.try_emplace(kRootName, m_root);
  if (!m_root) return;
  {
    CParse parse(*this);
    parse.Run(bytes);
  }
  LinkAxes();
}

void CUIBuilder::LinkAxes() {
  for (const auto& [name, control] : m_names) {
    if (!control) continue;
    std::string text;
    if (control->GetStringProperty(kPropLinkColumns, text) && !text.empty() && text != name)
      if (IVrnWindow* owner = FindControl(text)) owner->LinkColumnAxis(control);
    text.clear();
    if (control->GetStringProperty(kPropLinkRows, text) && !text.empty() && text != name)
      if (IVrnWindow* owner = FindControl(text)) owner->LinkRowAxis(control);
  }
}

CDefaultUIBuilder::CDefaultUIBuilder(int number, IVrnWindow* root, IVrnCtrlFactoryEx* extension)
    : CUIBuilder(root, extension), m_sourceKind(0), m_number(number) {
  SetSource(L"#" + std::to_wstring(number));
  Build();
}

CDefaultUIBuilder::CDefaultUIBuilder(const std::wstring& name, IVrnWindow* root, IVrnCtrlFactoryEx* extension)
    : CUIBuilder(root, extension), m_sourceKind(1), m_number(-1), m_name(name) {
  SetSource(name);
  Build();
}

CDefaultUIBuilder::~CDefaultUIBuilder() = default;

void CDefaultUIBuilder::Build() {
  std::unique_ptr<CCHARResource> resource = m_sourceKind == 0 ? std::make_unique<CCHARResource>(m_number)
                                                               : std::make_unique<CCHARResource>(m_name);
  const unsigned char* data = resource->GetData();
  Parse({data, resource->GetSize()});
}
