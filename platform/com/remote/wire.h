// The frames of calls between processes: encoding, decoding and their limits. PROTOCOL.md beside
// this file is the layout; everything read here is checked against it before it is used, and a
// frame that breaks a rule raises WireError, which closes the connection it came on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"

namespace com::remote {

inline constexpr std::uint32_t kMagic = 0x52433751;  // "Q7CR" in the byte order of the wire
inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::uint32_t kMaxFrame = 16u << 20;      // bytes after the length word
// Bytes read ahead of the frames handled: room for the largest frame and one read. A peer that
// sends while this side's own send waits (or faster than it handles frames) is held back by the
// socket beyond it, instead of growing the buffer.
inline constexpr std::size_t kMaxReadAhead = 4 + std::size_t{kMaxFrame} + 65536;
inline constexpr std::uint32_t kMaxArrayElements = 1u << 20;
inline constexpr int kMaxValueDepth = 8;                   // arrays of VARIANT inside values
inline constexpr std::uint32_t kMaxArguments = 64;         // Invoke arguments, named ids, names
inline constexpr std::uint32_t kMaxRefEntries = 4096;      // entries of one Refs frame
inline constexpr std::size_t kMaxHandles = 65536;          // objects one peer may hold of the other
inline constexpr int kMaxCallDepth = 32;                   // incoming calls nested on one thread

enum class Op : std::uint8_t {
  kHello = 1,
  kCreate = 2,
  kQuery = 3,
  kRefs = 4,
  kGetIds = 5,
  kInvoke = 6,
  kEnum = 7,
  kReply = 8,
  kConnect = 9,
};

enum class EnumOp : std::uint8_t { kNext = 1, kSkip = 2, kReset = 3, kClone = 4 };
// The calls of a connection-point container (kFind) and of a connection point (the others).
enum class ConnectOp : std::uint8_t { kFind = 1, kAdvise = 2, kUnadvise = 3, kInterface = 4, kContainer = 5 };

// How an interface pointer travels: none, an object of the sender (its handle and interface), or an
// object the receiver handed out earlier (the receiver's handle).
enum class ObjectKind : std::uint8_t { kNull = 0, kSenderObject = 1, kReceiverObject = 2 };

class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  Writer() { m_bytes.resize(4); }  // the length word, filled by Frame
  void U8(std::uint8_t v) { m_bytes.push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void F64(double v);
  void Guid(const GUID& g);
  // A BSTR: its UTF-16LE byte length, 0xFFFFFFFF for null, then the bytes.
  void Text(const wchar_t* text, std::size_t length, bool null);
  void Text(std::wstring_view text) { Text(text.data(), text.size(), false); }
  std::size_t Size() const { return m_bytes.size(); }
  // The finished frame, its length word set. WireError when the body is over the limit.
  std::vector<std::uint8_t>& Frame();

 private:
  std::vector<std::uint8_t> m_bytes;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_p(data), m_end(data + size) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  double F64();
  GUID Guid();
  // A BSTR (null when the wire says so); WireError for an odd length or one past the frame.
  BSTR Text();
  std::wstring WText();
  // A count that the rest of the frame can hold at minBytes each, at most limit.
  std::uint32_t Count(std::uint32_t limit, std::size_t minBytes);
  std::size_t Left() const { return static_cast<std::size_t>(m_end - m_p); }
  void End() const;  // WireError unless everything was read

 private:
  const std::uint8_t* Take(std::size_t n);
  const std::uint8_t* m_p;
  const std::uint8_t* m_end;
};

// Turns interface pointers into handles and back; the connection implements it.
class ObjectCodec {
 public:
  virtual void WriteObject(Writer& w, IUnknown* object, const IID& iid) = 0;
  // A reference the caller owns (null for kNull), asked for iid. WireError for a handle never given.
  virtual IUnknown* ReadObject(Reader& r, const IID& iid) = 0;

 protected:
  ~ObjectCodec() = default;
};

// A value. A VT_BYREF value travels as what it points at, with VT_BYREF kept in its type; the reader
// gives the value itself (without VT_BYREF) and the type as sent. Throws WireError for a type outside
// the subset, an array of a wrong element type, or nesting past kMaxValueDepth.
void WriteValue(Writer& w, const VARIANT& value, ObjectCodec& codec, int depth = 0);
VARTYPE ReadValue(Reader& r, VARIANT& value, ObjectCodec& codec, int depth = 0);

// Whether vt (with or without VT_BYREF) is one the wire carries.
bool IsWireType(VARTYPE vt);

// The header of every frame body: its operation and call id.
struct Header {
  Op op;
  std::uint32_t callId;
};
Header ReadHeader(Reader& r);
void WriteHeader(Writer& w, Op op, std::uint32_t callId);

// Splits a byte stream into frame bodies.
class FrameSplitter {
 public:
  void Append(const std::uint8_t* data, std::size_t size) { m_buffer.insert(m_buffer.end(), data, data + size); }
  // The next whole frame body; nullopt until one is there. WireError for a length over kMaxFrame
  // (or under the header), seen as soon as the length word is.
  std::optional<std::vector<std::uint8_t>> Next();
  // Bytes taken in and not yet handed out as frames.
  std::size_t Buffered() const { return m_buffer.size() - m_start; }

 private:
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_start = 0;
};

}  // namespace com::remote
