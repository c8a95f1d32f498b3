// The keyed collection of a client's items, a server's filters and an item's outputs: elements held by
// shared pointer under their names, in the order of the names' UTF-16 code units (the order stored
// configurations and peers that sort as UTF-16 expect), with a callback told of every element that
// enters or leaves. Not locked: its owner serialises the calls.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/storage/chunk.h"
#include "platform/base/unicode.h"

namespace q7 {

// T gives GetName() (wide text), Load(IChunkReader*) -> bool and Save(IChunkWriter*).
template <class T>
class CNamedCollectionT {
 public:
  using Element = std::shared_ptr<T>;
  using Map = std::map<std::wstring, Element, plat::Utf16Less>;
  using Factory = std::function<Element()>;

  // Told of each element added (true) or removed (false); may be empty.
  std::function<void(T& element, bool added)> OnChanged;

  CNamedCollectionT(const char* containerName, const char* elementName, Factory factory = nullptr)
      : m_containerName(containerName), m_elementName(elementName), m_factory(std::move(factory)) {
    if (!m_factory) {
      if constexpr (std::is_default_constructible_v<T>) m_factory = [] { return std::make_shared<T>(); };
    }
  }
  CNamedCollectionT(const CNamedCollectionT&) = delete;
  CNamedCollectionT& operator=(const CNamedCollectionT&) = delete;

  void Add(const Element& element) { Insert(std::wstring(element->GetName()), element); }

  // An element already stored under the key is reported removed before the new one is reported added.
  void Insert(const std::wstring& key, const Element& element) {
    if (!element) return;
    auto it = m_map.find(key);
    if (it != m_map.end()) {
      Element old = it->second;  // kept alive through its report
      it->second = element;
      if (OnChanged) OnChanged(*old, false);
    } else {
      m_map.emplace(key, element);
    }
    if (OnChanged) OnChanged(*element, true);
  }

  // Only this very element: another one stored under its name stays.
  void Remove(const Element& element) {
    if (!element) return;
    auto it = m_map.find(std::wstring(element->GetName()));
    if (it == m_map.end() || it->second != element) return;
    Element removed = std::move(it->second);
    m_map.erase(it);
    if (OnChanged) OnChanged(*removed, false);
  }

  // Reports every element removed, in key order, then empties the map.
  void Clear() {
    if (OnChanged) {
      const Map elements = m_map;  // a callback may look at the collection meanwhile
      for (const auto& [key, element] : elements) OnChanged(*element, false);
    }
    m_map.clear();
  }

  template <class F>
  void ForEach(F&& fn) const {
    for (const auto& [key, element] : m_map) fn(element);
  }

  // Calls the callback, when there is one, as if the element had entered or left.
  void NotifyChange(T& element, bool added) {
    if (OnChanged) OnChanged(element, added);
  }

  // Stores every element under its current name again. Of elements that came to bear one name the one
  // under the greater old key stays; each other leaves and is reported removed, so that its owner lets
  // it go instead of keeping it running unseen.
  void Rekey() {
    Map rekeyed;
    std::vector<Element> dropped;
    for (auto& [key, element] : m_map) {
      auto [it, inserted] = rekeyed.try_emplace(std::wstring(element->GetName()), element);
      if (!inserted) dropped.push_back(std::exchange(it->second, element));
    }
    m_map = std::move(rekeyed);
    for (const Element& element : dropped) NotifyChange(*element, false);
  }

  Element Find(const std::wstring& key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
  }
  std::size_t Size() const { return m_map.size(); }
  bool Empty() const { return m_map.empty(); }
  const Map& GetMap() const { return m_map; }
  const char* GetContainerName() const { return m_containerName; }
  const char* GetElementName() const { return m_elementName; }

  // Every child named after the element makes a new element that reads it; one that fails is left out and
  // makes the result false, and the next child is still read.
  bool Load(IChunkReader* reader) {
    bool ok = true;
    for (IChunkReader* child = reader->FirstChild(); child; child = reader->NextChild()) {
      if (!child->IsName(m_elementName)) continue;
      Element element = m_factory ? m_factory() : nullptr;
      if (element && element->Load(child))
        Add(element);
      else
        ok = false;
    }
    return ok;
  }

  // Nothing for an empty collection; otherwise the container child with one child per element.
  void Save(IChunkWriter* writer) const {
    if (m_map.empty()) return;
    IChunkWriter* container = writer->AddChild(m_containerName);
    for (const auto& [key, element] : m_map) element->Save(container->AddChild(m_elementName));
  }

 private:
  const char* m_containerName;
  const char* m_elementName;
  Factory m_factory;
  Map m_map;
};

}  // namespace q7
