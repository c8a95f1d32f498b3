// The interfaces of the memory-map reader library as its clients call them: the reader class, the
// values object it binds, and the server's output object that names the shared memory. Every
// interface is dual; virtual tables follow IDispatch's four functions in the order below. A VARIANT
// is 16 bytes here (the type, three reserved words, an 8-byte value), as clients outside C++ lay it out.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"

// {4ACBA7C0-0C96-4610-8E78-B9744289D0EF}
inline constexpr GUID LIBID_Q7MemMap{0x4ACBA7C0, 0x0C96, 0x4610, {0x8E, 0x78, 0xB9, 0x74, 0x42, 0x89, 0xD0, 0xEF}};
// The Reader class, ProgID "Voren.Q7MemMap". {4C1149DF-6CC0-420E-93D0-954507DE064C}
inline constexpr CLSID CLSID_Reader{0x4C1149DF, 0x6CC0, 0x420E, {0x93, 0xD0, 0x95, 0x45, 0x07, 0xDE, 0x06, 0x4C}};

enum EComSampleMode : INT {
  ePoint = 0,  // the latest sample of each channel
  eArray = 1,  // every sample of each channel the image holds
};

// The server's metadata object of an output; its members come with the automation server.
struct IVrnQ7MetaData : IDispatch {
  Q7_INTERFACE_ID(0xAB9015BE, 0x4028, 0x477B, 0xB4, 0x94, 0xCA, 0x4C, 0xBD, 0x46, 0x1B, 0xB6);

 protected:
  ~IVrnQ7MetaData() = default;
};

// An output of the server (member ids 0x60020000 to 0x60020004 in this order).
struct IVrnQ7Output : IDispatch {
  Q7_INTERFACE_ID(0x74CF468F, 0x2BC1, 0x4BB3, 0xB1, 0x66, 0xCD, 0x8B, 0x19, 0x66, 0xEB, 0x3B);
  virtual HRESULT get_Name(BSTR* pName) = 0;
  virtual HRESULT get_MutexName(BSTR* pName) = 0;
  virtual HRESULT get_MetaDataFileName(BSTR* pName) = 0;
  virtual HRESULT get_RealTimeValuesFileName(BSTR* pName) = 0;
  virtual HRESULT get_MetaData(IVrnQ7MetaData** ppMetaData) = 0;

 protected:
  ~IVrnQ7Output() = default;
};

// Each call reads the output's values image afresh. S_FALSE (out values unwritten) when there is no
// image to read, it is not valid, or it holds no channels of the kind asked for.
struct IVrnQ7Values : IDispatch {
  Q7_INTERFACE_ID(0x3A3E52DA, 0xC9A9, 0x493F, 0x82, 0x17, 0x01, 0xFB, 0x7F, 0x6B, 0xB7, 0x28);
  // 0x60020000
  virtual HRESULT GetNumeric(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) = 0;
  // 0x60020001
  virtual HRESULT GetText(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) = 0;
  // 0x60020002
  virtual HRESULT Get(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pNumeric, SAFEARRAY** pText) = 0;

 protected:
  ~IVrnQ7Values() = default;
};

struct IVrnQ7MemMapReader : IDispatch {
  Q7_INTERFACE_ID(0x6B5641DF, 0xEEAB, 0x4008, 0xA2, 0x5E, 0x6E, 0xC5, 0xCA, 0xE9, 0x40, 0x02);
  // 0x60020000: S_FALSE for a null output or one whose names cannot be read; E_POINTER for a null ppValues.
  virtual HRESULT Bind(IVrnQ7Output* pOutput, IVrnQ7Values** ppValues) = 0;

 protected:
  ~IVrnQ7MemMapReader() = default;
};
