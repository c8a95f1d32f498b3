// Builds a window tree from a UI description resource ("UIFILE") under a root
// container that the owner supplies, and finds the controls by the names the
// resource gives them. The stream is outside data (language packs replace
// resources): every record is checked against the length, and a stream that
// breaks the format ends the build with what was built so far in place.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/ui_records.h"
#include "common/ui/core/window_interfaces.h"

// Property ids the builder itself reads: the names of the containers whose columns (rows) are linked with this one's.
inline constexpr int kPropLinkColumns = 65;
inline constexpr int kPropLinkRows = 66;


class CUIBuilder {
 public:
  // The root is not owned; the extension factory (may be null) is, and is released with the builder.
  CUIBuilder(IVrnWindow* root, IVrnCtrlFactoryEx* extension);
  virtual ~CUIBuilder();
  CUIBuilder(const CUIBuilder&) = delete;
  CUIBuilder& operator=(const CUIBuilder&) = delete;

  // The control entered under exactly that name ("__Root" is the root), or null.
  IVrnWindow* FindControl(std::string_view name) const;

  // Stores in out the control of that name when it is a T, else null; returns out when the name was found.
  template <class T>
  T* GetControl(const char* name, T*& out) const {
    IVrnWindow* found = FindControl(name ? std::string_view(name) : std::string_view());
    out = found ? dynamic_cast<T*>(found) : nullptr;
    return found ? out : nullptr;
  }

  // Runs the records of the stream under the root, then links the axes that containers name.
  void Parse(std::span<const unsigned char> bytes);
  // The description's name in what the build logs.
  void SetSource(std::wstring name) { m_source = std::move(name); }

 private:
  class CParse;
  void LinkAxes();

  IVrnWindow* m_root;
  IVrnCtrlFactory* m_factory;
  IVrnCtrlFactoryEx* m_extension;
  std::map<std::string, IVrnWindow*, std::less<>> m_names;
  std::wstring m_source = L"(stream)";
};

// Builds the resource of that number or name at once, in the constructor. An exception leaving the build
// destroys the CUIBuilder part (releasing the extension factory) and reaches the owner.
class CDefaultUIBuilder : public CUIBuilder {
 public:
  CDefaultUIBuilder(int number, IVrnWindow* root, IVrnCtrlFactoryEx* extension);
  CDefaultUIBuilder(const std::wstring& name, IVrnWindow* root, IVrnCtrlFactoryEx* extension);
  ~CDefaultUIBuilder() override;

 private:
  void Build();

  std::int32_t m_sourceKind;  // 0 by number, 1 by name
  std::int32_t m_number;      // -1 when by name
  std::wstring m_name;
};
