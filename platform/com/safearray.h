// SAFEARRAY: the self-describing array that automation calls pass. One dimension only (the only
// shape any caller here uses); element types VT_I1, VT_I2, VT_I4, VT_INT, VT_R8, VT_DATE, VT_BOOL,
// VT_ERROR, VT_UI8, VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH.
//
// Memory layout (every module carrying this layer, and clients outside C++, rely on it): one
// malloc'd block; its first 16 bytes hold the element VARTYPE in bytes 12-13, then the SAFEARRAY
// structure, then the elements, starting at a multiple of 16 from the block. The array pointer is
// block + 16, so free((char*)psa - 16) releases the block once the elements are cleared. BSTRs are
// laid out as bstr.h says.
#pragma once

#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/dispatch.h"

using USHORT = std::uint16_t;
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = HRESULT(0x8002000Du);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// A zero-filled array (VT_EMPTY variants, null texts and interfaces); null for more than one
// dimension, an unknown type or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Clears every element and frees the block; null is S_OK; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A deep copy (new texts, one more reference on interfaces); E_OUTOFMEMORY leaves *out null.
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out);

// The bytes an element of type vt takes (the size of the value itself); 0 for a type arrays do not hold.
UINT SafeArrayElementSize(VARTYPE vt);

UINT SafeArrayGetDim(const SAFEARRAY* psa);
UINT SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt);
// Dimension 1 only; DISP_E_BADINDEX for another.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT dim, LONG* bound);

HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
// Locks and gives the elements.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// The element at the index. Put copies value in, replacing what was there: value is the BSTR or the
// interface pointer itself for those types, else it points at the VARIANT or number. Get copies it
// out to where value points (a BSTR*, an IUnknown**, a VARIANT* ...), which the caller then owns.
// DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* index, const void* value);
HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const LONG* index, void* value);
