/*
 * Turns fixed-offset fields of a log's binary blocks, and the entries of its XML companion, into
 * key and value details for the client. Text takes one route: a field is copied into a terminated
 * buffer, decoded from UTF-8, trimmed of spaces and passed on; numbers are scanned from text or
 * scaled from integers first. The block readers check no lengths, so the caller must have done so.
 * Nothing but the client pointer is kept between calls, so they can run in whatever order the
 * caller likes, but that order decides which value of a repeated key arrives last.
 */
#include "common/ld/src/details_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/string_res.h"
#include "common/ld/src/device_codes.h"
#include "common/ld/src/ld_format.h"
#include "common/storage/chunk.h"
#include "platform/base/unicode.h"

namespace vrn::LD {

namespace {

// A text field copied into a terminated buffer of its width, so that no scan or decode reads past the field.
template <std::size_t Width>
struct FieldText {
  // Copies the full Width bytes whatever the text's length, so offset + Width must lie inside the
  // block.
  FieldText(const void* block, std::size_t offset) {
    std::memcpy(bytes, static_cast<const char*>(block) + offset, Width);
    bytes[Width] = '\0';
  }
  // Ends at the first NUL, or after Width bytes when the field is full. The view points into this
  // object and must not outlive it.
  std::string_view view() const { return {bytes, std::strlen(bytes)}; }
  char bytes[Width + 1];
};

// Trims the space character alone, so tabs and line breaks stay. "  a b " has its first other
// character at 2 and its last at 4, which keeps 3 characters, "a b"; text of nothing but spaces
// becomes empty.
std::wstring TrimSpaces(std::wstring text) {
  const auto first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

std::wstring DecodeField(std::string_view bytes) { return TrimSpaces(plat::Utf8ToWideString(bytes)); }

// The time scans fill in hour, minute and second on top of this, and parts they do not reach stay
// zero.
SYSTEMTIME TimeOfDayBase() {
  SYSTEMTIME t{};
  t.wYear = 1899;
  t.wMonth = 12;
  t.wDay = 30;
  return t;
}

// Scans three numbers separated by sep into a, b and c; fields the scan does not reach stay as they are.
int ScanTriple(const char* text, char sep, WORD& a, WORD& b, WORD& c) {
  // %hd writes signed shorts, so the WORDs take a detour through them; "-1" comes back as 65535.
  // Loading the old values first is what preserves the fields not reached.
  short v[3] = {short(a), short(b), short(c)};
  const char format[] = {'%', 'h', 'd', sep, '%', 'h', 'd', sep, '%', 'h', 'd', '\0'};
  // "12/5" returns 2 and leaves c alone. Empty text returns EOF, which is negative, so callers
  // compare with 3 instead of testing for nonzero.
  const int n = std::sscanf(text, format, &v[0], &v[1], &v[2]);
  a = WORD(v[0]);
  b = WORD(v[1]);
  c = WORD(v[2]);
  return n;
}

// Day comes first: "05/11/2023" gives day 5, month 11, year 2023. Ranges are not checked.
int ScanDate(const char* text, SYSTEMTIME& t) { return ScanTriple(text, '/', t.wDay, t.wMonth, t.wYear); }
int ScanTime(const char* text, SYSTEMTIME& t) { return ScanTriple(text, ':', t.wHour, t.wMinute, t.wSecond); }

std::int16_t I16(const void* block, std::size_t offset) { return ReadField<std::int16_t>(block, offset); }
std::int32_t I32(const void* block, std::size_t offset) { return ReadField<std::int32_t>(block, offset); }

// A fraction computed in single precision, as the loggers store and show it.
double Scaled(std::int32_t raw, float divisor) { return double(float(raw) / divisor); }

// A chunk reader is released through its own Destroy, so a plain unique_ptr would not do.
struct ChunkReaderDeleter {
  void operator()(IChunkReader* r) const { r->Destroy(); }
};

// The position of the walk is kept by the parent, so a second search or loop over the same parent
// must start again with FirstChild. The child comes back without ownership.
IChunkReader* FirstChildNamed(IChunkReader* parent, const char* name) {
  for (IChunkReader* c = parent->FirstChild(); c; c = parent->NextChild())
    if (c->IsName(name)) return c;
  return nullptr;
}

}  // namespace

// The width has to be a template argument, hence the switch. Another width would fall through to
// the 1024-byte copy, so a new one needs its own case.
void CDetailsReader::Text(const char* key, const void* block, std::size_t offset, std::size_t width) {
  // Every text field of the format is 8, 16, 32, 64 or 1024 bytes wide.
  switch (width) {
    case 8: AddText(key, DecodeField(FieldText<8>(block, offset).view())); break;
    case 16: AddText(key, DecodeField(FieldText<16>(block, offset).view())); break;
    case 32: AddText(key, DecodeField(FieldText<32>(block, offset).view())); break;
    case 64: AddText(key, DecodeField(FieldText<64>(block, offset).view())); break;
    default: AddText(key, DecodeField(FieldText<1024>(block, offset).view())); break;
  }
}

// A measured value takes 24 bytes: 16 of number text, then 8 of unit. Text that does not start
// with a number sends nothing, so a blank field is absent instead of zero.
void CDetailsReader::MeasuredValue(const char* key, const void* block, std::size_t offset) {
  const FieldText<16> number(block, offset);
  const FieldText<8> unit(block, offset + 16);
  double value = 0;
  if (std::sscanf(number.bytes, "%lf", &value) == 1) AddNumeric(key, value, unit.bytes, 1);
}

void CDetailsReader::ReadHeader(const void* header) {
  Text("Driver", header, 94, 64);
  Text("Vehicle Id", header, 158, 64);
  Text("Engine Id", header, 222, 64);
  Text("Session", header, 1444, 64);

  SYSTEMTIME date{};
  // The result is not checked: a date that does not scan is still sent, with zeros in the parts
  // not reached.
  ScanDate(FieldText<32>(header, 30).bytes, date);
  AddDateTime("Log Date", date);
  SYSTEMTIME time = TimeOfDayBase();
  ScanTime(FieldText<32>(header, 62).bytes, time);
  AddDateTime("Log Time", time);

  Text("Short Comment", header, 1508, 64);
  Text("Venue", header, 286, 64);

  // A copy, so the letters can be rewritten below without touching the caller's block.
  FieldText<8> code(header, 10);
  std::int32_t version = I16(header, 18);
  // "QXR3" at version 1234 becomes "KXR3" with 234 left, shown as 2.34; at 100 it becomes "QZR3",
  // shown as 1.00; at 250 it stays "QXR3", shown as 2.50.
  if (IsFamilyDevice(code.bytes, 8)) {
    if (version > 999) {
      code.bytes[0] = kFamilyHighVersionLetter;
      version -= 1000;
    } else if (version == 100) {
      code.bytes[1] = kFamilyBaseVersionLetter;
    }
  }
  // Decoded after the rewriting, because the model lookup needs the rewritten code exactly. A code
  // without a model name is shown as it is.
  const std::wstring device = DecodeField(code.view());
  const wchar_t* model = DeviceModelName(device);
  AddText("Device Type", model ? std::wstring(model) : device);
  AddText("Device Serial", fmt::format(L"{}", I32(header, 6)));
  AddText("Device Version", fmt::format(L"{:.2f}", float(version) / 100.0f));
}

// "Session" is also sent by ReadHeader, so the order of the two calls decides which one the client
// sees last.
void CDetailsReader::ReadTextBlock(const void* event) {
  Text("Event", event, 0, 64);
  Text("Session", event, 64, 64);
  Text("Long Comment", event, 128, 1024);
}

// Between the two texts lie a 2-byte type at 64 and 4-byte numbers at 66 and 70, which is why the
// comment starts at 74.
void CDetailsReader::ReadVenueBlock(const void* venue) {
  Text("Venue", venue, 0, 64);
  Text("Venue Comment", venue, 74, 1024);
  const std::int16_t type = I16(venue, 64);
  // Types 0 to 2 select resources 7021 to 7023; another type still sends the key, with empty text.
  AddText("Venue Type", type >= 0 && type <= 2 ? LoadStringResource(7021 + type) : std::wstring());
  // Zero counts as not given and is not sent. A raw 5807 is sent as 5.807.
  if (const std::int32_t length = I32(venue, 66)) AddNumeric("Venue Length", Scaled(length, 1000.0f), "m", 3);
  if (const std::int32_t best = I32(venue, 70)) AddNumeric("Venue Best Lap", Scaled(best, 1000.0f), "s", 3);
}

void CDetailsReader::ReadWeatherBlock(const void* weather) {
  Text("Sky", weather, 0, 64);
  Text("Wind Direction", weather, 184, 64);
  Text("Weather Comment", weather, 248, 1024);
  const char* keys[] = {"Air Temp", "Track Temp", "Baro Pressure", "Rel Humidity", "Wind Speed"};
  // Five values of 24 bytes from 64 on end at 184, where the wind direction starts.
  for (std::size_t i = 0; i < 5; ++i) MeasuredValue(keys[i], weather, 64 + 24 * i);
}

void CDetailsReader::ReadRunBlock(const void* run) {
  Text("Run Name", run, 0, 64);
  const char* keys[] = {"Lane",       "Dial In Time", "Reaction Time", "Time 60 ft",
                        "Time 330 ft", "Time 660 ft", "Time 1000 ft",  "Time 1320 ft"};
  // These times go out as text, without a unit. Eight fields of 16 bytes from 64 on end at 192,
  // where the first speed starts.
  for (std::size_t i = 0; i < 8; ++i) Text(keys[i], run, 64 + 16 * i, 16);
  MeasuredValue("Speed 660 ft", run, 192);
  MeasuredValue("Speed 1320 ft", run, 216);
}

void CDetailsReader::ReadVehicleBlock(const void* vehicle) {
  // A raw zero is skipped as not given. With divisor 1000 a raw 3250 becomes 3.25.
  auto numeric = [&](const char* key, std::size_t offset, float divisor, const char* unit, int decimals) {
    if (const std::int16_t raw = I16(vehicle, offset)) AddNumeric(key, Scaled(raw, divisor), unit, decimals);
  };
  Text("Vehicle Id", vehicle, 0, 64);
  Text("Vehicle Desc", vehicle, 64, 64);
  Text("Engine Id", vehicle, 128, 64);
  numeric("Vehicle Weight", 192, 1.0f, "kg", 3);
  numeric("Fuel Tank Capacity", 194, 10.0f, "l", 1);
  Text("Vehicle Type", vehicle, 196, 32);
  Text("Vehicle Drive Type", vehicle, 228, 32);
  numeric("Diff Ratio", 260, 1000.0f, "", 3);
  // Ten 2-byte ratios run from 262 to 281. The key is a temporary string, so a client that keeps
  // keys must copy them.
  for (int gear = 1; gear <= 10; ++gear)
    numeric(fmt::format("Gear {}", gear).c_str(), 262 + 2 * (gear - 1), 1000.0f, "", 3);
  numeric("Vehicle Track", 282, 1.0f, "mm", 2);
  numeric("Vehicle Wheelbase", 284, 1.0f, "mm", 2);
  numeric("Vehicle Laps/Tank", 286, 1.0f, "", 0);
  Text("Vehicle Comment", vehicle, 288, 1024);
}

// A dot counts as the start of an extension when it follows the last slash: "/logs/run.ld" gives
// "/logs/run.ldx", but "/logs.d/run" gives "/logs.d/run.ldx".
std::wstring CompanionPath(const std::wstring& path) {
  const std::size_t name = path.find_last_of(L'/');
  const std::size_t dot = path.find_last_of(L'.');
  const bool hasExtension = dot != std::wstring::npos && (name == std::wstring::npos || dot > name);
  return (hasExtension ? path.substr(0, dot) : path) + L".ldx";
}

void CDetailsReader::ReadCompanion(const std::wstring& path) {
  // The chunk reader refuses what is not a regular file (a FIFO does not block), and a missing one.
  IChunkReader* raw = nullptr;
  if (!Storage::CreateXMLFileReader(CompanionPath(path), &raw) || raw == nullptr) return;
  const std::unique_ptr<IChunkReader, ChunkReaderDeleter> root(raw);
  // The entries sit under the root's first child, in "Layers" and then "Details"; if one of these
  // is missing, the companion adds nothing.
  IChunkReader* top = root->FirstChild();
  IChunkReader* layers = top ? FirstChildNamed(top, "Layers") : nullptr;
  IChunkReader* details = layers ? FirstChildNamed(layers, "Details") : nullptr;
  if (details == nullptr) return;
  for (IChunkReader* d = details->FirstChild(); d; d = details->NextChild()) {
    std::string id;
    if (d->IsName("Numeric")) {
      // An entry without an Id has no key to be sent under and is passed over. The reads of Value,
      // Unit and DPS are not checked, so those parts are optional.
      if (!d->ReadString("Id", &id, true)) continue;
      double value = 0;
      std::string unit;
      std::int32_t decimals = 2;
      d->ReadDouble("Value", &value);
      d->ReadString("Unit", &unit);
      d->ReadInt("DPS", &decimals);
      AddNumeric(id.c_str(), value, unit.c_str(), decimals);
    } else if (d->IsName("String")) {
      std::wstring value;
      if (!d->ReadString("Id", &id, true) || !d->ReadWString("Value", &value)) continue;
      if (id == "Log Date" || id == "Log Time") continue;  // the header's own date and time stand
      std::wstring text;
      // Line feeds become CR LF: "a\nb" is sent as "a\r\nb".
      for (wchar_t c : value) {
        if (c == L'\n') text += L'\r';
        text += c;
      }
      AddText(id.c_str(), text);
    } else if (d->IsName("DateTime")) {
      std::string value;
      if (!d->ReadString("Id", &id, true) || !d->ReadString("Value", &value, true)) continue;
      SYSTEMTIME t{};
      // A date is tried first and needs its three parts. "14:30:05" stops after one, having
      // already put 14 into the day, so t is reset before it is scanned as a time. Text that is
      // neither is skipped.
      if (ScanDate(value.c_str(), t) != 3) {
        t = TimeOfDayBase();
        if (ScanTime(value.c_str(), t) != 3) continue;
      }
      AddDateTime(id.c_str(), t);
    }
  }
}

}  // namespace vrn::LD
