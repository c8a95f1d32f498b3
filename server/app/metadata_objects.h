// An export's metadata image as read-only automation objects: the stream's identity and details, its
// channels with their display, encoding and details. Every read starts from the current image; what it
// answers is a copy. Every put, Add and Remove answers S_FALSE and changes nothing. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/app/new_enum.h"
#include "platform/com/unknown.h"
#include "server/pipeline/image_metadata.h"
#include "server/pipeline/shared_memory.h"
#include "typelib/q7.h"

namespace q7 {

// One open reader of a metadata image, shared by every object that reads that image: a client holding
// many snapshots of an output holds one mapping and one mutex, not one each. Closed with its last user.
class CMetaDataReader {
 public:
  // The reader open on the names, made (opening or creating them) when none is open; null when the
  // mapping cannot be had.
  static std::shared_ptr<CMetaDataReader> Open(const std::wstring& imageName, const std::wstring& mutexName);
  // Readers open now (for tests: each holds two descriptors and a mapping).
  static std::size_t OpenCount();
  ~CMetaDataReader();

  // The current image, valid; false when it cannot be read (locked 100 ms, empty, damaged) or is not one.
  bool Read(mmap::CImageMetaData& image);

 private:
  CMetaDataReader() = default;
  mmap::CSharedMemory m_memory;
  std::wstring m_key;
};

}  // namespace q7

class CComQ7Detail : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnQ7Detail> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void Init(const q7::mmap::DetailInfo& detail) { m_detail = detail; }

  HRESULT get_IsNumeric(LONG* numeric) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR) override { return S_FALSE; }
  HRESULT get_Value(BSTR* value) override;
  HRESULT put_Value(BSTR) override { return S_FALSE; }
  HRESULT get_Unit(BSTR* unit) override;
  HRESULT put_Unit(BSTR) override { return S_FALSE; }

 private:
  q7::mmap::DetailInfo m_detail;
};

class CComQ7Details : public com::CComObjectRootEx<com::SingleThreadModel>,
                      public vrn::COM::CComNewEnumImpl<CComQ7Details, IVrnQ7Details> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // A new collection of copies of the records, with one reference for the caller; null without memory.
  static CComQ7Details* Create(const std::vector<q7::mmap::DetailInfo>& details);
  void FinalRelease();
  const std::vector<com::CComObject<CComQ7Detail>*>& Elements() const { return m_items; }

  HRESULT get_Count(LONG* count) override;
  HRESULT get_Item(LONG index, IVrnQ7Detail** out) override;
  HRESULT Add(BSTR, BSTR, BSTR, IVrnQ7Detail**) override { return S_FALSE; }
  HRESULT Remove(BSTR) override { return S_FALSE; }

 private:
  std::vector<com::CComObject<CComQ7Detail>*> m_items;
};

class CComQ7ChannelDisplay : public com::CComObjectRootEx<com::SingleThreadModel>,
                             public com::IDispatchImpl<IVrnQ7ChannelDisplay> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void Init(const q7::mmap::ChannelInfo& channel) { m_channel = channel; }

  HRESULT get_Unit(BSTR* unit) override;
  HRESULT put_Unit(BSTR) override { return S_FALSE; }
  HRESULT get_ScaleMin(double* value) override;
  HRESULT put_ScaleMin(double) override { return S_FALSE; }
  HRESULT get_ScaleMax(double* value) override;
  HRESULT put_ScaleMax(double) override { return S_FALSE; }
  // The stored 8 bits, unsigned: 0 to 255.
  HRESULT get_DPS(std::int16_t* value) override;
  HRESULT put_DPS(std::int16_t) override { return S_FALSE; }

 private:
  q7::mmap::ChannelInfo m_channel;
};

class CComQ7ChannelEncoding : public com::CComObjectRootEx<com::SingleThreadModel>,
                              public com::IDispatchImpl<IVrnQ7ChannelEncoding> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void Init(const q7::mmap::ChannelInfo& channel) { m_channel = channel; }

  HRESULT get_Mul(double* value) override;
  HRESULT put_Mul(double) override { return S_FALSE; }
  HRESULT get_Div(double* value) override;
  HRESULT put_Div(double) override { return S_FALSE; }
  HRESULT get_Offset(double* value) override;
  HRESULT put_Offset(double) override { return S_FALSE; }

 private:
  q7::mmap::ChannelInfo m_channel;
};

class CComQ7Channel : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnQ7Channel> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void Init(const q7::mmap::ChannelInfo& channel, LONG realTimeValueId);
  void FinalRelease();
  const std::string& GetNarrowName() const { return m_channel.name; }

  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR) override { return S_FALSE; }
  HRESULT get_DataType(EComDataType*) override { return S_FALSE; }
  HRESULT put_DataType(EComDataType) override { return S_FALSE; }
  HRESULT get_Enumeration(IVrnQ7Enumeration**) override { return S_FALSE; }
  HRESULT put_Enumeration(IVrnQ7Enumeration*) override { return S_FALSE; }
  HRESULT get_SampleRate(double* rate) override;
  HRESULT put_SampleRate(double) override { return S_FALSE; }
  HRESULT get_MasterChannelId(std::int16_t* id) override;
  HRESULT put_MasterChannelId(std::int16_t) override { return S_FALSE; }
  // The three objects below are made at the first read and kept.
  HRESULT get_Details(IVrnQ7Details** out) override;
  HRESULT get_RealTimeValueId(LONG* id) override;
  HRESULT get_Display(IVrnQ7ChannelDisplay** out) override;
  HRESULT get_Encoding(IVrnQ7ChannelEncoding** out) override;

 private:
  q7::mmap::ChannelInfo m_channel;
  LONG m_realTimeValueId = -1;
  CComPtr<CComQ7Details> m_details;
  CComPtr<com::CComObject<CComQ7ChannelDisplay>> m_display;
  CComPtr<com::CComObject<CComQ7ChannelEncoding>> m_encoding;
};

class CComQ7Channels : public com::CComObjectRootEx<com::SingleThreadModel>,
                       public vrn::COM::CComNewEnumImpl<CComQ7Channels, IVrnQ7Channels> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // A new collection, each channel's real-time value id its position; one reference for the caller.
  static CComQ7Channels* Create(const std::vector<q7::mmap::ChannelInfo>& channels);
  void FinalRelease();
  const std::vector<com::CComObject<CComQ7Channel>*>& Elements() const { return m_items; }

  HRESULT get_Count(LONG* count) override;
  // By the name's UTF-8 bytes, exactly (a null name as the empty one).
  HRESULT get_Item(BSTR name, IVrnQ7Channel** out) override;
  HRESULT get_Index(LONG index, IVrnQ7Channel** out) override;
  HRESULT Add(BSTR, EComDataType, LONG, IVrnQ7Channel**) override { return S_FALSE; }
  HRESULT Remove(BSTR) override { return S_FALSE; }

 private:
  std::vector<com::CComObject<CComQ7Channel>*> m_items;
};

class CComQ7MetaData : public com::CComObjectRootEx<com::SingleThreadModel>,
                       public com::IDispatchImpl<IVrnQ7MetaData> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // Opens (or shares) the reader of the image; false when the mapping cannot be had.
  bool Open(const std::wstring& imageName, const std::wstring& mutexName);
  void FinalRelease() { m_reader.reset(); }

  // 32 lower-case hexadecimal digits, the identifier's bytes in stored order.
  HRESULT get_Identity(BSTR* id) override;
  HRESULT get_Details(IVrnQ7Details** out) override;
  HRESULT get_Channels(IVrnQ7Channels** out) override;
  HRESULT get_Enumerations(IVrnQ7Enumerations**) override { return S_FALSE; }

 private:
  std::shared_ptr<q7::CMetaDataReader> m_reader;
};
