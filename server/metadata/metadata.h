// The channel metadata of one telemetry stream: how to decode its data
// packets (channels, encodings, displays, enumerations, packet layouts and
// groups), free-form details of the run and the credential it is encrypted
// with. It travels as a metadata document whose exact bytes give the stream's
// identity (their MD5 digest), so the writer fixes every byte: "%g" numbers in
// the "C" locale, attributes in a fixed order, CR LF line ends.
//
// No locks: an object is filled by one component on one thread and only read
// once it has been handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/app/byte_buffer.h"
#include "common/storage/chunk.h"
#include "server/metadata/data_types.h"
#include "server/metadata/element_container.h"

namespace q7 {

class CMetaDetail {
 public:
  virtual ~CMetaDetail() = default;

  const std::string& GetKey() const { return m_name; }
  std::string GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  std::wstring GetValue() const { return m_value; }
  void SetValue(const std::wstring& value) { m_value = value; }
  std::string GetUnit() const { return m_unit; }
  // A unit makes the value a number.
  void SetUnit(const std::string& unit) {
    m_unit = unit;
    m_numeric = true;
  }
  bool IsNumeric() const { return m_numeric; }
  void SetNumeric(bool numeric) { m_numeric = numeric; }

  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_name;
  std::wstring m_value;
  std::string m_unit;
  bool m_numeric = false;
};

using CMetaDetails = xml::CElementContainerT<CMetaDetail, std::string>;

class CDisplay final {
 public:
  explicit CDisplay(bool alias = false) : m_alias(alias) {}

  virtual void SetUnit(const std::string& unit) { m_unit = unit; }
  virtual void SetDPS(std::uint8_t dps) { m_dps = dps; }
  virtual void SetScaleMin(double value) { m_scaleMin = value; }
  virtual void SetScaleMax(double value) { m_scaleMax = value; }
  virtual void SetAlias(bool alias) { m_alias = alias; }

  std::string GetUnit() const { return m_unit; }
  std::uint8_t GetDPS() const { return m_dps; }
  double GetScaleMin() const { return m_scaleMin; }
  double GetScaleMax() const { return m_scaleMax; }
  bool IsAlias() const { return m_alias; }
  // Nothing to show: no unit, no decimals and both limits within 1e-6 of 0. The alias flag does not count.
  bool IsEmpty() const;

  // Replaces the whole display (alias flag included) from a "Display" element; always succeeds.
  bool Read(IChunkReader* reader);
  // Adds a "Display" element unless the display is empty.
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_unit;
  std::uint8_t m_dps = 0;
  double m_scaleMin = 0.0;
  double m_scaleMax = 0.0;
  bool m_alias = false;
};

class CEncoding final {
 public:
  virtual void SetMul(double mul) { m_mul = mul; }
  virtual void SetDiv(double div) { m_div = div; }
  virtual void SetOffset(double offset) { m_offset = offset; }
  virtual void SetType(DataType type) { m_type = type; }
  virtual void SetUnit(const std::string& unit) { m_unit = unit; }

  double GetMul() const { return m_mul; }
  double GetDiv() const { return m_div; }
  double GetOffset() const { return m_offset; }
  DataType GetType() const { return m_type; }
  std::string GetUnit() const { return m_unit; }
  int GetSize() const { return DataTypeSize(m_type); }
  // Mul 1, Div 1 and Offset 0 exactly (a NaN anywhere makes it false).
  bool IsIdentity() const { return m_mul == 1.0 && m_div == 1.0 && m_offset == 0.0; }

  // Replaces the whole encoding when the element reads; a failure leaves it untouched.
  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  double m_mul = 1.0;
  double m_div = 1.0;
  double m_offset = 0.0;
  DataType m_type = DataType::Int32;
  std::string m_unit;
};

class CChannelDescriptor final {
 public:
  virtual void SetName(const std::string& name) { m_name = name; }
  virtual void SetAlias(const std::string& alias) { m_alias = alias; }
  virtual void SetId(std::uint16_t id) { m_id = id; }
  virtual void SetType(ChannelType type) { m_type = type; }
  virtual void SetEnumId(std::uint16_t id) { m_enumId = id; }
  virtual void SetMasterId(std::uint16_t id) { m_masterId = id; }
  virtual void SetRate(double rate) { m_rate = rate; }
  virtual void SetInterpolate(bool interpolate) { m_interpolate = interpolate; }
  virtual void SetTags(const std::string& tags) { m_tags = tags; }

  std::uint16_t GetKey() const { return m_id; }
  std::string GetName() const { return m_name; }
  std::string GetAlias() const { return m_alias; }
  std::uint16_t GetId() const { return m_id; }
  ChannelType GetType() const { return m_type; }
  std::uint16_t GetEnumId() const { return m_enumId; }
  std::uint16_t GetMasterId() const { return m_masterId; }
  double GetRate() const { return m_rate; }
  bool GetInterpolate() const { return m_interpolate; }
  std::string GetTags() const { return m_tags; }

  CDisplay& GetDisplay() { return m_display; }
  const CDisplay& GetDisplay() const { return m_display; }
  CDisplay& GetAliasDisplay() { return m_aliasDisplay; }
  const CDisplay& GetAliasDisplay() const { return m_aliasDisplay; }
  CEncoding& GetEncoding() { return m_encoding; }
  const CEncoding& GetEncoding() const { return m_encoding; }
  CMetaDetails& GetDetails() { return m_details; }
  const CMetaDetails& GetDetails() const { return m_details; }

  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_name;
  std::string m_alias;
  std::uint16_t m_id = 0;
  ChannelType m_type = ChannelType::Real;
  std::uint16_t m_enumId = 0;
  std::uint16_t m_masterId = 0;
  double m_rate = 0.0;
  bool m_interpolate = true;
  std::string m_tags;
  CDisplay m_display{false};
  CDisplay m_aliasDisplay{true};
  CEncoding m_encoding;
  CMetaDetails m_details{"Details", "Detail"};
};

// Indicator codes of an enumeration value.
enum : std::int32_t { kIndicatorNone = 0, kIndicatorInformation = 1, kIndicatorWarning = 2, kIndicatorFault = 3 };

class CEnumValue {
 public:
  CEnumValue(std::string name, std::int16_t value, std::int32_t indicator)
      : m_name(std::move(name)), m_value(value), m_indicator(indicator) {}
  CEnumValue(const CEnumValue&) = default;
  CEnumValue& operator=(const CEnumValue&) = default;
  virtual ~CEnumValue() = default;
  virtual void SetIndicator(std::int32_t indicator) { m_indicator = indicator; }

  std::string GetName() const { return m_name; }
  std::wstring GetWideName() const;
  std::int16_t GetValue() const { return m_value; }
  std::int32_t GetIndicator() const { return m_indicator; }

  // Replaces the value from an "EnumValue" element when it reads (Name and Value present).
  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_name;
  std::int16_t m_value;
  std::int32_t m_indicator;
};

class CEnumType {
 public:
  virtual ~CEnumType() = default;
  virtual void SetName(const std::string& name) { m_name = name; }
  virtual void SetId(std::uint16_t id) { m_id = id; }

  std::uint16_t GetKey() const { return m_id; }
  std::string GetName() const { return m_name; }
  std::uint16_t GetId() const { return m_id; }
  std::vector<CEnumValue>& GetValues() { return m_values; }
  const std::vector<CEnumValue>& GetValues() const { return m_values; }
  template <class F>
  void ForEachValue(F&& f) {
    for (auto& v : m_values) f(v);
  }
  template <class F>
  void ForEachValue(F&& f) const {
    for (const auto& v : m_values) f(v);
  }

  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_name;
  std::uint16_t m_id = 0;
  std::vector<CEnumValue> m_values;
};

class CDAQPacketDescriptor {
 public:
  virtual ~CDAQPacketDescriptor() = default;
  virtual void SetId(std::uint16_t id) { m_id = id; }

  std::uint16_t GetKey() const { return m_id; }
  std::uint16_t GetId() const { return m_id; }
  std::size_t GetChannelCount() const { return m_channels.size(); }
  std::uint16_t GetChannel(std::size_t index) const { return m_channels[index]; }
  void AddChannel(std::uint16_t id) { m_channels.push_back(id); }
  // Removes every occurrence; the rest keep their order.
  void RemoveChannel(std::uint16_t id);
  template <class F>
  void ForEachChannel(F&& f) const {
    for (std::uint16_t id : m_channels) f(id);
  }

  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  std::uint16_t m_id = 0;
  std::vector<std::uint16_t> m_channels;
};

class CDAQPacketDescriptors : public xml::CElementContainerT<CDAQPacketDescriptor, std::uint16_t> {
 public:
  CDAQPacketDescriptors() : CElementContainerT("Packets", "Packet") {}
  virtual ~CDAQPacketDescriptors() = default;
  virtual void SetRate(double rate) { m_rate = rate; }
  // The stream's packet rate; 0 or less means not stated.
  double GetRate() const { return m_rate; }

  // The rate comes from the "Packets" element (0 when it has none), then the packets.
  bool Read(IChunkReader* container);
  // Nothing when there are no packets, the rate included.
  void Write(IChunkWriter* parent) const;

 private:
  double m_rate = 0.0;
};

class CDAQPacketGroup {
 public:
  virtual ~CDAQPacketGroup() = default;
  virtual void SetId(std::int32_t id) { m_id = id; }
  virtual void SetName(const std::wstring& name) { m_name = name; }

  std::int32_t GetKey() const { return m_id; }
  std::int32_t GetId() const { return m_id; }
  std::wstring GetName() const { return m_name; }
  void ClearEntries() { m_entries.clear(); }
  std::size_t GetEntryCount() const { return m_entries.size(); }
  std::uint16_t GetEntry(std::size_t index) const { return m_entries[index]; }
  void AddEntry(std::uint16_t id) { m_entries.push_back(id); }
  bool HasEntry(std::uint16_t id) const;
  // Every occurrence; the rest keep their order.
  void RemoveEntry(std::uint16_t id);
  void ReplaceEntry(std::uint16_t oldId, std::uint16_t newId);
  template <class F>
  void ForEachEntry(F&& f) const {
    for (std::uint16_t id : m_entries) f(id);
  }

  bool Read(IChunkReader* reader);
  void Write(IChunkWriter* parent) const;

 private:
  std::int32_t m_id = 0;
  std::wstring m_name;
  std::vector<std::uint16_t> m_entries;
};

class CMetaSecurity {
 public:
  virtual ~CMetaSecurity() = default;
  virtual void SetId(const std::string& id) { m_id = id; }
  virtual void SetSalt(const std::string& salt) { m_salt = salt; }

  std::string GetId() const { return m_id; }
  std::string GetSalt() const { return m_salt; }
  bool HasSecurity() const { return !m_id.empty() && !m_salt.empty(); }

  // Takes the "Telemetry" node and reads its first "Security" child.
  bool Read(IChunkReader* telemetry);
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_id;
  std::string m_salt;
};

class CMetaDecode {
 public:
  using Enumerations = xml::CElementContainerT<CEnumType, std::uint16_t>;
  using Channels = xml::CElementContainerT<CChannelDescriptor, std::uint16_t>;
  using PacketGroups = xml::CElementContainerT<CDAQPacketGroup, std::int32_t>;

  virtual ~CMetaDecode() = default;
  virtual void SetTimeScale(double scale) { m_timeScale = scale; }
  double GetTimeScale() const { return m_timeScale; }

  Enumerations& GetEnumerations() { return m_enumerations; }
  const Enumerations& GetEnumerations() const { return m_enumerations; }
  Channels& GetChannels() { return m_channels; }
  const Channels& GetChannels() const { return m_channels; }
  CDAQPacketDescriptors& GetPackets() { return m_packets; }
  const CDAQPacketDescriptors& GetPackets() const { return m_packets; }
  PacketGroups& GetPacketGroups() { return m_packetGroups; }
  const PacketGroups& GetPacketGroups() const { return m_packetGroups; }

  // Takes the "Telemetry" node; false when it has no "Decode" child or a part was rejected.
  bool Read(IChunkReader* telemetry);
  void Write(IChunkWriter* parent) const;

 private:
  double m_timeScale = 1.0;
  Enumerations m_enumerations{"Enumerations", "Enumeration"};
  Channels m_channels{"Channels", "Channel"};
  CDAQPacketDescriptors m_packets;
  PacketGroups m_packetGroups{"PacketGroups", "Group"};
};

class CMetaData {
 public:
  CMetaData() = default;
  virtual ~CMetaData() = default;
  CMetaData(const CMetaData&) = delete;
  CMetaData& operator=(const CMetaData&) = delete;

  CMetaDecode& GetDecode() { return m_decode; }
  const CMetaDecode& GetDecode() const { return m_decode; }
  CMetaDetails& GetDetails() { return m_details; }
  const CMetaDetails& GetDetails() const { return m_details; }
  // fn(const CMetaDetail&) for every detail of the details list, in its order.
  template <class F>
  void ForEachDetail(F&& fn) const {
    m_details.ForEach(fn);
  }
  CMetaSecurity& GetSecurity() { return m_security; }
  const CMetaSecurity& GetSecurity() const { return m_security; }

  // True when the document holds a "Telemetry" element whose parts all read
  // without a rejection; bytes that are no document leave the object as it was.
  bool LoadFromBuffer(const ByteBuffer& bytes);
  bool LoadFromBuffer(const void* data, std::size_t size);
  // False when the file cannot be read; else LoadFromBuffer of its bytes.
  bool LoadFromFile(const std::wstring& path);
  // The exact document bytes (CR LF line ends); the output is only replaced on success.
  bool SaveToBuffer(ByteBuffer& bytes) const;
  // Saves atomically: readers see the old file or the whole new one.
  bool SaveToFile(const std::wstring& path) const;

 private:
  CMetaDecode m_decode;
  CMetaDetails m_details{"Details", "Detail"};
  CMetaSecurity m_security;
};

}  // namespace q7
