// Records that a module's file carries in its ".q7res" section, read from the
// file without loading it: the version block, and what other layers store
// there (the type library). Each record is
//   "Q7RS" u16 kind u16 id u32 length u32 0, payload, zeros up to a multiple of 8,
// so that records of several objects can sit end to end. Integers are
// little-endian; a text is "u32 byte length, UTF-8".
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace plat::res {

inline constexpr std::uint16_t kRecordTypeLib = 1;  // id 1: the module's own type library
inline constexpr std::uint16_t kRecordVersion = 2;  // id 1: the module's version block

// Bytes for a record's payload.
class ByteWriter {
 public:
  void U8(std::uint8_t v) { m_out.push_back(v); }
  void U16(std::uint16_t v) { Raw(&v, 2); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void Guid(const std::array<std::uint8_t, 16>& g) { Raw(g.data(), 16); }
  void Str(const std::string& s) {
    U32(std::uint32_t(s.size()));
    Raw(s.data(), s.size());
  }
  void Raw(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);  // the build hosts are little-endian, as the format is
  }
  std::vector<std::uint8_t> Take() { return std::move(m_out); }

 private:
  std::vector<std::uint8_t> m_out;
};


// What ByteReader throws when the bytes end early or a count cannot be true.
struct CorruptBytes {
  std::string what;
};

// Reads what ByteWriter wrote, never past the end.

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> b) : m_b(b) {}
  void Need(std::size_t n, const char* what) {
    if (m_b.size() - m_pos < n) throw CorruptBytes{std::string(what) + " runs past the end at " + std::to_string(m_pos)};
  }
  std::uint8_t U8(const char* what) {
    Need(1, what);
    return m_b[m_pos++];
  }
  std::uint16_t U16(const char* what) {
    std::uint16_t v;
    Copy(&v, 2, what);
    return v;
  }
  std::uint32_t U32(const char* what) {
    std::uint32_t v;
    Copy(&v, 4, what);
    return v;
  }
  void Guid(std::array<std::uint8_t, 16>& g, const char* what) { Copy(g.data(), 16, what); }
  std::string Str(const char* what) {
    std::uint32_t n = U32(what);
    Need(n, what);
    std::string s(reinterpret_cast<const char*>(m_b.data() + m_pos), n);
    m_pos += n;
    return s;
  }
  // A count of elements that each take at least minSize bytes: no more than the bytes left allow.
  std::uint32_t Count(const char* what, std::size_t minSize) {
    std::uint32_t n = U32(what);
    if (n > (m_b.size() - m_pos) / minSize) throw CorruptBytes{std::string(what) + " count " + std::to_string(n) + " exceeds the data"};
    return n;
  }
  bool AtEnd() const { return m_pos == m_b.size(); }

 private:
  void Copy(void* out, std::size_t n, const char* what) {
    Need(n, what);
    std::memcpy(out, m_b.data() + m_pos, n);
    m_pos += n;
  }
  std::span<const std::uint8_t> m_b;
  std::size_t m_pos = 0;
};


// One record with its header and padding, as the section holds it.
std::vector<std::uint8_t> MakeRecord(std::uint16_t kind, std::uint16_t id, std::span<const std::uint8_t> payload);

// The payload of a record of the module file's ".q7res" section, read from
// the file (never loaded). False with a reason when the file is no ELF
// module, has no such section or record, or the section is malformed.
bool ReadModuleRecord(const std::filesystem::path& file, std::uint16_t kind, std::uint16_t id,
                      std::vector<std::uint8_t>& payload, std::string& error);
// The same over a section's bytes.
bool FindRecord(std::span<const std::uint8_t> section, std::uint16_t kind, std::uint16_t id,
                std::vector<std::uint8_t>& payload, std::string& error);

// A version block: "u32 count, (text name, text value)..." as a record's payload.
std::vector<std::uint8_t> WriteVersionBlock(const std::map<std::string, std::string>& block);
bool ReadVersionBlock(std::span<const std::uint8_t> bytes, std::map<std::string, std::string>& block);

}  // namespace plat::res
