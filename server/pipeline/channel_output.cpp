#include "server/pipeline/channel_output.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>

#include "common/app/app_context.h"
#include "common/stream/src/byte_order.h"
#include "common/units/quantity_mgr.h"

namespace q7 {

namespace {

using vrn::stream::LoadBe16;
using vrn::stream::LoadBe32;

void RawType(DataType type, int& index, std::size_t& size) {
  switch (type) {
    case DataType::Int8: index = 0, size = 1; break;
    case DataType::Int8u: index = 1, size = 1; break;
    case DataType::Int16: index = 2, size = 2; break;
    case DataType::Int16u: index = 3, size = 2; break;
    case DataType::Int32: index = 4, size = 4; break;
    case DataType::Int32u: index = 5, size = 4; break;
    case DataType::Real32: index = 6, size = 4; break;
    case DataType::Beacon: index = kRawBeacon, size = 8; break;
    case DataType::Real64: index = kRawReal64, size = 8; break;
    default: index = kRawNone, size = 0; break;
  }
}

// Room for the samples of one packet: the channel's rate over the packet rate, at least 1 and at
// most what one packet's value bytes can hold.
std::uint64_t ExpectedSamples(double packetRate, double rate, std::size_t rawSize) {
  if (!(packetRate > 0) || !std::isfinite(rate) || !(rate > packetRate)) return 1;
  const double most = static_cast<double>(rawSize != 0 ? kMaxValueBytes / rawSize : kMaxValueBytes);
  const double samples = std::ceil(rate / packetRate);
  return samples >= most ? static_cast<std::uint64_t>(most) : static_cast<std::uint64_t>(samples);
}

}  // namespace

double RawToDouble(std::uint32_t raw, int rawTypeIndex) {
  switch (rawTypeIndex) {
    case 0: return static_cast<std::int8_t>(raw & 0xFF);
    case 1: return static_cast<std::uint8_t>(raw & 0xFF);
    case 2: return static_cast<std::int16_t>(raw & 0xFFFF);
    case 3: return static_cast<std::uint16_t>(raw & 0xFFFF);
    case 4: return static_cast<std::int32_t>(raw);
    case 5: return raw;
    case 6:
    case 7: return std::bit_cast<float>(raw);
    default: return 0.0;
  }
}

std::size_t FormatFixedAscii(double value, int decimals, char* out) {
  // The fast path: below 2^40 the scaled value carries one rounding error of at most 2^-13 (the powers
  // of ten used are exact), so unless it lies that close to a half its nearest integer is the exact
  // value's. Everything else goes the exact way.
  static constexpr int kFastDecimals = 18;
  static constexpr auto kScales = [] {
    std::array<double, kFastDecimals + 1> scales{};
    double scale = 1;
    for (double& s : scales) s = scale, scale *= 10;
    return scales;
  }();
  if (std::isfinite(value) && decimals >= 0 && decimals <= kFastDecimals) {
    const double scaled = std::fabs(value) * kScales[static_cast<std::size_t>(decimals)];
    if (scaled < 0x1p40) {
      const auto whole = static_cast<std::uint64_t>(scaled);  // truncation is the floor here
      const double fraction = scaled - static_cast<double>(whole);
      if (std::fabs(fraction - 0.5) > 0x1p-12) {
        std::uint64_t n = whole + (fraction > 0.5 ? 1 : 0);
        // Written from the end, two digits per division: a live stream formats every value of every
        // packet, so this runs hundreds of times a packet.
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char digits[64];  // the longest text (33) and a fixed-size copy's reach past it
        char* const end = digits + sizeof digits;
        char* p = end;
        int left = decimals;  // fraction digits still to write
        while (left >= 2) {
          const auto pair = static_cast<std::size_t>(n % 100) * 2;
          n /= 100;
          p -= 2;
          p[0] = kPairs[pair];
          p[1] = kPairs[pair + 1];
          left -= 2;
        }
        if (left == 1) {
          *--p = static_cast<char>('0' + n % 10);
          n /= 10;
        }
        if (decimals > 0) *--p = '.';
        while (n >= 100) {
          const auto pair = static_cast<std::size_t>(n % 100) * 2;
          n /= 100;
          p -= 2;
          p[0] = kPairs[pair];
          p[1] = kPairs[pair + 1];
        }
        if (n >= 10) {
          p -= 2;
          p[0] = kPairs[n * 2];
          p[1] = kPairs[n * 2 + 1];
        } else {
          *--p = static_cast<char>('0' + n);  // at least one digit before the point
        }
        if (std::signbit(value)) *--p = '-';
        // One copy of a fixed size, which the compiler makes two moves: out has room for
        // kMaxFixedTextLength, and p + 32 stays inside digits.
        static_assert(kMaxFixedTextLength >= 32);
        std::memcpy(out, p, 32);
        return static_cast<std::size_t>(end - p);
      }
    }
  }
  const auto result = std::to_chars(out, out + kMaxFixedTextLength, value, std::chars_format::fixed, decimals);
  return result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - out) : 0;
}

std::wstring FormatFixed(double value, int decimals) { return FormatFixedText(L"{1:.{0}f}", decimals, value); }

std::wstring FormatFixedText(std::wstring_view pattern, int decimals, double value) {
  return fmt::format(fmt::runtime(pattern), decimals, value);
}

void CChannelOutputItem::ConverterDeleter::operator()(CUnitConverter* converter) const { converter->Destroy(); }

CChannelOutputItem::CChannelOutputItem(double packetRate, const CChannelDescriptor& channel, bool useAlias)
    : m_reader(Reader::kIdentity),
      m_channel(channel),
      m_display(useAlias && !channel.GetAliasDisplay().IsEmpty() ? channel.GetAliasDisplay() : channel.GetDisplay()),
      m_rawType(kRawNone),
      m_rawSize(0) {
  const CEncoding& encoding = channel.GetEncoding();
  RawType(encoding.GetType(), m_rawType, m_rawSize);
  m_expected = ExpectedSamples(packetRate, channel.GetRate(), m_rawSize);
  m_values.reserve(static_cast<std::size_t>(m_expected));
  if (encoding.GetType() == DataType::Beacon) {
    m_reader = Reader::kBeacon;
  } else if (!encoding.IsIdentity()) {
    m_reader = Reader::kScaling;
  }
  const std::string displayUnit = m_display.GetUnit();
  const std::string encodingUnit = encoding.GetUnit();
  if (displayUnit != encodingUnit) {
    CAppContext* app = GetAppContext();
    IQuantityMgr* units = app != nullptr ? app->GetUnits() : nullptr;
    if (units != nullptr) m_converter.reset(new CUnitConverter(units->FindUnit(encodingUnit), units->FindUnit(displayUnit)));
  }
}

CChannelOutputItem::~CChannelOutputItem() = default;

void CChannelOutputItem::AddEnumName(std::uint16_t number, const std::wstring& name) { m_names.emplace(number, name); }

namespace {
// One sample's value (before a unit conversion) from the front of the bytes: the bytes used, or 0.
std::size_t DecodeSample(const std::uint8_t* bytes, std::size_t count, std::size_t size, std::uint8_t rawType,
                         bool beacon, const CEncoding* scaling, double& value) {
  if (size == 0 || bytes == nullptr || count < size) return 0;
  if (beacon) {
    // Bits 0-31 from the first four bytes, 32-47 from the next two; the last two are not used.
    const std::uint64_t bits = std::uint64_t{LoadBe32(bytes)} | (std::uint64_t{LoadBe16(bytes + 4)} << 32);
    value = std::bit_cast<double>(bits);
    return size;
  }
  double raw;
  switch (size) {
    case 1: raw = RawToDouble(bytes[0], rawType); break;
    case 2: raw = RawToDouble(LoadBe16(bytes), rawType); break;
    case 4: raw = RawToDouble(LoadBe32(bytes), rawType); break;
    case 8:  // Real64: a big-endian binary64
      raw = std::bit_cast<double>((std::uint64_t{LoadBe32(bytes)} << 32) | LoadBe32(bytes + 4));
      break;
    default: return 0;
  }
  value = scaling ? EngineeringValue(raw, scaling->GetMul(), scaling->GetDiv(), scaling->GetOffset()) : raw;
  return size;
}
}  // namespace

std::size_t CChannelOutputItem::ReadSample(const std::uint8_t* bytes, std::size_t count) {
  double value;
  const std::size_t used = DecodeSample(bytes, count, m_rawSize, m_rawType, m_reader == Reader::kBeacon,
                                        m_reader == Reader::kScaling ? &m_channel.GetEncoding() : nullptr, value);
  if (used != 0) AddValue(value);
  return used;
}

bool CChannelOutputItem::ReplaceSample(std::size_t index, const std::uint8_t* bytes, std::size_t count) {
  double value;
  if (index >= m_values.size() ||
      DecodeSample(bytes, count, m_rawSize, m_rawType, m_reader == Reader::kBeacon,
                   m_reader == Reader::kScaling ? &m_channel.GetEncoding() : nullptr, value) == 0)
    return false;
  m_values[index] = m_converter ? m_converter->Convert(value) : value;
  return true;
}

void CChannelOutputItem::AddValue(double value) {
  if (m_converter) value = m_converter->Convert(value);
  m_values.push_back(value);
}

std::wstring CChannelOutputItem::FormatValue(double value) const {
  std::wstring text;
  FormatValueTo(value, text);
  return text;
}

void CChannelOutputItem::FormatValueTo(double value, std::wstring& text) const {
  text.clear();
  if (m_channel.GetType() == ChannelType::Enum) {
    if (!std::isfinite(value)) return;
    // The low 16 bits of the value truncated toward zero, without converting out of range.
    double low = std::fmod(std::trunc(value), 65536.0);
    if (low < 0) low += 65536.0;
    auto it = m_names.find(static_cast<std::uint16_t>(low));
    if (it != m_names.end()) text = it->second;
    return;
  }
  fmt::format_to(std::back_inserter(text), L"{1:.{0}f}", int{m_display.GetDPS()}, value);
}

bool CChannelOutputItems::UpdateChanged(const std::uint8_t* bytes, std::size_t count) {
  if (!m_lastOk || bytes == nullptr || count != m_last.size()) return false;
  // Another packet's list may have decoded into an item since: its values are not these bytes' any more.
  for (const CChannelOutputItem* item : m_items)
    if (item->GetUpdatedBy() != this) return false;
  const std::uint8_t* last = m_last.data();
  m_changed.clear();
  m_partial = true;
  if (std::memcmp(bytes, last, count) == 0) return true;
  for (std::size_t entry = 0; entry < m_items.size(); ++entry) {
    const std::size_t at = m_offsets[entry];
    const std::size_t end = entry + 1 < m_items.size() ? m_offsets[entry + 1] : count;
    bool same = true;
    for (std::size_t i = at; i < end && same; ++i) same = bytes[i] == last[i];
    if (same) continue;
    if (!m_items[entry]->ReplaceSample(m_samples[entry], bytes + at, end - at)) {
      m_partial = false;
      return false;
    }
    m_changed.push_back(m_items[entry]);
    // A value's few bytes, copied by a fixed size where it has one: no call.
    switch (end - at) {
      case 2: std::memcpy(m_last.data() + at, bytes + at, 2); break;
      case 4: std::memcpy(m_last.data() + at, bytes + at, 4); break;
      default: std::memcpy(m_last.data() + at, bytes + at, end - at); break;
    }
  }
  return true;
}

bool CChannelOutputItems::Update(const std::uint8_t* bytes, std::size_t count) {
  // A steady stream repeats most of its values: what follows from unchanged bytes stays as it is.
  if (UpdateChanged(bytes, count)) return true;
  m_partial = false;
  for (CChannelOutputItem* item : m_items) item->Clear(this);
  m_offsets.resize(m_items.size());
  m_samples.resize(m_items.size());
  bool ok = bytes != nullptr && count != 0;
  if (ok) {
    std::size_t used = 0;
    for (std::size_t entry = 0; entry < m_items.size(); ++entry) {
      CChannelOutputItem* item = m_items[entry];
      m_offsets[entry] = used;
      m_samples[entry] = item->GetValues().size();
      const std::size_t n = item->ReadSample(bytes + used, count - used);
      if (n == 0) {
        ok = false;
        break;
      }
      used += n;
    }
    ok = ok && used == count;
  }
  for (CChannelOutputItem* item : m_items) item->EndUpdate(ok);
  m_lastOk = ok;
  if (ok) m_last.assign(bytes, bytes + count);
  return ok;
}

}  // namespace q7
