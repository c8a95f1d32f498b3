// Reading the quantity table from its file, the registry of units file formats
// and the units library's start and end.
//
// The file is a Storage chunk document in its XML form: a container (the
// first element inside a "Voren.Storage" root, or the top-level element)
// holding "Quantity" elements ("Name", "Symbol", "SI"), each with its "Unit"
// elements ("Name", "Symbol", "Display") directly or inside "Units" groups at
// any depth, each unit with "Alias" ("Symbol"), "Prefix" ("Factor") and
// "SI2Unit" ("Scalar", "Offset") children. Element names ignore letter case,
// attribute names do not. Entries that break a rule are skipped one by one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/app/services_fwd.h"

struct IImporter {
  virtual std::wstring GetExtension() = 0;  // without the dot
  virtual std::wstring GetDescription() = 0;
  virtual bool Import(const std::wstring& path) = 0;

 protected:
  ~IImporter() = default;
};

class CUnitsImporter : public IImporter {
 public:
  // The table the last import made; null before the first and after one that
  // could not read its file. Whoever takes it owns it.
  virtual IQuantityMgr* GetQuantityMgr() = 0;
  virtual ~CUnitsImporter() = default;
};

class CUnitsXMLImporter final : public CUnitsImporter {
 public:
  std::wstring GetExtension() override { return L"xml"; }
  std::wstring GetDescription() override { return L"XML Units File"; }
  // False when the file is missing, empty or not well-formed; true otherwise,
  // also when it held nothing usable (the table is then empty).
  bool Import(const std::wstring& path) override;
  IQuantityMgr* GetQuantityMgr() override { return m_table; }

 private:
  IQuantityMgr* m_table = nullptr;
};

class CUnitsFileFormats {
 public:
  CUnitsFileFormats();  // holds the XML importer
  // A null path gives the first importer; else the one whose extension is the
  // text after the path's last ".", ignoring case; null when none.
  CUnitsImporter* FindImporter(const std::wstring* path);
  // A new, indexed table read from the file (the caller owns it), or null.
  IQuantityMgr* Import(const std::wstring& path);

 private:
  std::vector<std::unique_ptr<CUnitsImporter>> m_importers;
};

// Makes the process's registry of units file formats. The unit controls'
// names are bound with the UI framework's (RegisterFrameworkControls, through
// common/ui/views/register_units.h), which runs first: this library cannot
// reach the UI.
void InitUnitsLibrary();
// Deletes the registry; quantity tables already made are not touched, and no
// control name is unbound.
void TermUnitsLibrary();
// Null before InitUnitsLibrary and after TermUnitsLibrary.
CUnitsFileFormats* GetUnitsFileFormats();
