// The quantity table and its parts. The table is filled on the UI thread at
// start-up; afterwards look-ups come from any thread (the export builds its
// converters on I/O threads) and may add placeholder units, so every look-up
// and every change of the table, its quantities' unit maps and its index takes
// the table's one lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/units/units.h"
#include "platform/base/sync.h"

class CQuantity;
class CQuantityMgr;

// The dimension of a quantity: exponents of the seven SI bases.
class CSIQuantity {
 public:
  struct Base {
    const char* symbol;
    std::int32_t exponent;
  };
  static constexpr std::size_t kBaseCount = 7;  // m, kg, s, A, K, mol, cd

  CSIQuantity();
  // Reads an expression of terms joined by "." ("kg.m.s-2"): each term a base
  // symbol or the symbol of a quantity ResolveQuantity knows, with an optional
  // integer exponent ("%i" form). False at the first term that does not read or
  // resolve; the text is kept either way.
  bool SetSI(const std::string& text);
  const std::array<Base, kBaseCount>& GetBases() const { return m_bases; }
  std::int32_t GetExponent(const char* baseSymbol) const;  // 0 for a symbol that is no base

  virtual CSIQuantity* ResolveQuantity(const std::string& symbol) = 0;
  virtual ~CSIQuantity() = default;

 protected:
  std::string m_si;
  std::array<Base, kBaseCount> m_bases;
};

class CUnit final : public IUnit {
 public:
  CUnit(const std::wstring& name, const std::string& symbol, const std::wstring& display, bool placeholder);

  void GetConversion(double& scalar, double& offset) override;
  void SetConversion(double scalar, double offset) override;
  const std::wstring& GetName() override { return m_name; }
  const std::wstring& GetDisplaySymbol() override { return m_display; }
  const std::string& GetSymbol() override { return m_symbol; }
  IQuantity* GetQuantity() override;
  double GetScalar() override { return m_scalar; }
  double GetOffset() override { return m_offset; }
  void ToSI(double* values, std::size_t count) override;
  double ToSI(double value) override { return (value - m_offset) / m_scalar; }
  double ToSIDelta(double value) override { return value / m_scalar; }
  void FromSI(double* values, std::size_t count) override;
  double FromSI(double value) override { return value * m_scalar + m_offset; }
  double FromSIDelta(double value) override { return value * m_scalar; }
  bool Accept(IUnitsAction& action) override { return action.VisitUnit(this); }
  bool IsPlaceholder() override { return m_placeholder; }
  virtual ~CUnit() = default;

  // Aliases are further symbols of the unit, kept in the order added (duplicates too); the unit's quantity
  // indexes them for its look-ups.
  void AddAlias(const std::string& symbol);
  const std::vector<std::string>& GetAliases() const { return m_aliases; }
  bool MatchesSymbol(const std::string& symbol) const;
  void SetQuantity(CQuantity* quantity) { m_quantity = quantity; }

 private:
  friend class CQuantity;

  CQuantity* m_quantity = nullptr;
  std::wstring m_name;
  std::string m_symbol;
  std::wstring m_display;
  bool m_placeholder;
  std::vector<std::string> m_aliases;
  double m_scalar = 1.0;
  double m_offset = 0.0;
};

class CQuantity final : public CSIQuantity, public IQuantity {
 public:
  CQuantity(const std::string& symbol, const std::wstring& name);

  CSIQuantity* ResolveQuantity(const std::string& symbol) override;
  ~CQuantity() override;

  const std::string& GetSymbol() override { return m_symbol; }
  const std::string& GetSI() override { return m_si; }
  const std::wstring& GetName() override { return m_name; }
  const std::wstring& GetDisplaySymbol() override { return m_display; }
  IUnit* AddUnit(const std::wstring& name, const std::string& symbol, const std::wstring& display,
                 bool placeholder) override;
  void RemoveUnit(IUnit* unit) override;
  IUnit* GetUnit(const std::string& symbol) override;
  IUnit* FindUnit(const std::string& symbol) override;
  IUnit* GetSIUnit() override { return FindUnit(m_symbol); }
  std::size_t GetUnitCount() override;
  bool CreateConverter(const std::string& from, const std::string& to, IUnitConverter** out) override;
  bool Accept(IUnitsAction& action) override;

  CQuantityMgr* GetOwner() const { return m_owner; }
  void SetOwner(CQuantityMgr* owner) { m_owner = owner; }

 private:
  friend class CUnit;

  // The owner's lock, or none for a quantity that belongs to no table.
  std::unique_lock<plat::CriticalSection> LockTable();
  // The unit of that symbol, else the first unit in symbol order that has it as an alias.
  CUnit* FindUnitLocked(const std::string& symbol);
  void AddAliasOf(CUnit* unit, const std::string& alias);

  CQuantityMgr* m_owner = nullptr;
  std::string m_symbol;
  std::wstring m_name;
  std::wstring m_display;
  std::map<std::string, std::unique_ptr<CUnit>> m_units;
  std::multimap<std::string, CUnit*> m_aliases;  // every alias of every unit, so a look-up never walks the units
};

class CUnitConverter final : public IUnitConverter {
 public:
  // The identity when either unit is null or both are the same object.
  CUnitConverter(IUnit* from, IUnit* to);

  void Destroy() override { delete this; }
  void ConvertArray(double* values, std::size_t count) override;
  double Convert(double value) override { return m_identity ? value : value * m_scalar + m_offset; }

  bool IsIdentity() const { return m_identity; }
  double GetScalar() const { return m_scalar; }
  double GetOffset() const { return m_offset; }

 private:
  ~CUnitConverter() = default;

  bool m_identity;
  double m_scalar = 1.0;
  double m_offset = 0.0;
};

// Fills a unit index with every unit's symbol and aliases; a later entry replaces an earlier one.
class COptimiser final : public IUnitsAction {
 public:
  explicit COptimiser(std::map<std::string, IUnit*>& index) : m_index(index) {}
  bool BeginQuantity(IQuantity*) override { return true; }
  bool EndQuantity(IQuantity*) override { return true; }
  bool VisitUnit(IUnit* unit) override;

 private:
  std::map<std::string, IUnit*>& m_index;
};

class CQuantityMgr final : public IQuantityMgr {
 public:
  CQuantityMgr() = default;
  CQuantityMgr(const CQuantityMgr&) = delete;
  CQuantityMgr& operator=(const CQuantityMgr&) = delete;

  void Destroy() override { delete this; }
  IQuantity* AddQuantity(const std::string& symbol, const std::wstring& name, const std::string& si) override;
  // The removed quantity's units leave the index too, so no look-up hands out a unit its new owner may delete.
  void RemoveQuantity(IQuantity* quantity) override;
  IQuantity* FindQuantity(const std::string& symbol) override;
  IQuantity* FindQuantityByName(const std::wstring& name) override;
  std::size_t GetQuantityCount() override;
  IUnit* FindUnit(const std::string& symbol) override;
  void Accept(IUnitsAction& action) override;
  void Optimise() override;
  virtual ~CQuantityMgr();

  // The quantity with exactly this symbol (no index fallback).
  CQuantity* FindExact(const std::string& symbol);
  // Drops every index entry that names the unit (it is about to be deleted).
  void ForgetUnit(IUnit* unit);
  bool IsIndexed(const std::string& symbol);
  plat::CriticalSection& Lock() { return m_lock; }

 private:
  std::map<std::string, std::unique_ptr<CQuantity>> m_quantities;
  std::map<std::string, IUnit*> m_index;
  plat::CriticalSection m_lock;
};
