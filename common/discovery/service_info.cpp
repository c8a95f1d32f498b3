/*
 * Turns a found service, with or without one of its interface entries, into a plain CServiceInfo.
 * Build copies the texts and the endpoint, has the name and the TXT text split into their values,
 * then reads the adapter's properties from the entry. ReadName and ReadTxt work on fields already
 * filled, so Build sets name and txt before it calls them. Numbers arrive as loose text: the
 * helpers give 0 where no digits lead, and the casts cut large values to the width of the field.
 */
#include "common/discovery/service_info.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/com/dispatch.h"

namespace vrn::discovery {
namespace {

std::string Narrow(const CComBSTR& text) { return plat::WideToUtf8String(text.View()); }

// Leading digits in the base; 0 when there are none.
unsigned long LeadingNumber(const std::string& text, int base, bool& rest) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long value = 0;
  // strtoul would take a sign or leading blanks; a value is digits only.
  if (!text.empty() && std::isxdigit(static_cast<unsigned char>(text[0]))) value = std::strtoul(begin, &end, base);
  if (errno == ERANGE) value = ~0ul;
  // An empty text or one with no digit in front leaves end null, which counts as characters left
  // over too.
  rest = !end || *end != '\0';
  return value;
}

unsigned long Hex(const std::string& text) {
  bool rest = false;
  std::string digits = text;
  // 10 and 0x10 both give 16. The prefix is cut only when something follows it.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  return LeadingNumber(digits, 16, rest);
}

// The leading decimal number the way a stream reads one into 16 bits (blanks skipped, a sign taken, a
// negative one wrapping; 0 when there is none or it does not fit), without the stream: a stream's
// number reading goes through the global locale's caches, which are shared with every other thread.
std::uint16_t StreamedNumber16(const std::string& text) {
  const char* at = text.c_str();
  const char* const end = at + text.size();
  while (at != end && std::isspace(static_cast<unsigned char>(*at))) ++at;
  const bool negative = at != end && *at == '-';
  // from_chars takes no blanks, no plus and, for an unsigned value, no minus, so the blanks and
  // one sign are stepped over here.
  if (at != end && (*at == '-' || *at == '+')) ++at;
  std::uint32_t value = 0;
  const auto [stop, error] = std::from_chars(at, end, value, 10);
  if (error != std::errc() || stop == at || value > 0xFFFF) return 0;
  // -1 gives 65535 and -65535 gives 1.
  return static_cast<std::uint16_t>(negative ? 0x10000 - value : value);
}

// Decimal, or, with characters left over, the whole text again as hexadecimal.
unsigned long DecimalOrHex(const std::string& text) {
  // 1f reads as 1 with f left over, so it is read again and gives 31; 10 stays ten, while 0x10
  // gives 16.
  bool rest = false;
  const unsigned long value = LeadingNumber(text, 10, rest);
  return rest ? Hex(text) : value;
}

// Empty pieces are kept, so there is at least one: "a=" split at "=" gives "a" and an empty text.
// The separator must not be empty, or start would never move on.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A property's value as text, the way a number reads in digits.
std::string VariantText(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR: return plat::WideToUtf8String(BstrView(value.bstrVal));
    case VT_I4: return std::to_string(value.lVal);
    case VT_UI8: return std::to_string(value.ullVal);
    case VT_BOOL: return value.boolVal ? "-1" : "0";
    // The fraction is dropped: 2.9 gives 2.
    case VT_R8: return std::to_string(static_cast<long long>(value.dblVal));
    default: return {};
  }
}

CIPEndpoint ToEndpoint(const VrnEndpoint& raw) {
  CIPEndpoint endpoint;
  endpoint.family = raw.family;
  endpoint.port = raw.port;
  // All 16 bytes are copied whatever the family; for IPv4 ToString reads only the first four.
  std::memcpy(endpoint.address.data(), raw.address, 16);
  endpoint.scopeId = raw.scopeId;
  return endpoint;
}

}  // namespace

void CServiceInfo::ReadName() {
  // 12:345 gives type code 0x12 and serial number 345. Without a colon the whole name is read both
  // ways, so 12 gives 0x12 and 12.
  const std::size_t colon = name.find(':');
  const std::string before = colon == std::string::npos ? name : name.substr(0, colon);
  const std::string after = colon == std::string::npos ? name : name.substr(colon + 1);
  bool rest = false;
  typeCode = static_cast<std::uint8_t>(LeadingNumber(before, 16, rest) & 0xFF);
  serialNumber = StreamedNumber16(after);
}

void CServiceInfo::ReadTxt() {
  std::map<std::string, std::string> keys;
  // Splitting at a blank followed by a quote, not at each blank, keeps the blanks inside a value.
  // The split also swallows the opening quote of later pieces, so quotes are removed only where
  // they are present.
  for (std::string piece : Split(txt, " \"")) {
    if (!piece.empty() && piece.front() == '"') piece.erase(0, 1);
    if (!piece.empty() && piece.back() == '"') piece.pop_back();
    const auto parts = Split(piece, "=");
    // A piece without "=" or with more than one is dropped; of a repeated key the last value
    // stays.
    if (parts.size() == 2) keys[parts[0]] = parts[1];
  }
  // A missing key reads as empty text, which sets its number to 0, so a second ReadTxt keeps
  // nothing of the first.
  auto value = [&](const char* key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };
  comver = static_cast<std::uint8_t>(DecimalOrHex(value("comver")));
  canif = static_cast<std::uint8_t>(DecimalOrHex(value("canif")));
  cankbaud = static_cast<std::uint16_t>(DecimalOrHex(value("cankbaud")));
  // These two are hexadecimal even without a prefix: 600 gives 1536.
  reqbase = static_cast<std::uint16_t>(Hex(value("reqbase")));
  resbase = static_cast<std::uint16_t>(Hex(value("resbase")));
  gwSet = static_cast<std::uint16_t>(DecimalOrHex(value("gw_set")));
  gwExamine = static_cast<std::uint16_t>(DecimalOrHex(value("gw_examine")));
  gwOverlap = static_cast<std::uint8_t>(DecimalOrHex(value("gw_overlap")));
  gwName = value("gw_name");
}

CServiceInfo CServiceInfo::Build(IUnknown* serviceObject, IUnknown* entryObject) {
  CServiceInfo record;
  CComPtr<IVrnFoundService> service;
  // Without a usable service the record keeps its defaults, so it is not valid.
  if (!serviceObject || FAILED(CComPtr<IUnknown>(serviceObject).QueryInterface(&service))) return record;
  CComPtr<IVrnInterfaceEntry> entry;
  // An entry that lacks this interface stays null and counts as no entry: the service's own TXT
  // and endpoint are used below.
  if (entryObject) CComPtr<IUnknown>(entryObject).QueryInterface(&entry);

  CComBSTR text;
  if (SUCCEEDED(service->GetName(&text))) record.name = Narrow(text);
  if (!record.name.empty()) record.ReadName();
  if (SUCCEEDED(service->GetType(&text))) record.type = Narrow(text);
  if (SUCCEEDED(service->GetDomain(&text))) record.domain = Narrow(text);
  text.Attach(nullptr);
  if (SUCCEEDED(entry ? entry->GetTxt(&text) : service->GetTxt(&text))) record.txt = Narrow(text);
  if (!record.txt.empty()) record.ReadTxt();
  VrnEndpoint raw{};
  // Whatever a failed call left in raw is cleared; with no entry, family 0 then makes the record
  // invalid.
  if (FAILED(entry ? entry->GetEndpoint(&raw) : service->GetEndpoint(&raw))) raw = VrnEndpoint{};
  record.rawEndpoint = raw;
  record.endpoint = ToEndpoint(raw);
  if (!entry) {
    record.valid = raw.family != 0;
    return record;
  }
  std::int32_t valid = 0;
  // With an entry, its own flag decides, not the family of the endpoint.
  record.valid = SUCCEEDED(entry->GetValid(&valid)) && valid != 0;

  CComPtr<IUnknown> holderObject, setObject;
  CComPtr<IVrnPropertyHolder> holder;
  CComPtr<IVrnPropertySet> set;
  // The properties are extras: when a link of this chain fails, the record goes back with what it
  // has so far.
  if (FAILED(entry->GetPropertyHolder(&holderObject)) || !holderObject || FAILED(holderObject.QueryInterface(&holder)) ||
      FAILED(holder->GetPropertySet(&setObject)) || !setObject || FAILED(setObject.QueryInterface(&set)))
    return record;
  // False, with out left alone, for a property that is missing or empty, so its field keeps the
  // default.
  auto read = [&](const wchar_t* key, std::string& out) {
    CComPtr<IUnknown> object;
    CComPtr<plat::discovery::IVrnProperty> property;
    CComVariant value;
    if (FAILED(set->GetProperty(CComBSTR(key), &object)) || !object || FAILED(object.QueryInterface(&property)) ||
        FAILED(property->GetValue(&value)) || value.vt == VT_EMPTY)
      return false;
    out = VariantText(value);
    return true;
  };
  std::string value;
  if (read(L"metric", value)) record.metric = static_cast<std::int32_t>(DecimalOrHex(value));
  if (read(L"type", value)) record.adapterType = plat::Utf8ToWideString(value);
  if (read(L"name", value)) record.adapterName = plat::Utf8ToWideString(value);
  if (read(L"loc", value)) record.loc = value;
  if (read(L"family", value)) record.family = static_cast<std::uint16_t>(DecimalOrHex(value) & 0xFFFF);
  return record;
}

}  // namespace vrn::discovery
