/*
 * Turns call values into length-prefixed little-endian frames and back. A Writer collects the op,
 * call id and content, and Frame fills in the length; on the other side FrameSplitter cuts the
 * received bytes into bodies, which a Reader walks from ReadHeader to End. WriteValue and
 * ReadValue handle a tagged VARIANT and recurse through the array helpers, passing a depth that
 * bounds the nesting, while interface pointers go to the ObjectCodec. Input that breaks a rule
 * throws WireError, so callers must be ready for it at each step.
 */
#include "platform/com/remote/wire.h"

#include <cstring>

#include "platform/base/unicode.h"
#include "platform/com/safearray.h"

namespace com::remote {

namespace {

// Stands in place of a text's byte length or an array's element count. Neither can reach it, since
// both are checked against far smaller limits.
constexpr std::uint32_t kNullText = 0xFFFFFFFFu;
constexpr std::size_t kHeaderBytes = 5;  // op and call id

// The element types an array may carry on the wire.
bool IsArrayElement(VARTYPE vt) {
  // A type added here also needs a case in WriteArray and ReadArray, whose switches have no
  // default, and a least size in ReadArray's minBytes.
  return vt == VT_VARIANT || vt == VT_R8 || vt == VT_BSTR || vt == VT_I4 || vt == VT_I1;
}

bool IsScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR:
    case VT_ERROR:
    case VT_UI8:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// Owns a SAFEARRAY until it is handed on.
struct ArrayGuard {
  SAFEARRAY* psa;
  ~ArrayGuard() { SafeArrayDestroy(psa); }
  // Empties the guard, so its destructor no longer destroys the array the caller now owns.
  SAFEARRAY* Release() { return std::exchange(psa, nullptr); }
};

// Writes the lower bound, the count, then the elements. A null array keeps the same two leading
// fields, with the marker as its count, so ReadArray can tell it from an empty one.
void WriteArray(Writer& w, VARTYPE elem, const SAFEARRAY* psa, ObjectCodec& codec, int depth) {
  if (!psa) {
    w.I32(0);
    w.U32(kNullText);  // a null array
    return;
  }
  VARTYPE stored = VT_EMPTY;
  // The elements are read below by casts chosen from elem, so the array's own type must agree:
  // 4-byte VT_I4 elements read as VT_R8 would run past the data.
  if (SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetVartype(psa, &stored)) || stored != elem)
    throw WireError("array of another shape or type");
  const ULONG count = psa->rgsabound[0].cElements;
  if (count > kMaxArrayElements) throw WireError("array too long");
  w.I32(psa->rgsabound[0].lLbound);
  w.U32(count);
  const char* data = static_cast<const char*>(psa->pvData);
  for (ULONG i = 0; i < count; ++i) {
    const char* e = data + static_cast<std::size_t>(i) * psa->cbElements;
    switch (elem) {
      case VT_VARIANT:
        WriteValue(w, *reinterpret_cast<const VARIANT*>(e), codec, depth + 1);
        break;
      case VT_R8:
        w.F64(*reinterpret_cast<const double*>(e));
        break;
      case VT_I4:
        w.I32(*reinterpret_cast<const LONG*>(e));
        break;
      case VT_I1:
        w.U8(*reinterpret_cast<const std::uint8_t*>(e));
        break;
      case VT_BSTR: {
        BSTR s = *reinterpret_cast<const BSTR*>(e);
        w.Text(s, SysStringLen(s), s == nullptr);
        break;
      }
    }
  }
}

// The caller owns the returned array; nullptr stands for a null array, not for a failure, which
// throws.
SAFEARRAY* ReadArray(Reader& r, VARTYPE elem, ObjectCodec& codec, int depth) {
  const LONG lower = r.I32();
  const std::uint32_t raw = r.U32();
  if (raw == kNullText) return nullptr;
  // Every element takes at least this many bytes, so a count the frame cannot hold is refused
  // before anything is allocated.
  const std::size_t minBytes = elem == VT_R8 ? 8 : elem == VT_VARIANT ? 2 : elem == VT_I1 ? 1 : 4;
  // Dividing what is left, rather than multiplying the count, cannot overflow. With 20 bytes left
  // and VT_R8, 20 / 8 gives 2, so a count of 3 is refused.
  if (raw > kMaxArrayElements || raw > r.Left() / minBytes) throw WireError("array count past the frame");
  // From here on a throw while reading an element destroys the array together with the elements
  // already stored in it.
  ArrayGuard guard{SafeArrayCreateVector(elem, lower, raw)};
  if (!guard.psa) throw WireError("array not made");
  char* data = static_cast<char*>(guard.psa->pvData);
  for (std::uint32_t i = 0; i < raw; ++i) {
    char* e = data + static_cast<std::size_t>(i) * guard.psa->cbElements;
    switch (elem) {
      case VT_VARIANT: {
        VARIANT* v = reinterpret_cast<VARIANT*>(e);
        // The element is filled in place and loses its VT_BYREF bit there, so the returned tag is
        // the one place where a reference shows.
        if (ReadValue(r, *v, codec, depth + 1) & VT_BYREF) throw WireError("reference inside an array");
        break;
      }
      case VT_R8:
        *reinterpret_cast<double*>(e) = r.F64();
        break;
      case VT_I4:
        *reinterpret_cast<LONG*>(e) = r.I32();
        break;
      case VT_I1:
        *reinterpret_cast<std::uint8_t*>(e) = r.U8();
        break;
      case VT_BSTR:
        *reinterpret_cast<BSTR*>(e) = r.Text();
        break;
    }
  }
  return guard.Release();
}

// p points at the payload itself, either inside the VARIANT or at the target of a reference, which
// lets WriteValue use this for both forms.
void WritePayload(Writer& w, VARTYPE vt, const void* p, ObjectCodec& codec, int depth) {
  if (vt & VT_ARRAY) {
    WriteArray(w, vt & ~VT_ARRAY, *static_cast<SAFEARRAY* const*>(p), codec, depth);
    return;
  }
  switch (vt) {
    case VT_EMPTY:
      break;
    case VT_I2:
    case VT_BOOL:
      // The 16 bits travel unchanged: a VT_BOOL of -1 goes out as FF FF, and the signed cast in
      // ReadPayload makes it -1 again.
      w.U16(static_cast<std::uint16_t>(*static_cast<const std::int16_t*>(p)));
      break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      w.I32(*static_cast<const std::int32_t*>(p));
      break;
    case VT_R8:
    case VT_DATE:
      w.F64(*static_cast<const double*>(p));
      break;
    case VT_UI8:
      w.U64(*static_cast<const std::uint64_t*>(p));
      break;
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(p);
      w.Text(s, SysStringLen(s), s == nullptr);
      break;
    }
    case VT_DISPATCH:
      codec.WriteObject(w, *static_cast<IUnknown* const*>(p), uuidof<IDispatch>());
      break;
    case VT_UNKNOWN:
      codec.WriteObject(w, *static_cast<IUnknown* const*>(p), uuidof<IUnknown>());
      break;
    default:
      throw WireError("type outside the wire's subset");
  }
}

// Reads a by-value payload of type vt into value (which is VT_EMPTY).
void ReadPayload(Reader& r, VARTYPE vt, VARIANT& value, ObjectCodec& codec, int depth) {
  if (vt & VT_ARRAY) {
    value.parray = ReadArray(r, vt & ~VT_ARRAY, codec, depth);
    value.vt = vt;
    return;
  }
  switch (vt) {
    case VT_EMPTY:
      break;
    case VT_I2:
    case VT_BOOL:
      value.iVal = static_cast<std::int16_t>(r.U16());
      break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      value.lVal = r.I32();
      break;
    case VT_R8:
    case VT_DATE:
      value.dblVal = r.F64();
      break;
    case VT_UI8:
      value.ullVal = r.U64();
      break;
    case VT_BSTR:
      value.bstrVal = r.Text();
      break;
    case VT_DISPATCH:
      // The pointer passes through void* without adjustment, so ReadObject must return the very
      // interface it was asked for.
      value.pdispVal = static_cast<IDispatch*>(static_cast<void*>(codec.ReadObject(r, uuidof<IDispatch>())));
      break;
    case VT_UNKNOWN:
      value.punkVal = codec.ReadObject(r, uuidof<IUnknown>());
      break;
    default:
      throw WireError("type outside the wire's subset");
  }
  // The tag is set last: if a read above throws, value is still VT_EMPTY and clearing it touches
  // no half-read payload.
  value.vt = vt;
}

}  // namespace

// A plain VT_VARIANT is refused but a reference to one passes; VT_EMPTY is the reverse. VT_I1
// passes as an array element but not alone.
bool IsWireType(VARTYPE vt) {
  const VARTYPE base = vt & ~VT_BYREF;
  if (base & VT_ARRAY) return IsArrayElement(base & ~VT_ARRAY);
  if (base == VT_VARIANT) return (vt & VT_BYREF) != 0;
  if ((vt & VT_BYREF) && base == VT_EMPTY) return false;
  return IsScalar(base);
}

namespace {

// Appends v in little-endian order, whatever the machine's.
template <class T>
void Append(std::vector<std::uint8_t>& bytes, T v) {
  std::uint8_t le[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
  bytes.insert(bytes.end(), le, le + sizeof(T));
}

}  // namespace

void Writer::U16(std::uint16_t v) { Append(m_bytes, v); }
void Writer::U32(std::uint32_t v) { Append(m_bytes, v); }
void Writer::U64(std::uint64_t v) { Append(m_bytes, v); }
void Writer::F64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void Writer::Guid(const GUID& g) {
  U32(g.Data1);
  U16(g.Data2);
  U16(g.Data3);
  for (auto b : g.Data4) U8(b);
}
// The prefix counts UTF-16 bytes, not characters: "x" followed by one surrogate pair gives 2 + 4 =
// 6. A null text is the marker alone, distinct from an empty text with length 0.
void Writer::Text(const wchar_t* text, std::size_t length, bool null) {
  if (null) {
    U32(kNullText);
    return;
  }
  const std::string bytes = plat::WideToUtf16Le(std::wstring_view(text, length));
  if (bytes.size() >= kMaxFrame) throw WireError("text too long");
  U32(static_cast<std::uint32_t>(bytes.size()));
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

// Call it once the content is complete. The first four bytes of m_bytes are the slot for the
// length, which does not count itself: a hello has 1 + 4 + 4 + 2 = 11 body bytes, so the slot gets
// 0B 00 00 00 and 15 bytes are sent.
std::vector<std::uint8_t>& Writer::Frame() {
  const std::size_t body = m_bytes.size() - 4;
  if (body > kMaxFrame) throw WireError("frame too long");
  for (int i = 0; i < 4; ++i) m_bytes[i] = static_cast<std::uint8_t>(body >> (8 * i));
  return m_bytes;
}

const std::uint8_t* Reader::Take(std::size_t n) {
  // Comparing with the bytes left avoids forming a pointer past the end when n comes from the
  // peer.
  if (static_cast<std::size_t>(m_end - m_p) < n) throw WireError("frame ends early");
  const std::uint8_t* p = m_p;
  m_p += n;
  return p;
}
std::uint8_t Reader::U8() { return *Take(1); }
std::uint16_t Reader::U16() {
  const std::uint8_t* p = Take(2);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Reader::U32() {
  const std::uint8_t* p = Take(4);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Reader::U64() {
  // The low half is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated.
  const std::uint64_t lo = U32();
  return lo | std::uint64_t(U32()) << 32;
}
double Reader::F64() {
  const std::uint64_t bits = U64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
GUID Reader::Guid() {
  GUID g{};
  g.Data1 = U32();
  g.Data2 = U16();
  g.Data3 = U16();
  for (auto& b : g.Data4) b = U8();
  return g;
}
// The caller frees the result. Null comes back as nullptr, and Take checks the length against the
// frame before any conversion or allocation.
BSTR Reader::Text() {
  const std::uint32_t bytes = U32();
  if (bytes == kNullText) return nullptr;
  if (bytes % 2) throw WireError("odd text length");
  const std::uint8_t* p = Take(bytes);
  const std::wstring text = plat::Utf16LeToWide(p, bytes);
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!s) throw WireError("text not made");
  return s;
}
std::wstring Reader::WText() {
  BSTR s = Text();
  std::wstring text(BstrView(s));
  SysFreeString(s);
  return text;
}
// For counts that precede repeated items. With minBytes 8 and 24 bytes left, 3 passes and 4
// throws; a minBytes of 0 leaves just the limit.
std::uint32_t Reader::Count(std::uint32_t limit, std::size_t minBytes) {
  const std::uint32_t n = U32();
  if (n > limit || (minBytes && n > Left() / minBytes)) throw WireError("count past its limit");
  return n;
}
void Reader::End() const {
  if (m_p != m_end) throw WireError("bytes after the frame's content");
}

void WriteValue(Writer& w, const VARIANT& value, ObjectCodec& codec, int depth) {
  if (depth > kMaxValueDepth) throw WireError("values nested too deep");
  const VARTYPE vt = value.vt;
  if (!IsWireType(vt)) throw WireError("type outside the wire's subset");
  w.U16(vt);
  if (!(vt & VT_BYREF)) {
    // The VARIANT's payload members share one address, so lVal's serves for whichever type vt
    // names.
    WritePayload(w, vt, &value.lVal, codec, depth);
    return;
  }
  const VARTYPE base = vt & ~VT_BYREF;
  if (!value.byref) throw WireError("null reference");
  if (base == VT_VARIANT) {
    if (value.pvarVal->vt & VT_BYREF) throw WireError("reference to a reference");
    // The inner value is written whole, with its own tag after the outer one, and counts as one
    // more level of depth.
    WriteValue(w, *value.pvarVal, codec, depth + 1);
  } else {
    WritePayload(w, base, value.byref, codec, depth);
  }
}

// Returns the tag as sent, while value receives the content without VT_BYREF. For a reference to a
// VT_I4, value is a plain VT_I4 and the result tells the caller that a reference was meant.
VARTYPE ReadValue(Reader& r, VARIANT& value, ObjectCodec& codec, int depth) {
  // Comes before the first check that can throw, so the caller can clear value after a failure.
  VariantInit(&value);
  if (depth > kMaxValueDepth) throw WireError("values nested too deep");
  const VARTYPE vt = r.U16();
  if (!IsWireType(vt)) throw WireError("type outside the wire's subset");
  const VARTYPE base = vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    if (ReadValue(r, value, codec, depth + 1) & VT_BYREF) {
      // The inner value has been read in full by now and may own a string, array or object, which
      // the throw would otherwise leave to the caller.
      VariantClear(&value);
      throw WireError("reference to a reference");
    }
  } else {
    ReadPayload(r, base, value, codec, depth);
  }
  return vt;
}

Header ReadHeader(Reader& r) {
  const std::uint8_t op = r.U8();
  // Relies on the Op values running without gaps from kHello to kConnect; an op added beyond
  // either end is refused until this range is widened.
  if (op < static_cast<std::uint8_t>(Op::kHello) || op > static_cast<std::uint8_t>(Op::kConnect))
    throw WireError("unknown frame type");
  return Header{static_cast<Op>(op), r.U32()};
}

void WriteHeader(Writer& w, Op op, std::uint32_t callId) {
  w.U8(static_cast<std::uint8_t>(op));
  w.U32(callId);
}

// Takes one frame's body off the buffer, or returns nothing until a whole one is there. Bytes
// before m_start are already consumed. One receive may bring several frames, so call it until it
// returns nothing.
std::optional<std::vector<std::uint8_t>> FrameSplitter::Next() {
  const std::size_t have = m_buffer.size() - m_start;
  if (have < 4) return std::nullopt;
  const std::uint8_t* p = m_buffer.data() + m_start;
  const std::uint32_t length =
      std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  // Checked as soon as the four length bytes are in, so an oversized frame is refused without
  // waiting for its body.
  if (length > kMaxFrame || length < kHeaderBytes) throw WireError("frame length out of bounds");
  if (have - 4 < length) return std::nullopt;
  // A copy, because the clear or erase below invalidates p.
  std::vector<std::uint8_t> body(p + 4, p + 4 + length);
  m_start += 4 + length;
  if (m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
  } else if (m_start > (1u << 16) && m_start > m_buffer.size() / 2) {
    // Dropping the consumed front waits until it outweighs the rest, so fewer bytes are moved than
    // removed: with 70000 of 100000 consumed, 30000 move.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  return body;
}

}  // namespace com::remote
