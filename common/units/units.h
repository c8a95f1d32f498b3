// Quantities and units. A unit's value u and the SI value s of the same amount
// are related by u = s * scalar + offset, so every conversion goes through the
// SI unit of the unit's quantity. The table (IQuantityMgr, common/app/
// services_fwd.h) owns its quantities, each quantity its units; pointers to
// them stay valid until the table is destroyed. None of these objects counts
// references. Symbols are UTF-8 and compare byte by byte; names and display
// symbols are wide text.
#pragma once

#include <cstddef>
#include <string>

#include "common/app/services_fwd.h"

struct IUnitConverter;

struct IQuantity {
  virtual const std::string& GetSymbol() = 0;
  // The SI expression as last given ("kg.m.s-2").
  virtual const std::string& GetSI() = 0;
  virtual const std::wstring& GetName() = 0;
  virtual const std::wstring& GetDisplaySymbol() = 0;
  // Null when the symbol is already a unit's symbol or alias in this quantity.
  // An empty display symbol shows the symbol.
  virtual IUnit* AddUnit(const std::wstring& name, const std::string& symbol, const std::wstring& display,
                         bool placeholder) = 0;
  // Deletes the unit that the given unit's symbol finds here.
  virtual void RemoveUnit(IUnit* unit) = 0;
  // FindUnit, and in the catch-all quantity (empty symbol) a new placeholder
  // unit for a symbol it does not know, logged once.
  virtual IUnit* GetUnit(const std::string& symbol) = 0;
  // By symbol, else the first unit in symbol order with that alias; never makes one.
  virtual IUnit* FindUnit(const std::string& symbol) = 0;
  // The unit whose symbol is the quantity's own.
  virtual IUnit* GetSIUnit() = 0;
  virtual std::size_t GetUnitCount() = 0;
  // A converter between two different units of this quantity into *out, which
  // the caller frees with Destroy; false (and *out untouched) otherwise.
  virtual bool CreateConverter(const std::string& from, const std::string& to, IUnitConverter** out) = 0;
  // Begin, each unit in symbol order while the action agrees, then End.
  virtual bool Accept(IUnitsAction& action) = 0;

 protected:
  ~IQuantity() = default;
};

struct IUnit {
  virtual void GetConversion(double& scalar, double& offset) = 0;
  virtual void SetConversion(double scalar, double offset) = 0;
  virtual const std::wstring& GetName() = 0;
  virtual const std::wstring& GetDisplaySymbol() = 0;
  virtual const std::string& GetSymbol() = 0;
  virtual IQuantity* GetQuantity() = 0;
  virtual double GetScalar() = 0;
  virtual double GetOffset() = 0;
  // In place: (u - offset) / scalar.
  virtual void ToSI(double* values, std::size_t count) = 0;
  virtual double ToSI(double value) = 0;
  // Differences and rates leave the offset out.
  virtual double ToSIDelta(double value) = 0;
  // In place: s * scalar + offset.
  virtual void FromSI(double* values, std::size_t count) = 0;
  virtual double FromSI(double value) = 0;
  virtual double FromSIDelta(double value) = 0;
  virtual bool Accept(IUnitsAction& action) = 0;
  // Made for a symbol the table did not know; it converts nothing.
  virtual bool IsPlaceholder() = 0;

 protected:
  ~IUnit() = default;
};

struct IUnitConverter {
  virtual void Destroy() = 0;
  // In place; an identity converter leaves the values alone.
  virtual void ConvertArray(double* values, std::size_t count) = 0;
  virtual double Convert(double value) = 0;

 protected:
  ~IUnitConverter() = default;
};

// A walk over the table: IQuantityMgr::Accept and IQuantity::Accept call it.
struct IUnitsAction {
  virtual bool BeginQuantity(IQuantity* quantity) = 0;
  virtual bool EndQuantity(IQuantity* quantity) = 0;
  virtual bool VisitUnit(IUnit* unit) = 0;

 protected:
  ~IUnitsAction() = default;
};
