/*
 * Reads telemetry metadata documents into objects and writes them back. A load normalises line
 * ends, parses the XML and hands each Telemetry element to the decode, security and detail parts,
 * which walk its children and pass matching ones further down. Saving goes down the same tree
 * through the Write methods, which add their elements under the parent they are given. Many
 * attributes are left out at their default, so what a reader assumes for an absent one has to
 * agree with what the writer omits. A rejected part usually turns the result false while reading
 * goes on, so a failed load can still leave new content behind.
 */
#include "server/metadata/metadata.h"

#include <algorithm>
#include <cmath>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"

namespace q7 {

namespace {

// Integers read in decimal, then hexadecimal when decimal leaves characters
// over; the whole text must be used. The caller cuts the value to its field.
bool ReadInteger(IChunkReader* reader, const char* name, std::int32_t& out) {
  // Read into a local first, so a failed read leaves the caller's value, often a default, as it
  // was.
  std::int32_t value = 0;
  if (!reader->ReadInt(name, &value, 10)) return false;
  out = value;
  return true;
}

bool ReadUInt16(IChunkReader* reader, const char* name, std::uint16_t& out) {
  std::int32_t value = 0;
  if (!ReadInteger(reader, name, value)) return false;
  // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool ReadReal(IChunkReader* reader, const char* name, double& out) {
  double value = 0.0;
  if (!reader->ReadDouble(name, &value)) return false;
  out = value;
  return true;
}

// The text of a code, or empty text for one without a name.
std::string DataTypeText(DataType type) {
  std::string name;
  DataTypeToName(type, name);
  return name;
}

std::string ChannelTypeText(ChannelType type) {
  std::string name;
  ChannelTypeToName(type, name);
  return name;
}

// Id lists of packets and groups: one element per id; an element without a readable Id is skipped.
void ReadIdList(IChunkReader* reader, const char* member, std::vector<std::uint16_t>& ids) {
  // Ids are appended in document order, repeats included; the callers empty the list beforehand.
  for (IChunkReader* child = reader->FirstChild(); child; child = reader->NextChild()) {
    std::uint16_t id = 0;
    if (child->IsName(member) && ReadUInt16(child, "Id", id)) ids.push_back(id);
  }
}

void WriteIdList(IChunkWriter* writer, const char* member, const std::vector<std::uint16_t>& ids) {
  for (std::uint16_t id : ids) writer->AddChild(member)->WriteInt("Id", id);
}

// Written as a negated comparison so that NaN also counts as one. 1.0005 counts as one, 1.002 does
// not.
bool TimeScaleIsOne(double scale) { return !(std::fabs(scale - 1.0) >= 0.001); }

}  // namespace

// ---- Details -----------------------------------------------------------------

bool CMetaDetail::Read(IChunkReader* reader) {
  std::string name;
  std::wstring value;
  // Both attributes are read before a member changes, so a rejected detail keeps its former name
  // and value.
  if (!reader->ReadString("Name", &name, true)) return false;
  if (!reader->ReadWString("Value", &value, false)) return false;
  m_name = name;
  m_value = value;
  std::string unit;
  if (reader->ReadString("Unit", &unit, false)) SetUnit(unit);
  return true;
}

void CMetaDetail::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Detail");
  w->WriteString("Name", m_name);
  w->WriteWString("Value", m_value);
  // The numeric flag decides here, not the text: a numeric detail gets its Unit attribute even
  // when the unit is empty.
  if (m_numeric) w->WriteString("Unit", m_unit);
}

// ---- Display and encoding ----------------------------------------------------

bool CDisplay::IsEmpty() const {
  // The alias flag does not count: a display with nothing but that flag set is empty, and Write
  // leaves it out.
  return m_unit.empty() && m_dps == 0 && std::fabs(m_scaleMin) < 1e-6 && std::fabs(m_scaleMax) < 1e-6;
}

bool CDisplay::Read(IChunkReader* reader) {
  // Filled as a fresh object and assigned at the end, so attributes missing from the element fall
  // back to defaults instead of keeping earlier values.
  CDisplay display;
  std::int32_t alias = 0;
  if (ReadInteger(reader, "Alias", alias)) display.m_alias = alias != 0;
  reader->ReadString("Unit", &display.m_unit, false);
  std::int32_t dps = 0;
  if (ReadInteger(reader, "DPS", dps)) display.m_dps = static_cast<std::uint8_t>(dps);
  ReadReal(reader, "ScaleMin", display.m_scaleMin);
  ReadReal(reader, "ScaleMax", display.m_scaleMax);
  *this = display;
  return true;
}

void CDisplay::Write(IChunkWriter* parent) const {
  if (IsEmpty()) return;
  IChunkWriter* w = parent->AddChild("Display");
  if (m_alias) w->WriteInt("Alias", 1);
  if (!m_unit.empty()) w->WriteString("Unit", m_unit);
  if (m_dps != 0) w->WriteInt("DPS", m_dps);
  // The limits are written as a pair and only for a range of some width: 0 to 100 is kept, 5 to 5
  // is left out.
  if (std::fabs(m_scaleMax - m_scaleMin) >= 1e-6) {
    w->WriteDouble("ScaleMin", m_scaleMin);
    w->WriteDouble("ScaleMax", m_scaleMax);
  }
}

bool CEncoding::Read(IChunkReader* reader) {
  std::string typeName;
  CEncoding encoding;
  // The type is the one mandatory attribute. An absent or unknown name rejects the element before
  // the assignment below, so the current encoding stays whole.
  if (!reader->ReadString("Type", &typeName, false) || !NameToDataType(typeName, encoding.m_type)) return false;
  reader->ReadString("Unit", &encoding.m_unit, false);
  ReadReal(reader, "Mul", encoding.m_mul);
  ReadReal(reader, "Div", encoding.m_div);
  ReadReal(reader, "Offset", encoding.m_offset);
  *this = encoding;
  return true;
}

void CEncoding::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Encoding");
  w->WriteString("Type", DataTypeText(m_type));
  if (!m_unit.empty()) w->WriteString("Unit", m_unit);
  // The factors are omitted at 1, 1 and 0. A new CEncoding must start with the same values,
  // because Read begins from one.
  if (!(m_mul == 1.0)) w->WriteDouble("Mul", m_mul);
  if (!(m_div == 1.0)) w->WriteDouble("Div", m_div);
  if (!(m_offset == 0.0)) w->WriteDouble("Offset", m_offset);
}

// ---- Channels ----------------------------------------------------------------

bool CChannelDescriptor::Read(IChunkReader* reader) {
  // Fields go straight into the members here, so a false return can leave the channel partly
  // filled.
  if (!reader->ReadString("Name", &m_name, true)) return false;
  if (!ReadUInt16(reader, "Id", m_id)) return false;
  reader->ReadString("Alias", &m_alias, false);
  std::string typeName;
  // A Type that cannot be read keeps the channel's current kind; one that is read but has no known
  // name rejects the channel.
  if (reader->ReadString("Type", &typeName, true) && !NameToChannelType(typeName, m_type)) return false;
  if (m_type == ChannelType::Enum && !ReadUInt16(reader, "EnumId", m_enumId)) return false;
  ReadUInt16(reader, "MasterId", m_masterId);
  ReadReal(reader, "Rate", m_rate);
  reader->ReadBool("Interpolate", &m_interpolate);
  reader->ReadString("Tags", &m_tags, false);

  bool ok = true;
  for (IChunkReader* child = reader->FirstChild(); child; child = reader->NextChild()) {
    if (child->IsName("Display")) {
      // The Alias attribute, not the position, decides which of the two displays this is. If
      // several elements are of the same sort, the last one wins.
      CDisplay display;
      display.Read(child);
      (display.IsAlias() ? m_aliasDisplay : m_display) = display;
    } else if (child->IsName("Encoding")) {
      // A bad encoding fails the channel, but the loop goes on, so the remaining children are
      // still read.
      if (!m_encoding.Read(child)) ok = false;
    } else if (child->IsName(m_details.GetContainerName())) {
      // A rejected channel detail is only left out; the channel stands.
      m_details.Read(child);
    }
  }
  return ok;
}

void CChannelDescriptor::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Channel");
  w->WriteString("Name", m_name);
  w->WriteInt("Id", m_id);
  if (!m_alias.empty()) w->WriteString("Alias", m_alias);
  w->WriteString("Type", ChannelTypeText(m_type));
  if (m_type == ChannelType::Enum) w->WriteInt("EnumId", m_enumId);
  if (m_masterId != 0) w->WriteInt("MasterId", m_masterId);
  w->WriteDouble("Rate", m_rate);
  if (!m_interpolate) w->WriteBool("Interpolate", false);
  if (!m_tags.empty()) w->WriteString("Tags", m_tags);
  m_display.Write(w);
  // Both displays use the same element name; Read tells them apart by the Alias attribute alone.
  m_aliasDisplay.Write(w);
  m_encoding.Write(w);
  m_details.Write(w);
}

// ---- Enumerations ------------------------------------------------------------

std::wstring CEnumValue::GetWideName() const { return Utf8ToWide(m_name); }

bool CEnumValue::Read(IChunkReader* reader) {
  std::string name;
  std::int32_t value = 0;
  if (!reader->ReadString("Name", &name, true) || !ReadInteger(reader, "Value", value)) return false;
  std::int32_t indicator = 0;
  ReadInteger(reader, "Indicator", indicator);
  m_name = name;
  // Keeps the low 16 bits as a signed number: 65535 becomes -1 and 40000 becomes -25536.
  m_value = static_cast<std::int16_t>(value);
  m_indicator = indicator;
  return true;
}

void CEnumValue::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("EnumValue");
  w->WriteString("Name", m_name);
  w->WriteInt("Value", m_value);
  if (m_indicator != 0) w->WriteInt("Indicator", m_indicator);
}

bool CEnumType::Read(IChunkReader* reader) {
  bool ok = reader->ReadString("Name", &m_name, true);
  // The read stands before "&& ok" so that the Id is still taken when the name has failed.
  ok = ReadUInt16(reader, "Id", m_id) && ok;
  m_values.clear();
  for (IChunkReader* child = reader->FirstChild(); child; child = reader->NextChild()) {
    if (!child->IsName("EnumValue")) continue;
    // Each value is read into a temporary and stored only when accepted. One rejected value still
    // makes the whole enumeration report failure, and CElementContainerT::Read drops an element
    // that does so.
    CEnumValue value("", 0, kIndicatorNone);
    if (value.Read(child))
      m_values.push_back(value);
    else
      ok = false;
  }
  return ok;
}

void CEnumType::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Enumeration");
  w->WriteString("Name", m_name);
  w->WriteInt("Id", m_id);
  for (const auto& value : m_values) value.Write(w);
}

// ---- Packets and groups --------------------------------------------------------

void CDAQPacketDescriptor::RemoveChannel(std::uint16_t id) { std::erase(m_channels, id); }

bool CDAQPacketDescriptor::Read(IChunkReader* reader) {
  // Without an Id the packet is rejected before its channel list is emptied.
  if (!ReadUInt16(reader, "Id", m_id)) return false;
  m_channels.clear();
  ReadIdList(reader, "Channel", m_channels);
  return true;
}

void CDAQPacketDescriptor::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Packet");
  w->WriteInt("Id", m_id);
  WriteIdList(w, "Channel", m_channels);
}

bool CDAQPacketDescriptors::Read(IChunkReader* container) {
  // Reset first, so a container without a Rate does not inherit the one read before. The packets
  // are not cleared here; CMetaDecode::Read does that before it starts.
  m_rate = 0.0;
  ReadReal(container, "Rate", m_rate);
  return CElementContainerT::Read(container);
}

void CDAQPacketDescriptors::Write(IChunkWriter* parent) const {
  // The rate is an attribute of the container element, so with no packets it is not saved either.
  if (IsEmpty()) return;
  IChunkWriter* w = parent->AddChild(GetContainerName().c_str());
  if (m_rate > 0.0) w->WriteDouble("Rate", m_rate);
  WriteMembers(w);
}

bool CDAQPacketGroup::HasEntry(std::uint16_t id) const {
  return std::find(m_entries.begin(), m_entries.end(), id) != m_entries.end();
}

void CDAQPacketGroup::RemoveEntry(std::uint16_t id) { std::erase(m_entries, id); }

void CDAQPacketGroup::ReplaceEntry(std::uint16_t oldId, std::uint16_t newId) {
  // Changes every occurrence in place and keeps the order. It does not look for newId beforehand:
  // replacing 2 by 3 in {1, 2, 3} gives {1, 3, 3}.
  std::replace(m_entries.begin(), m_entries.end(), oldId, newId);
}

bool CDAQPacketGroup::Read(IChunkReader* reader) {
  bool ok = ReadInteger(reader, "Id", m_id);
  ok = reader->ReadWString("Name", &m_name, true) && ok;
  // Emptied before the check, so a rejected group is left without entries.
  m_entries.clear();
  if (!ok) return false;
  ReadIdList(reader, "Packet", m_entries);
  return true;
}

void CDAQPacketGroup::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Group");
  w->WriteInt("Id", m_id);
  w->WriteWString("Name", m_name);
  WriteIdList(w, "Packet", m_entries);
}

// ---- Security ----------------------------------------------------------------

bool CMetaSecurity::Read(IChunkReader* telemetry) {
  // Cleared first, so a document without a Security element removes the earlier values. That
  // absence counts as success, and only the first such element is looked at.
  m_id.clear();
  m_salt.clear();
  for (IChunkReader* child = telemetry->FirstChild(); child; child = telemetry->NextChild()) {
    if (!child->IsName("Security")) continue;
    bool ok = child->ReadString("Id", &m_id, true);
    ok = child->ReadString("Salt", &m_salt, true) && ok;
    return ok;
  }
  return true;
}

void CMetaSecurity::Write(IChunkWriter* parent) const {
  if (!HasSecurity()) return;
  IChunkWriter* w = parent->AddChild("Security");
  w->WriteString("Id", m_id);
  w->WriteString("Salt", m_salt);
}

// ---- Decode section ------------------------------------------------------------

bool CMetaDecode::Read(IChunkReader* telemetry) {
  // A load replaces the four lists; observers set on them hear of each removal through Clear.
  m_enumerations.Clear();
  m_channels.Clear();
  m_packets.Clear();
  m_packetGroups.Clear();
  // A Telemetry element without a Decode child is a failure. Several Decode children add to the
  // same lists.
  bool found = false;
  bool ok = true;
  for (IChunkReader* decode = telemetry->FirstChild(); decode; decode = telemetry->NextChild()) {
    if (!decode->IsName("Decode")) continue;
    found = true;
    double scale = 0.0;
    // A scale within 0.001 of one is not applied, in line with Write, which leaves it out.
    if (ReadReal(decode, "TimeScale", scale) && !TimeScaleIsOne(scale)) SetTimeScale(scale);
    for (IChunkReader* child = decode->FirstChild(); child; child = decode->NextChild()) {
      bool read = true;
      if (child->IsName(m_enumerations.GetContainerName()))
        read = m_enumerations.Read(child);
      else if (child->IsName(m_channels.GetContainerName()))
        read = m_channels.Read(child);
      else if (child->IsName(m_packets.GetContainerName()))
        read = m_packets.Read(child);
      else if (child->IsName(m_packetGroups.GetContainerName()))
        read = m_packetGroups.Read(child);
      // Noted without stopping: the other lists are still read, and children with unknown names
      // are passed over.
      if (!read) ok = false;
    }
  }
  return found && ok;
}

void CMetaDecode::Write(IChunkWriter* parent) const {
  IChunkWriter* w = parent->AddChild("Decode");
  if (!TimeScaleIsOne(m_timeScale)) w->WriteDouble("TimeScale", m_timeScale);
  m_enumerations.Write(w);
  m_channels.Write(w);
  m_packets.Write(w);
  m_packetGroups.Write(w);
}

// ---- Documents -----------------------------------------------------------------

bool CMetaData::LoadFromBuffer(const ByteBuffer& bytes) { return LoadFromBuffer(bytes.data(), bytes.size()); }

bool CMetaData::LoadFromBuffer(const void* data, std::size_t size) {
  // The writer ends lines, and line breaks inside values, with CR LF; reading
  // CR LF as LF (as the file reader does) gives values back as they were set.
  const char* bytes = static_cast<const char*>(data);
  // A CR is dropped only directly before an LF: a lone CR stays, and CR CR LF becomes CR LF.
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i)
    if (!(bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n')) text += bytes[i];

  IChunkReader* root = nullptr;
  // Text that does not parse ends the load here, before any member has been touched.
  if (!Storage::CreateXMLMemoryReader(text.data(), text.size(), &root)) return false;
  // Stays false when there is no Telemetry element. Each one found sets the result afresh, so the
  // last decides it.
  bool result = false;
  for (IChunkReader* telemetry = root->FirstChild(); telemetry; telemetry = root->NextChild()) {
    if (!telemetry->IsName("Telemetry")) continue;
    result = true;
    // The parts walk the children of the same reader through FirstChild and NextChild, so one walk
    // has to finish before the next begins.
    if (!m_decode.Read(telemetry)) result = false;
    if (!m_security.Read(telemetry)) result = false;
    bool detailsOk = true;
    for (IChunkReader* child = telemetry->FirstChild(); child; child = telemetry->NextChild())
      if (child->IsName(m_details.GetContainerName())) detailsOk = m_details.Read(child);
    if (!detailsOk) result = false;
  }
  // Released by hand, so a return added inside the loop above would have to call Destroy as well.
  root->Destroy();
  return result;
}

bool CMetaData::LoadFromFile(const std::wstring& path) {
  ByteBuffer bytes;
  if (!ReadFileContents(bytes, path)) return false;
  return LoadFromBuffer(bytes);
}

bool CMetaData::SaveToBuffer(ByteBuffer& bytes) const {
  std::string text;
  IChunkWriter* root = nullptr;
  if (!Storage::CreateXMLStringWriter(text, &root) || !root) return false;
  IChunkWriter* telemetry = root->AddChild("Voren.Storage")->AddChild("Telemetry");
  m_decode.Write(telemetry);
  m_details.Write(telemetry);
  m_security.Write(telemetry);
  bool printed = root->Commit();
  // Destroyed before the outcome is checked, so a failed Commit releases the writer too.
  root->Destroy();
  if (!printed) return false;

  ByteBuffer out;
  // Leaves room for one CR per 16 characters: 1600 characters reserve 1700 bytes. Shorter lines
  // only make the buffer grow.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Every LF gets a CR, even after an existing one: CR LF goes out as CR CR LF, and loading
    // takes off just the added CR.
    if (c == '\n') out.push_back('\r');
    out.push_back(static_cast<std::uint8_t>(c));
  }
  // The caller's buffer is replaced only at this point, so a failed save leaves its content alone.
  bytes = std::move(out);
  return true;
}

bool CMetaData::SaveToFile(const std::wstring& path) const {
  ByteBuffer bytes;
  // The file is written only after the document has been built, so a failure in SaveToBuffer does
  // not touch it.
  return SaveToBuffer(bytes) && WriteBufferToFile(bytes, path);
}

}  // namespace q7
