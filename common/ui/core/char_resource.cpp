/*
 * Finds a resource in one of two modules and keeps a private copy, with m_data serving as both the
 * cache and the sign that the search is over.
 */
#include "common/ui/core/char_resource.h"

#include <cstring>

#include "common/app/conversion.h"
#include "common/app/language.h"

CCHARResource::CCHARResource(int id) : m_module(&GetResourceModule()), m_kind(0), m_id(id) {}

CCHARResource::CCHARResource(const std::wstring& name)
    : m_module(&GetResourceModule()), m_kind(1), m_id(-1), m_name(name) {}

CCHARResource::~CCHARResource() = default;

const unsigned char* CCHARResource::GetData() {
  if (m_data) return m_data.get();
  // The shared pointer keeps the language module alive until its bytes have been copied.
  if (std::shared_ptr<const plat::res::IResourceModule> language = GetLanguageModule()) LoadFrom(language.get());
  if (!m_data) LoadFrom(m_module);
  if (!m_data) {
    // Caching the empty buffer ends the search: later calls to GetData or LoadFrom look nowhere
    // again.
    m_data = std::make_unique<unsigned char[]>(1);
    m_data[0] = 0;
    m_size = 0;
  }
  return m_data.get();
}

const unsigned char* CCHARResource::LoadFrom(const plat::res::IResourceModule* module) {
  if (m_data || !module) return m_data.get();
  std::span<const unsigned char> bytes;
  if (m_kind == 0) {
    // A number names the resource by its low 16 bits; 0 names nothing.
    const UINT id = static_cast<UINT>(m_id) & 0xFFFF;
    if (id != 0) bytes = module->FindData(kUIFileResourceType, plat::res::ResourceName(id));
  } else if (m_kind == 1) {
    bytes = module->FindData(kUIFileResourceType, plat::res::ResourceName(WideToUtf8(m_name)));
  }
  // A resource of zero length counts as not found, so GetData goes on to the next module.
  if (bytes.empty()) return nullptr;
  m_data = std::make_unique<unsigned char[]>(bytes.size() + 1);
  std::memcpy(m_data.get(), bytes.data(), bytes.size());
  m_data[bytes.size()] = 0;
  m_size = bytes.size();
  return m_data.get();
}
