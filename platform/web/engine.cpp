/*
 * Keeps a mutex-guarded table from backend names to engine factories, and builds each view's
 * engine from the entry of the current backend. A missing, empty or failing factory leads to the
 * headless engine.
 */
#include "platform/web/engine.h"

#include <map>
#include <mutex>

#include "platform/ui/backend.h"

namespace plat::web {
namespace {

struct Factories {
  std::mutex m;
  std::map<std::string, EngineFactory> byBackend;
};

Factories& TheFactories() {
  static auto* f = new Factories;
  return *f;
}

}  // namespace

void RegisterEngineFactory(const std::string& backendName, EngineFactory factory) {
  Factories& f = TheFactories();
  std::lock_guard<std::mutex> lock(f.m);
  f.byBackend[backendName] = std::move(factory);
}

std::unique_ptr<IEngine> CreateEngine() {
  // Copied out so that the factory runs without the lock held.
  EngineFactory factory;
  {
    Factories& f = TheFactories();
    std::lock_guard<std::mutex> lock(f.m);
    auto it = f.byBackend.find(plat::ui::Backend().Name());
    if (it != f.byBackend.end()) factory = it->second;
  }
  if (factory)
    if (std::unique_ptr<IEngine> engine = factory()) return engine;
  return MakeHeadlessEngine();
}

}  // namespace plat::web
