/*
 * Builds a quantity table from an XML units file and keeps the registry that picks an importer by
 * file extension. CUnitsFileFormats::Import passes the path to the importer, which walks the
 * quantities and leaves their contents to ReadUnits and ReadUnit; Optimise then indexes the table
 * before it is returned. The importer remembers its last table by a plain pointer and does not
 * free it, so the caller must.
 */
#include "common/units/units_file.h"

#include <cmath>

#include "common/app/helpers.h"
#include "common/storage/chunk.h"
#include "common/units/quantity_mgr.h"

namespace {

CUnitsFileFormats* g_formats = nullptr;

// A unit that maps SI values to infinities or NaN would pass them on to every client.
bool ConvertsSoundly(IUnit* unit) {
  // ToSI divides by the scalar, so 0 is as harmful as an infinity.
  double scalar = unit->GetScalar();
  double offset = unit->GetOffset();
  return std::isfinite(scalar) && scalar != 0.0 && std::isfinite(offset);
}

// Children apply in file order and each conversion replaces the previous one whole, so a Prefix
// after an SI2Unit also resets the offset to 0.
void ReadUnit(IChunkReader* element, IUnit* unit) {
  for (IChunkReader* child = element->FirstChild(); child; child = element->NextChild()) {
    if (child->IsName("Prefix")) {
      double factor = 0.0;
      if (!child->ReadDouble("Factor", &factor) || std::isnan(factor)) factor = 1.0;
      // A factor of 1000 gives 0.001. A factor of 0 gives an infinity and an infinite one gives 0;
      // ConvertsSoundly catches both later.
      unit->SetConversion(1.0 / factor, 0.0);
    } else if (child->IsName("SI2Unit")) {
      double scalar = 1.0;
      double offset = 0.0;
      if (!child->ReadDouble("Scalar", &scalar)) scalar = 1.0;
      if (!child->ReadDouble("Offset", &offset)) offset = 0.0;
      unit->SetConversion(scalar, offset);
    } else if (child->IsName("Alias")) {
      std::string symbol;
      if (child->ReadString("Symbol", &symbol, true)) static_cast<CUnit*>(unit)->AddAlias(symbol);
    }
  }
}

// The units of a quantity element, or of a "Units" group inside it.
void ReadUnits(IChunkReader* element, IQuantity* quantity) {
  for (IChunkReader* child = element->FirstChild(); child; child = element->NextChild()) {
    if (child->IsName("Units")) {
      ReadUnits(child, quantity);
    } else if (child->IsName("Unit")) {
      std::wstring display;
      child->ReadWString("Display", &display);
      std::wstring name;
      std::string symbol;
      if (!child->ReadWString("Name", &name, true) || !child->ReadString("Symbol", &symbol)) continue;
      IUnit* unit = quantity->AddUnit(name, symbol, display, false);
      if (!unit) continue;
      ReadUnit(child, unit);
      // Tested only after all children are read, so a later conversion can replace a bad one.
      // Removing the unit frees its symbol for a later entry.
      if (!ConvertsSoundly(unit)) quantity->RemoveUnit(unit);
    }
  }
}

}  // namespace

bool CUnitsXMLImporter::Import(const std::wstring& path) {
  // The table of an earlier import already belongs to whoever took it.
  m_table = nullptr;
  IChunkReader* root = nullptr;
  if (!Storage::CreateXMLFileReader(path, &root)) return false;
  auto* table = new CQuantityMgr();
  m_table = table;
  if (IChunkReader* container = root->FirstChild()) {
    for (IChunkReader* element = container->FirstChild(); element; element = container->NextChild()) {
      if (!element->IsName("Quantity")) continue;
      std::wstring name;
      std::string si;
      std::string symbol;
      element->ReadWString("Name", &name);
      element->ReadString("SI", &si);
      if (!element->ReadString("Symbol", &symbol)) continue;
      // A refused quantity gives null, and its units are skipped with it.
      if (IQuantity* quantity = table->AddQuantity(symbol, name, si)) ReadUnits(element, quantity);
    }
  }
  root->Destroy();
  return true;
}

CUnitsFileFormats::CUnitsFileFormats() { m_importers.push_back(std::make_unique<CUnitsXMLImporter>()); }

CUnitsImporter* CUnitsFileFormats::FindImporter(const std::wstring* path) {
  if (!path) return m_importers.empty() ? nullptr : m_importers.front().get();
  std::size_t dot = path->rfind(L'.');
  std::wstring extension = dot == std::wstring::npos ? std::wstring() : path->substr(dot + 1);
  auto lower = [](std::wstring text) {
    ToLowerAscii(text);
    return text;
  };
  for (auto& importer : m_importers)
    if (lower(importer->GetExtension()) == lower(extension)) return importer.get();
  return nullptr;
}

IQuantityMgr* CUnitsFileFormats::Import(const std::wstring& path) {
  CUnitsImporter* importer = FindImporter(&path);
  if (!importer) return nullptr;
  // The result can be ignored: a failed import leaves the importer's table null, and that null is
  // returned.
  importer->Import(path);
  IQuantityMgr* table = importer->GetQuantityMgr();
  if (table) table->Optimise();
  return table;
}

void InitUnitsLibrary() {
  // A repeated call keeps the existing registry, so pointers to it stay valid.
  if (!g_formats) g_formats = new CUnitsFileFormats();
}

void TermUnitsLibrary() {
  delete g_formats;
  g_formats = nullptr;
}

CUnitsFileFormats* GetUnitsFileFormats() { return g_formats; }
