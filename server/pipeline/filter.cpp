/*
 * Loads and saves packet-group filters and guards the shared collection of them. Changes to the
 * collection run through Mutate: the container reports what it did while the lock is held, the
 * reports queue in m_pending, and the observer is called once the lock is free. Lookups take the
 * same lock and hand out shared pointers, so a definition that was found outlives its removal.
 * Import reaches Mutate through Read.
 */
#include "server/pipeline/filter.h"

#include <algorithm>
#include <mutex>

namespace q7 {

void CFilter::RemoveGroup(std::int32_t id) { std::erase(m_groups, id); }

bool CFilter::Load(IChunkReader* reader) {
  std::wstring name;
  const bool named = reader != nullptr && reader->ReadWString("Name", &name, true);
  m_groups.clear();
  if (!named) return false;
  m_name = name;
  // The parent reader keeps the place in the list, so the next child is asked of it and not of the
  // child.
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    std::int32_t id = 0;
    if (child->IsName("Group") && child->ReadInt("Id", &id, 10)) m_groups.push_back(id);
  }
  return true;
}

void CFilter::Save(IChunkWriter* writer) const {
  if (writer == nullptr) return;
  writer->WriteWString("Name", m_name);
  for (std::int32_t id : m_groups)
    if (IChunkWriter* group = writer->AddChild("Group")) group->WriteInt("Id", id);
}

CFilterCollection::CFilterCollection() : m_filters("Filters", "Filter") {
  // Called by the container inside Mutate's lock, so it only queues the change.
  m_filters.SetObserver([this](const Element& filter, bool added) { m_pending.push_back({filter, added}); });
}

void CFilterCollection::SetObserver(Observer observer) {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  m_observer = std::move(observer);
}

template <class F>
void CFilterCollection::Mutate(F&& change) {
  std::vector<Change> changes;
  Observer observer;
  {
    std::lock_guard<plat::CriticalSection> hold(m_lock);
    change();
    // The swap leaves m_pending empty for the next change, so no report is delivered twice. The
    // observer is copied because SetObserver may replace it while the calls below run without the
    // lock.
    changes.swap(m_pending);
    observer = m_observer;
  }
  if (observer)
    for (const Change& c : changes) observer(c.filter, c.added);
}

void CFilterCollection::Add(const Element& filter) {
  Mutate([&] { m_filters.Add(filter); });
}

void CFilterCollection::Remove(const Element& filter) {
  Mutate([&] { m_filters.Remove(filter); });
}

void CFilterCollection::Remove(const std::wstring& name) {
  Mutate([&] { m_filters.Remove(name); });
}

void CFilterCollection::Clear() {
  Mutate([&] { m_filters.Clear(); });
}

CFilterCollection::Element CFilterCollection::Find(const std::wstring& name) const {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  return m_filters.Find(name);
}

std::size_t CFilterCollection::Count(const std::wstring& name) const {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  return m_filters.Count(name);
}

std::size_t CFilterCollection::GetCount() const {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  return m_filters.GetCount();
}

bool CFilterCollection::IsEmpty() const {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  return m_filters.IsEmpty();
}

std::vector<CFilterCollection::Element> CFilterCollection::GetAll() const {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  std::vector<Element> all;
  all.reserve(m_filters.GetCount());
  // ForEach yields plain references, so each definition is looked up again by name for its shared
  // pointer. This relies on stored definitions not being renamed.
  m_filters.ForEach([&](const CFilter& filter) { all.push_back(m_filters.Find(filter.GetName())); });
  return all;
}

bool CFilterCollection::Read(IChunkReader* filters) {
  bool ok = false;
  Mutate([&] { ok = m_filters.Read(filters); });
  return ok;
}

void CFilterCollection::Write(IChunkWriter* parent) const {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  m_filters.Write(parent);
}

bool CFilterCollection::ExportFile(const std::wstring& path) const {
  IChunkWriter* root = nullptr;
  if (!Storage::CreateXMLFileWriter(path, &root) || root == nullptr) return false;
  {
    std::lock_guard<plat::CriticalSection> hold(m_lock);
    if (m_filters.IsEmpty())
      root->AddChild(m_filters.GetContainerName().c_str());
    else
      m_filters.Write(root);
  }
  // Commit runs without the lock, so lookups need not wait for it.
  const bool written = root->Commit();
  root->Destroy();
  return written;
}

bool CFilterCollection::ImportFile(const std::wstring& path) {
  IChunkReader* root = nullptr;
  if (!Storage::CreateXMLFileReader(path, &root) || root == nullptr) return false;
  bool ok = false;
  IChunkReader* filters = root->FirstChild();
  if (filters != nullptr && filters->IsName(m_filters.GetContainerName())) ok = Read(filters);
  // The filters reader came from root, so root goes only after Read is done.
  root->Destroy();
  return ok;
}

}  // namespace q7
