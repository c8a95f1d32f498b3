// Descriptive details of a logged-data file (device, driver, vehicle, venue,
// weather, run, comments) decoded from its header blocks and its ".ldx"
// companion, handed one at a time to a client.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace vrn::LD {

// Receives details; a key may arrive more than once, the later after the earlier.
struct IDetailsClient {
  virtual ~IDetailsClient() = default;
  // Only year, month, day, hour, minute and second are set; a time of day carries 30 December 1899.
  virtual void AddDateTime(const char* key, const SYSTEMTIME& value) = 0;
  virtual void AddNumeric(const char* key, double value, const char* unit, int decimals) = 0;
  virtual void AddText(const char* key, const std::wstring& value) = 0;
};

// Decodes blocks that the caller has checked to lie wholly inside the file
// (each at least its size in ld_format.h); it owns neither the blocks nor the client.
class CDetailsReader : public IDetailsClient {
 public:
  explicit CDetailsReader(IDetailsClient* client) : m_client(client) {}

  void AddDateTime(const char* key, const SYSTEMTIME& value) override { m_client->AddDateTime(key, value); }
  void AddNumeric(const char* key, double value, const char* unit, int decimals) override {
    m_client->AddNumeric(key, value, unit, decimals);
  }
  void AddText(const char* key, const std::wstring& value) override { m_client->AddText(key, value); }

  void ReadHeader(const void* header);
  void ReadTextBlock(const void* event);
  void ReadVenueBlock(const void* venue);
  void ReadWeatherBlock(const void* weather);
  void ReadRunBlock(const void* run);
  void ReadVehicleBlock(const void* vehicle);
  // The companion beside the logged-data file at path: its extension replaced by ".ldx".
  void ReadCompanion(const std::wstring& path);

 private:
  void Text(const char* key, const void* block, std::size_t offset, std::size_t width);
  void MeasuredValue(const char* key, const void* block, std::size_t offset);

  IDetailsClient* m_client;
};

// The companion's path for a logged-data path; a path without extension gets ".ldx" appended.
std::wstring CompanionPath(const std::wstring& path);

}  // namespace vrn::LD
