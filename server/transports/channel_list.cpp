#include "server/transports/channel_list.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/app/conversion.h"

namespace q7 {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kListBodySize = 240;
constexpr std::size_t kCategoryRecordSize = 16;
constexpr std::string_view kListTitle = "Master Channel List";

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The text of a fixed field up to its first NUL (or the whole field).
std::string_view FieldText(const std::uint8_t* p, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string_view(text, strnlen(text, size));
}

enum class Section { Invalid, List, Channel, Category };

Section Classify(const std::uint8_t* header) {
  const std::string_view name = FieldText(header, 8);
  const std::uint32_t version = Le32(header + 8), size = Le32(header + 12);
  if (name == "CHANLST" && version == 1 && size == kHeaderSize + kListBodySize) return Section::List;
  if (name == "CHANL_D" && version == 2 && size == kHeaderSize + MasterChannelRecord::kSize) return Section::Channel;
  if (name == "CATEG_D" && version == 1 && size >= kHeaderSize + kCategoryRecordSize) return Section::Category;
  return Section::Invalid;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool ReadExactly(std::FILE* f, void* out, std::size_t count) { return std::fread(out, 1, count, f) == count; }

}  // namespace

std::string MasterChannelRecord::GetName() const { return std::string(FieldText(bytes.data() + kNameOffset, kNameSize)); }

const MasterChannelRecord* MasterChannelList::Find(std::uint16_t id) const {
  for (const MasterChannelRecord& record : channels)
    if (record.GetId() == id) return &record;
  return nullptr;
}

void ClearChannelList(MasterChannelList& list) {
  list.channels.clear();
  list.categories.clear();
}

bool ReadChannelListFile(MasterChannelList& list, const std::wstring& path) {
  ClearChannelList(list);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(WideToUtf8(path).c_str(), "rbe"));
  if (!file) return false;
  std::FILE* f = file.get();
  if (!ReadExactly(f, list.header.data(), kHeaderSize) || !ReadExactly(f, list.body.data(), kListBodySize)) return false;
  if (Classify(list.header.data()) != Section::List || FieldText(list.body.data(), 64) != kListTitle ||
      list.body[68] != 0 || list.body[69] != 0 || list.body[70] != 26)
    return false;

  // The count includes the list section itself; each pass reads at least a header, so a count far
  // above the file's contents ends at the first short read.
  const std::uint32_t sections = Le32(list.body.data() + 64);
  for (std::uint32_t i = 1; i < sections; ++i) {
    std::uint8_t header[kHeaderSize];
    if (!ReadExactly(f, header, kHeaderSize)) return false;
    switch (Classify(header)) {
      case Section::Channel: {
        MasterChannelRecord record;
        if (!ReadExactly(f, record.bytes.data(), record.bytes.size())) return false;
        list.channels.push_back(record);
        break;
      }
      case Section::Category: {
        MasterChannelCategory category;
        if (!ReadExactly(f, category.record.data(), category.record.size())) return false;
        // The name ends at its NUL, whatever the section's size says.
        for (;;) {
          const int c = std::fgetc(f);
          if (c == EOF) return false;
          if (c == 0) break;
          category.name.push_back(static_cast<char>(c));
        }
        list.categories.push_back(std::move(category));
        break;
      }
      case Section::List:     // a second list header: nothing follows it
      case Section::Invalid:  // only its 16 bytes are consumed
        break;
    }
  }
  return true;
}

}  // namespace q7
