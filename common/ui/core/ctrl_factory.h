// The control factory: class names as UI descriptions write them, mapped to
// factories that construct one control each. One process-wide table serves
// every build; a build's owner may add an extension factory for classes of
// its own, asked only for names the table does not know.
//
// Libraries that hold classes of the table register them explicitly, each
// through one RegisterControls(IVrnCtrlFactory&) that the framework's start-up
// calls in library order before any build; no static registers itself (a
// static library drops object files nothing references). UI thread only.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/ui/core/window_interfaces.h"

// The factory of one control class.
struct IVrnWindowFactory {
  virtual ~IVrnWindowFactory() = default;
  // A new control, owned by the caller: constructed only, without parent or native window.
  virtual IVrnWindow* Create() = 0;
};

// Constructs a T, with the constructor arguments given at registration. Construction failures propagate.
template <class T, class... Args>
class CVrnWindowFactoryImpl final : public IVrnWindowFactory {
 public:
  explicit CVrnWindowFactoryImpl(Args... args) : m_args(std::move(args)...) {}
  IVrnWindow* Create() override {
    return std::apply([](const Args&... a) -> IVrnWindow* { return new T(a...); }, m_args);
  }

 private:
  std::tuple<Args...> m_args;
};

struct IVrnCtrlFactory {
  // Binds the name (compared byte for byte) to the factory; a bound name is bound anew. A null factory is ignored.
  virtual void Register(const std::string& className, std::unique_ptr<IVrnWindowFactory> factory) = 0;
  virtual IVrnWindowFactory* GetFactory(const std::string& className) = 0;
  // A new control of the class, or null when the name is not bound.
  virtual IVrnWindow* Create(const std::string& className) = 0;
  // Empties names, then appends every bound name in no defined order.
  virtual void GetClassNames(std::vector<std::string>& names) = 0;
  virtual ~IVrnCtrlFactory() = default;
};

class CVrnCtrlFactoryImpl final : public IVrnCtrlFactory {
 public:
  void Register(const std::string& className, std::unique_ptr<IVrnWindowFactory> factory) override;
  IVrnWindowFactory* GetFactory(const std::string& className) override;
  IVrnWindow* Create(const std::string& className) override;
  void GetClassNames(std::vector<std::string>& names) override;

 private:
  std::unordered_map<std::string, std::unique_ptr<IVrnWindowFactory>> m_factories;
  // Factories replaced by a later Register live on with the table: a pointer GetFactory handed out stays valid.
  std::vector<std::unique_ptr<IVrnWindowFactory>> m_replaced;
};

// The process-wide table, made on the first call and destroyed at exit.
IVrnCtrlFactory& GetCtrlFactory();

// A factory that the owner of one build supplies; the builder releases it when it is destroyed.
struct IVrnCtrlFactoryEx {
  virtual void Release() = 0;
  // A new control of one of the few classes it knows (exact comparison), or null.
  virtual IVrnWindow* Create(const std::string& className) = 0;

 protected:
  ~IVrnCtrlFactoryEx() = default;  // released through Release
};
