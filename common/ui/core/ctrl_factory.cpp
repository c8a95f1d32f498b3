/*
 * Keeps the map from class names to factories, through which Create looks up a factory and has it
 * construct the control.
 */
#include "common/ui/core/ctrl_factory.h"

void CVrnCtrlFactoryImpl::Register(const std::string& className, std::unique_ptr<IVrnWindowFactory> factory) {
  if (!factory) return;
  // A new name starts with a null factory, filled below; for a bound name the old factory is moved
  // aside first, not destroyed.
  auto [it, added] = m_factories.try_emplace(className);
  if (!added) m_replaced.push_back(std::move(it->second));
  it->second = std::move(factory);
}

IVrnWindowFactory* CVrnCtrlFactoryImpl::GetFactory(const std::string& className) {
  auto it = m_factories.find(className);
  return it == m_factories.end() ? nullptr : it->second.get();
}

IVrnWindow* CVrnCtrlFactoryImpl::Create(const std::string& className) {
  IVrnWindowFactory* factory = GetFactory(className);
  return factory ? factory->Create() : nullptr;
}

void CVrnCtrlFactoryImpl::GetClassNames(std::vector<std::string>& names) {
  names.clear();
  names.reserve(m_factories.size());
  for (const auto& entry : m_factories) names.push_back(entry.first);
}

IVrnCtrlFactory& GetCtrlFactory() {
  static CVrnCtrlFactoryImpl table;
  return table;
}
