// One service that discovery found, with one of its interface entries when it has them: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "common/discovery/ip_endpoint.h"

namespace vrn::discovery {

class CServiceInfo {
 public:
  std::string name;    // instance name
  std::string type;    // such as "_voren-q7._tcp"
  std::string domain;
  std::string txt;
  std::uint8_t typeCode = 0;
  std::uint16_t serialNumber = 0;
  std::uint8_t comver = 0;
  std::uint8_t canif = 0;
  std::uint16_t cankbaud = 0;
  std::uint16_t reqbase = 0;
  std::uint16_t resbase = 0;
  vrn::CIPEndpoint endpoint;  // the resolved address of the entry (or of the service)
  std::uint16_t gwSet = 0;
  std::uint8_t gwExamine = 0;
  std::uint8_t gwOverlap = 0;
  std::string gwName;
  std::int32_t metric = 0;
  std::wstring adapterType;
  std::wstring adapterName;
  std::string loc;  // the key of the interface entry: what identifies one instance of a service
  std::uint16_t family = 0;
  bool valid = false;

  const std::string& GetName() const { return name; }
  const std::string& GetType() const { return type; }
  const std::string& GetLoc() const { return loc; }
  const vrn::CIPEndpoint& GetEndpoint() const { return endpoint; }
  bool IsValid() const { return valid; }
};

}  // namespace vrn::discovery
