// Metadata the export tests publish, built through the model and saved as the documents a peer sends,
// and a server context that answers the use-alias question.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/app/byte_buffer.h"
#include "common/app/file_digest.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/metadata/metadata.h"

namespace exporttest {

// Builds metadata objects from short literal descriptions, saves the finished model to bytes and
// hashes those bytes, so that a test can publish a known document. FillStream joins the channel,
// detail, packet and enumeration helpers into one sample model; Document and then Identity turn
// that model into its buffer and a 16-byte key. The ids passed in tie the parts together, so a
// channel's id has to agree with the packets that list it. CAliasContext stands apart from this
// path and serves as the server context while it lives.
struct ChannelDef {
  // Designated initialisers must follow declaration order, so moving a field here can stop the
  // calls in FillStream from compiling. An id left out of such a call becomes 0.
  std::uint16_t id;
  std::string name{};
  q7::DataType encoding = q7::DataType::Int16;
  q7::ChannelType kind = q7::ChannelType::Real;
  double rate = 10;
  double mul = 1, div = 1, offset = 0;
  std::string unit{};  // display and encoding
  std::uint8_t dps = 0;
  std::string alias{};
  std::string aliasUnit{};  // an alias display when not empty
  std::uint8_t aliasDps = 0;
  std::uint16_t enumId = 0;
  std::uint16_t masterId = 0;
};

inline std::shared_ptr<q7::CChannelDescriptor> MakeChannel(const ChannelDef& s) {
  auto c = std::make_shared<q7::CChannelDescriptor>();
  c->SetId(s.id);
  c->SetName(s.name);
  c->SetType(s.kind);
  c->SetRate(s.rate);
  c->SetEnumId(s.enumId);
  c->SetMasterId(s.masterId);
  c->SetAlias(s.alias);
  c->GetEncoding().SetType(s.encoding);
  c->GetEncoding().SetMul(s.mul);
  c->GetEncoding().SetDiv(s.div);
  c->GetEncoding().SetOffset(s.offset);
  c->GetEncoding().SetUnit(s.unit);
  c->GetDisplay().SetUnit(s.unit);
  c->GetDisplay().SetDPS(s.dps);
  c->GetDisplay().SetScaleMin(-10);
  // The upper limit depends on the id, 105.5 for channel 5 and 108.5 for channel 8, so channels
  // with different ids differ here too.
  c->GetDisplay().SetScaleMax(s.id + 100.5);
  // Without an alias unit the alias display is left untouched, and aliasDps is then ignored even
  // if it was set.
  if (!s.aliasUnit.empty()) {
    c->GetAliasDisplay().SetUnit(s.aliasUnit);
    c->GetAliasDisplay().SetDPS(s.aliasDps);
    c->GetAliasDisplay().SetScaleMax(1);
  }
  return c;
}

inline void AddDetail(q7::CMetaDetails& details, const std::string& name, const std::wstring& value,
                      const std::string& unit = {}) {
  auto d = std::make_shared<q7::CMetaDetail>();
  d->SetName(name);
  d->SetValue(value);
  if (!unit.empty()) d->SetUnit(unit);
  details.Add(d);
}

inline void AddPacket(q7::CMetaData& m, std::uint16_t id, const std::vector<std::uint16_t>& channels) {
  auto p = std::make_shared<q7::CDAQPacketDescriptor>();
  p->SetId(id);
  // Ids go in as given, repeats included: {5, 5, 6, 7} calls AddChannel(5) twice.
  for (std::uint16_t c : channels) p->AddChannel(c);
  m.GetDecode().GetPackets().Add(p);
}

inline void AddEnumeration(q7::CMetaData& m, std::uint16_t id, const std::string& name,
                           const std::vector<std::pair<std::string, std::int16_t>>& values) {
  auto e = std::make_shared<q7::CEnumType>();
  e->SetId(id);
  e->SetName(name);
  for (const auto& [n, v] : values) e->GetValues().emplace_back(n, v, q7::kIndicatorNone);
  m.GetDecode().GetEnumerations().Add(e);
}

// The stream the end-to-end tests send: details, a scaled Int16 channel carried twice per packet, an
// Enum, a Real32 with a name outside ASCII in packet 1, and an Int8u in packet 2.
inline void FillStream(q7::CMetaData& m) {
  AddDetail(m.GetDetails(), "Venue", L"Spa-Francorchamps \u00e9t\u00e9");
  AddDetail(m.GetDetails(), "Driver", L"72", "kg");
  // Held in a variable because a detail is still to be attached to the channel itself; the other
  // channels go straight into the list.
  auto speed = MakeChannel({.id = 5, .name = "Speed", .rate = 100, .div = 10, .unit = "km/h", .dps = 1,
                            .alias = "Spd", .aliasUnit = "km/h", .aliasDps = 2});
  AddDetail(speed->GetDetails(), "Sensor", L"front");
  m.GetDecode().GetChannels().Add(speed);
  m.GetDecode().GetChannels().Add(MakeChannel(
      {.id = 6, .name = "Gear", .encoding = q7::DataType::Int8, .kind = q7::ChannelType::Enum, .enumId = 3}));
  m.GetDecode().GetChannels().Add(
      MakeChannel({.id = 7, .name = "\u00d6ltemp", .encoding = q7::DataType::Real32, .unit = "degC", .dps = 3,
                   .masterId = 5}));
  m.GetDecode().GetChannels().Add(MakeChannel(
      {.id = 8, .name = "Lap", .encoding = q7::DataType::Int8u, .kind = q7::ChannelType::Int, .rate = 1}));
  // The 3 must match Gear's enumId above, just as the masterId of channel 7 names Speed's id 5.
  AddEnumeration(m, 3, "Gears", {{"N", 0}, {"1st", 1}, {"R", -1}});
  AddPacket(m, 1, {5, 5, 6, 7});
  AddPacket(m, 2, {8});
  // Packet 1 lists Speed twice, and 2 x 50 gives the 100 set as that channel's rate.
  m.GetDecode().GetPackets().SetRate(50);
}

inline std::vector<std::uint8_t> Document(const q7::CMetaData& m) {
  ByteBuffer bytes;
  m.SaveToBuffer(bytes);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The identity of a document: the MD5 of its bytes.
inline std::vector<std::uint8_t> Identity(const std::vector<std::uint8_t>& document) {
  GUID id = Md5OfBuffer(document.data(), document.size());
  const auto* p = GuidBytes(id);
  // An MD5 digest fills the 16 bytes of a GUID; they are copied out before the local id goes away.
  return std::vector<std::uint8_t>(p, p + 16);
}

// Registers itself on construction and sets the context to null on destruction. Keep one alive at
// a time, because destroying any of them clears the context, even one set later.
class CAliasContext final : public q7::IServerContext {
 public:
  explicit CAliasContext(bool aliases) : m_aliases(aliases) { q7::SetServerContext(this); }
  ~CAliasContext() override { q7::SetServerContext(nullptr); }
  bool UseAliases() const override { return m_aliases; }
  void StoreMetaData(const unsigned char*, const unsigned char*, std::size_t) override {}
  unsigned short GetControlPort() const override { return 0; }
  q7::CIOService& GetIOService() override {
    // Created on the first request and reused afterwards. The destructor's body clears the context
    // before this member is destroyed.
    if (!m_io) m_io = std::make_unique<q7::CIOService>(4);
    return *m_io;
  }

 private:
  bool m_aliases;
  std::unique_ptr<q7::CIOService> m_io;
};

}  // namespace exporttest
