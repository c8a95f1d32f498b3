// One service that discovery found, with one of its interface entries when it has them: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "common/discovery/ip_endpoint.h"
#include "platform/discovery/service.h"

struct IUnknown;

namespace vrn::discovery {

class CServiceInfo {
 public:
  std::string name;    // instance name
  std::string type;    // such as "_voren-q7._tcp"
  std::string domain;
  std::string txt;
  VrnEndpoint rawEndpoint{};  // as the service wrote it
  std::uint8_t typeCode = 0;
  std::uint16_t serialNumber = 0;
  std::uint8_t comver = 0;
  std::uint8_t canif = 0;
  std::uint16_t cankbaud = 0;
  std::uint16_t reqbase = 0;
  std::uint16_t resbase = 0;
  vrn::CIPEndpoint endpoint;  // the resolved address of the entry (or of the service)
  std::uint16_t gwSet = 0;
  std::uint16_t gwExamine = 0;
  std::uint8_t gwOverlap = 0;
  std::string gwName;
  std::int32_t metric = 0;
  std::wstring adapterType;
  std::wstring adapterName;
  std::string loc;  // the key of the interface entry: what identifies one instance of a service
  std::uint16_t family = 0;
  bool valid = false;

  // The record of a found service, with one of its interface entries or (null) alone. Texts the objects do
  // not give leave their fields empty, numbers 0.
  static CServiceInfo Build(IUnknown* service, IUnknown* entry);
  // The name's parts: the hexadecimal type code before the first ":" and the decimal serial number after it.
  void ReadName();
  // The keys of a TXT text: "k=v" "k2=v2".
  void ReadTxt();

  const std::string& GetName() const { return name; }
  const std::string& GetType() const { return type; }
  const std::string& GetLoc() const { return loc; }
  const vrn::CIPEndpoint& GetEndpoint() const { return endpoint; }
  bool IsValid() const { return valid; }
};

}  // namespace vrn::discovery
