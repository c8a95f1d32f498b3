// The bytes of one UI description resource (type "UIFILE"), named by number
// or by name: from the language pack when one is loaded and holds it, else
// from the program's own resources. The bytes are copied once, on the first
// GetData, and one zero byte is appended; a resource that neither has gives a
// one-byte empty buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/res/resource.h"

inline constexpr const char* kUIFileResourceType = "UIFILE";

class CCHARResource {
 public:
  explicit CCHARResource(int id);
  explicit CCHARResource(const std::wstring& name);
  virtual ~CCHARResource();
  CCHARResource(const CCHARResource&) = delete;
  CCHARResource& operator=(const CCHARResource&) = delete;

  // The bytes and their appended zero, never null; the same pointer on every later call.
  virtual const unsigned char* GetData();
  // Loads from the module unless loaded already or the module is null; the data, or null when nothing was loaded.
  const unsigned char* LoadFrom(const plat::res::IResourceModule* module);
  // The resource's own length, without the appended zero (0 for the empty buffer); valid after GetData.
  std::size_t GetSize() const { return m_size; }

 private:
  const plat::res::IResourceModule* m_module;  // the program's own, searched second
  std::int32_t m_kind;                         // 0 by number, 1 by name
  std::int32_t m_id;
  std::wstring m_name;
  std::unique_ptr<unsigned char[]> m_data;
  std::size_t m_size = 0;
};
