// Raw sample types and channel value kinds with their document names, and the
// one formula that turns a raw sample into an engineering value.
#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// How a raw sample is stored in a data packet. Codes outside the list are kept
// as they are (4 bytes, no name).
enum class DataType : std::int32_t {
  Int8 = 0,
  Int8u = 1,
  Int16 = 2,
  Int16u = 3,
  Int32 = 4,
  Int32u = 5,
  Real32 = 6,
  Real64 = 7,
  Beacon = 8,
};

// How a channel's decoded value is presented.
enum class ChannelType : std::int32_t {
  Real = 0,
  Int = 1,
  Enum = 2,
};

// Byte size of a sample of the type; 4 for a code not in the table.
int DataTypeSize(DataType type);
// Names compare exactly (case-sensitive); a failed lookup leaves the output unchanged.
bool DataTypeToName(DataType type, std::string& name);
bool NameToDataType(const std::string& name, DataType& type);
bool ChannelTypeToName(ChannelType type, std::string& name);
bool NameToChannelType(const std::string& name, ChannelType& type);

class CEncoding;

// Offset + (raw x Mul) / Div, in double precision and in that order.
double EngineeringValue(double raw, double mul, double div, double offset);
double EngineeringValue(const CEncoding& encoding, double raw);

}  // namespace q7
