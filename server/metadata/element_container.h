// The keyed collection behind every list of the channel metadata (and of other
// settings trees): elements held by shared pointers in ascending key order,
// read from and written to a container element whose members all carry one
// element name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/storage/chunk.h"

namespace q7::xml {

// How the container reaches an element's key and document form. The default
// asks the element itself; a type that names these differently specialises it.
template <class T>
struct ElementTraits {
  static auto Key(const T& element) { return element.GetKey(); }
  static bool Read(T& element, IChunkReader* reader) { return element.Read(reader); }
  static void Write(const T& element, IChunkWriter* parent) { element.Write(parent); }
};

template <class T, class Key>
class CElementContainerT {
 public:
  using Element = std::shared_ptr<T>;
  // Told of every addition (true) and removal (false), after the change.
  using Observer = std::function<void(const Element& element, bool added)>;

  CElementContainerT(std::string containerName, std::string memberName)
      : m_containerName(std::move(containerName)), m_memberName(std::move(memberName)) {}

  const std::string& GetContainerName() const { return m_containerName; }
  const std::string& GetMemberName() const { return m_memberName; }
  void SetObserver(Observer observer) { m_observer = std::move(observer); }

  // Stores the element under its current key; one already stored there is
  // released first (and the observer hears of that removal).
  void Add(const Element& element) {
    if (!element) return;
    Key key = ElementTraits<T>::Key(*element);
    auto it = m_elements.find(key);
    if (it != m_elements.end()) {
      Element old = std::move(it->second);
      m_elements.erase(it);
      Notify(old, false);
    }
    m_elements.emplace(std::move(key), element);
    Notify(element, true);
  }

  void Remove(const Key& key) {
    auto it = m_elements.find(key);
    if (it == m_elements.end()) return;
    Element old = std::move(it->second);
    m_elements.erase(it);
    Notify(old, false);
  }

  // Removes the element only when it is the very object stored under its key.
  void Remove(const Element& element) {
    if (!element) return;
    auto it = m_elements.find(ElementTraits<T>::Key(*element));
    if (it == m_elements.end() || it->second != element) return;
    m_elements.erase(it);
    Notify(element, false);
  }

  Element Find(const Key& key) const {
    auto it = m_elements.find(key);
    return it == m_elements.end() ? Element() : it->second;
  }

  std::size_t Count(const Key& key) const { return m_elements.count(key); }
  std::size_t GetCount() const { return m_elements.size(); }
  bool IsEmpty() const { return m_elements.empty(); }

  // Once per element in ascending key order.
  template <class F>
  void ForEach(F&& f) {
    for (auto& entry : m_elements) f(*entry.second);
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& entry : m_elements) f(static_cast<const T&>(*entry.second));
  }

  void Clear() {
    auto elements = std::move(m_elements);
    m_elements.clear();
    if (m_observer)
      for (const auto& entry : elements) Notify(entry.second, false);
  }

  // Reads the members of a container element: each child with the member name
  // becomes a new element, added when it reads; a rejected one is dropped and
  // makes the result false, and the others are still read.
  bool Read(IChunkReader* container) {
    if (!container) return false;
    bool ok = true;
    for (IChunkReader* child = container->FirstChild(); child; child = container->NextChild()) {
      if (!child->IsName(m_memberName)) continue;
      auto element = std::make_shared<T>();
      if (ElementTraits<T>::Read(*element, child))
        Add(element);
      else
        ok = false;
    }
    return ok;
  }

  // Adds the container element under the parent with one member element per
  // element in key order; nothing at all for an empty collection.
  void Write(IChunkWriter* parent) const {
    if (!parent || m_elements.empty()) return;
    WriteMembers(parent->AddChild(m_containerName.c_str()));
  }

 protected:
  void WriteMembers(IChunkWriter* container) const {
    for (const auto& entry : m_elements) ElementTraits<T>::Write(*entry.second, container);
  }

 private:
  void Notify(const Element& element, bool added) {
    if (m_observer) m_observer(element, added);
  }

  std::map<Key, Element> m_elements;
  std::string m_containerName;
  std::string m_memberName;
  Observer m_observer;
};

}  // namespace q7::xml
