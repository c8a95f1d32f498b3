/*
 * Translates raw sample types and channel value kinds between codes and document names, gives the
 * byte size of a sample and scales raw samples to engineering values. The table of types feeds
 * both the size lookup and the name map, so a type added there is known to both; channel kinds
 * have a map of their own. Names are found by map key, codes by walking the same map.
 */
#include "server/metadata/data_types.h"

#include <map>

#include "server/metadata/metadata.h"

namespace q7 {

namespace {

struct DataTypeInfo {
  const char* name;
  DataType type;
  int size;
};

constexpr DataTypeInfo kDataTypes[] = {
    {"Int8", DataType::Int8, 1},     {"Int8u", DataType::Int8u, 1},   {"Int16", DataType::Int16, 2},
    {"Int16u", DataType::Int16u, 2}, {"Int32", DataType::Int32, 4},   {"Int32u", DataType::Int32u, 4},
    {"Real32", DataType::Real32, 4}, {"Real64", DataType::Real64, 8}, {"Beacon", DataType::Beacon, 8},
};

// Built during static initialisation, before any document is read, and only read afterwards.
const std::map<std::string, DataType> g_dataTypeNames = [] {
  std::map<std::string, DataType> names;
  for (const auto& info : kDataTypes) names.emplace(info.name, info.type);
  return names;
}();

const std::map<std::string, ChannelType> g_channelTypeNames = {
    {"Real", ChannelType::Real},
    {"Int", ChannelType::Int},
    {"Enum", ChannelType::Enum},
};

template <class Code>
bool CodeToName(const std::map<std::string, Code>& table, Code code, std::string& name) {
  // The map is keyed by name, so a code needs a walk; should two names share a code, the
  // alphabetically first is returned.
  for (const auto& [text, value] : table) {
    if (value == code) {
      name = text;
      return true;
    }
  }
  return false;
}

template <class Code>
bool NameToCode(const std::map<std::string, Code>& table, const std::string& name, Code& code) {
  auto it = table.find(name);
  if (it == table.end()) return false;
  code = it->second;
  return true;
}

}  // namespace

int DataTypeSize(DataType type) {
  for (const auto& info : kDataTypes)
    if (info.type == type) return info.size;
  return 4;
}

bool DataTypeToName(DataType type, std::string& name) { return CodeToName(g_dataTypeNames, type, name); }
bool NameToDataType(const std::string& name, DataType& type) { return NameToCode(g_dataTypeNames, name, type); }
bool ChannelTypeToName(ChannelType type, std::string& name) { return CodeToName(g_channelTypeNames, type, name); }
bool NameToChannelType(const std::string& name, ChannelType& type) {
  return NameToCode(g_channelTypeNames, name, type);
}

// With raw 200, Mul 5, Div 10 and Offset -40 the result is -40 + 1000 / 10 = 60.
double EngineeringValue(double raw, double mul, double div, double offset) { return offset + (raw * mul) / div; }

double EngineeringValue(const CEncoding& encoding, double raw) {
  return EngineeringValue(raw, encoding.GetMul(), encoding.GetDiv(), encoding.GetOffset());
}

}  // namespace q7
