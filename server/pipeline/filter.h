// Server filter definitions: a named list of DAQ packet-group ids that filter actions look up by name
// at every rebuild, and the server's collection of them, stored as "Filters" / "Filter" elements in the
// server configuration and in ".q7filter" files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/storage/chunk.h"
#include "platform/base/sync.h"
#include "server/metadata/element_container.h"

namespace q7 {

// No lock of its own: a definition is edited only while it is out of the collection (or before it is
// stored again), and a filter action holds a shared reference to it for one rebuild only.
class CFilter {
 public:
  CFilter() = default;
  virtual ~CFilter() = default;

  std::wstring GetName() const { return m_name; }
  // Renaming one that is in a collection: take it out, rename it, store it again.
  virtual void SetName(const std::wstring& name) { m_name = name; }

  void ClearGroups() { m_groups.clear(); }
  // Duplicates are kept.
  void AddGroup(std::int32_t id) { m_groups.push_back(id); }
  // Every occurrence; the rest keep their order.
  void RemoveGroup(std::int32_t id);
  std::size_t GetGroupCount() const { return m_groups.size(); }
  std::int32_t GetGroup(std::size_t index) const { return m_groups[index]; }
  template <class F>
  void ForEachGroup(F&& f) const {
    for (std::int32_t id : m_groups) f(id);
  }

  // Reads a "Filter" element: a non-empty "Name", then the "Id" of every "Group" child in document
  // order (other children and unreadable ids are skipped). The groups are emptied in any case; without
  // a name the result is false and the old name stays.
  bool Load(IChunkReader* reader);
  // Writes "Name" and one "Group" child per id into the "Filter" element.
  void Save(IChunkWriter* writer) const;

 private:
  std::wstring m_name;
  std::vector<std::int32_t> m_groups;
};

}  // namespace q7

namespace q7::xml {

template <>
struct ElementTraits<q7::CFilter> {
  static std::wstring Key(const q7::CFilter& filter) { return filter.GetName(); }
  static bool Read(q7::CFilter& filter, IChunkReader* reader) { return filter.Load(reader); }
  static void Write(const q7::CFilter& filter, IChunkWriter* parent) {
    if (IChunkWriter* element = parent->AddChild("Filter")) filter.Save(element);
  }
};

}  // namespace q7::xml

namespace q7 {

// The server's definitions, keyed by name (exact comparison, ascending order). The UI thread changes
// the collection while I/O threads look definitions up during rebuilds, so every operation holds the
// collection's lock; the observer is told of each addition and removal after the lock is released,
// because it resets filter actions, which may be looking a definition up under their own locks.
class CFilterCollection {
 public:
  using Element = std::shared_ptr<CFilter>;
  using Observer = std::function<void(const Element& filter, bool added)>;

  CFilterCollection();
  CFilterCollection(const CFilterCollection&) = delete;
  CFilterCollection& operator=(const CFilterCollection&) = delete;

  // "Filters" and "Filter".
  const std::string& GetContainerName() const { return m_filters.GetContainerName(); }
  const std::string& GetMemberName() const { return m_filters.GetMemberName(); }
  void SetObserver(Observer observer);

  // Stores the definition under its current name; one stored there before is removed first (the
  // observer hears of that removal, then of the addition).
  void Add(const Element& filter);
  // Removes the definition only when it is the very object stored under its name.
  void Remove(const Element& filter);
  void Remove(const std::wstring& name);
  void Clear();
  // The definition stored under the name, or null.
  Element Find(const std::wstring& name) const;
  std::size_t Count(const std::wstring& name) const;
  std::size_t GetCount() const;
  bool IsEmpty() const;
  // The definitions in ascending name order, taken at one moment.
  std::vector<Element> GetAll() const;

  // Reads a "Filters" element: every "Filter" child that loads is stored (a later one replacing an
  // earlier one of the same name); one that does not is dropped and makes the result false, and the
  // remaining children are still read.
  bool Read(IChunkReader* filters);
  // Adds "Filters" under the parent with one "Filter" per definition; nothing when there is none.
  void Write(IChunkWriter* parent) const;

  // A ".q7filter" file: a Storage XML document whose root element is "Filters". Export writes every
  // definition (an empty collection writes an empty "Filters", so the file still imports); the file is
  // replaced atomically and false means it was not written.
  bool ExportFile(const std::wstring& path) const;
  // Stores every definition of the file, replacing same-named ones and keeping the others. False when
  // the file is no such document or one of its definitions did not load (the others are stored).
  bool ImportFile(const std::wstring& path);

  static constexpr const wchar_t* kFileExtension = L".q7filter";
  static constexpr const wchar_t* kFileTypeText = L"Q7 Filter File (*.q7filter)";

 private:
  using Container = xml::CElementContainerT<CFilter, std::wstring>;
  struct Change {
    Element filter;
    bool added;
  };

  // Runs the change under the lock, then tells the observer of what it did.
  template <class F>
  void Mutate(F&& change);

  mutable plat::CriticalSection m_lock;
  Container m_filters;
  std::vector<Change> m_pending;  // filled by the container while the lock is held
  Observer m_observer;
};

}  // namespace q7
