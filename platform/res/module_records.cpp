/*
 * Packs payloads into tagged records padded to 8 bytes, and finds them again in a section's bytes
 * or in an ELF file on disk. ReadModuleRecord goes from the ELF header through the section table
 * and the section names to the resource section, loads its bytes and hands them to FindRecord,
 * which copies out the payload. A payload made by WriteVersionBlock then goes to ReadVersionBlock.
 * Offsets, lengths and counts are checked against the bytes present before they are used, and
 * malformed input gives false.
 */
#include "platform/res/module_records.h"

#include <elf.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace plat::res {

std::vector<std::uint8_t> MakeRecord(std::uint16_t kind, std::uint16_t id, std::span<const std::uint8_t> payload) {
  ByteWriter w;
  w.Raw("Q7RS", 4);
  w.U16(kind);
  w.U16(id);
  w.U32(std::uint32_t(payload.size()));
  w.U32(0);
  w.Raw(payload.data(), payload.size());
  std::vector<std::uint8_t> out = w.Take();
  // The header is 16 bytes, so rounding the whole record pads the payload too: 5 payload bytes
  // make 21, rounded up to 24. The length field still says 5.
  out.resize((out.size() + 7) / 8 * 8, 0);
  return out;
}

std::vector<std::uint8_t> WriteVersionBlock(const std::map<std::string, std::string>& block) {
  ByteWriter w;
  w.U32(std::uint32_t(block.size()));
  for (const auto& [name, text] : block) {
    w.Str(name);
    w.Str(text);
  }
  return w.Take();
}

bool ReadVersionBlock(std::span<const std::uint8_t> bytes, std::map<std::string, std::string>& block) {
  try {
    ByteReader r(bytes);
    // An entry takes at least 8 bytes, its two text lengths, so a count of 3 with 20 bytes left
    // throws before the loop.
    std::uint32_t n = r.Count("version texts", 8);
    std::map<std::string, std::string> out;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Needs its own statement: an assignment evaluates its right side first, so a combined line
      // would read the text before the name.
      std::string name = r.Str("name");
      out[name] = r.Str("text");
    }
    if (!r.AtEnd()) return false;
    // Reached only when all bytes are used up, so the caller's map is unchanged on failure.
    block = std::move(out);
    return true;
  } catch (const CorruptBytes&) {
    return false;
  }
}

bool FindRecord(std::span<const std::uint8_t> section, std::uint16_t kind, std::uint16_t id,
                std::vector<std::uint8_t>& payload, std::string& error) {
  std::size_t pos = 0;
  while (pos + 16 <= section.size()) {
    const std::uint8_t* h = section.data() + pos;
    if (std::all_of(h, h + 8, [](std::uint8_t b) { return b == 0; })) {  // padding between objects
      pos += 8;
      continue;
    }
    if (std::memcmp(h, "Q7RS", 4) != 0) {
      error = fmt::format("no record at {}", pos);
      return false;
    }
    std::uint16_t k, i;
    std::uint32_t length;
    std::memcpy(&k, h + 4, 2);
    std::memcpy(&i, h + 6, 2);
    std::memcpy(&length, h + 8, 4);
    // The loop condition guarantees 16 bytes from pos, so this subtraction cannot wrap.
    if (length > section.size() - pos - 16) {
      error = fmt::format("a record at {} runs past the section", pos);
      return false;
    }
    if (k == kind && i == id) {
      payload.assign(h + 16, h + 16 + length);
      return true;
    }
    pos += 16 + (std::size_t(length) + 7) / 8 * 8;
  }
  error = "no such record";
  return false;
}

bool ReadModuleRecord(const std::filesystem::path& file, std::uint16_t kind, std::uint16_t id,
                      std::vector<std::uint8_t>& payload, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return false;
  }
  auto readAt = [&](std::uint64_t offset, void* out, std::size_t n) {
    // seekg does nothing while failbit is set from an earlier short read.
    in.clear();
    in.seekg(std::streamoff(offset));
    return in.read(static_cast<char*>(out), std::streamsize(n)) && in.gcount() == std::streamsize(n);
  };
  in.seekg(0, std::ios::end);
  const std::uint64_t size = std::uint64_t(in.tellg());
  Elf64_Ehdr eh{};
  if (!readAt(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    error = "not a 64-bit ELF module";
    return false;
  }
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum ||
      eh.e_shoff > size || std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > size - eh.e_shoff) {
    error = "bad section table";
    return false;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!readAt(eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    error = "bad section table";
    return false;
  }
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // The offset is checked first so that the subtraction cannot wrap; adding offset and size could.
  if (names.sh_offset > size || names.sh_size > size - names.sh_offset || names.sh_size > (1u << 20)) {
    error = "bad section names";
    return false;
  }
  std::string nameTable(names.sh_size, '\0');
  if (!readAt(names.sh_offset, nameTable.data(), nameTable.size())) {
    error = "bad section names";
    return false;
  }
  for (const Elf64_Shdr& s : sections) {
    // The string's own terminator stops strcmp even if the table's last name lacks one.
    if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, ".q7res") != 0) continue;
    if (s.sh_type != SHT_PROGBITS || s.sh_offset > size || s.sh_size > size - s.sh_offset || s.sh_size > (16u << 20)) {
      error = "bad resource section";
      return false;
    }
    std::vector<std::uint8_t> bytes(s.sh_size);
    if (!readAt(s.sh_offset, bytes.data(), bytes.size())) {
      error = "bad resource section";
      return false;
    }
    // The first section with this name decides the result; later ones are not searched.
    return FindRecord(bytes, kind, id, payload, error);
  }
  error = "no resource section";
  return false;
}

}  // namespace plat::res
