/*
 * Decides where a new configuration store comes from: one process-wide factory guarded by one
 * mutex, with an environment variable consulted only while no factory is installed.
 */
#include "platform/ivi/ConfigStore.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/ivi/ConfigStoreFile.h"

namespace {

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

ConfigStoreFactory& InstalledFactory() {
  static ConfigStoreFactory factory;
  return factory;
}

}  // namespace

ConfigStoreFactory SetConfigStoreFactory(ConfigStoreFactory factory) {
  std::lock_guard lock(FactoryLock());
  return std::exchange(InstalledFactory(), std::move(factory));
}

HRESULT CreateConfigStore(std::shared_ptr<IConfigStore>& out) {
  out = nullptr;
  ConfigStoreFactory factory;
  {
    std::lock_guard lock(FactoryLock());
    // The copy lets the factory run without the lock, so a factory that itself calls
    // SetConfigStoreFactory does not deadlock on it.
    factory = InstalledFactory();
  }
  if (!factory) {
    const char* path = std::getenv("ORTOLM_CONFIG_STORE");
    if (path == nullptr || *path == '\0') return E_POINTER;
    factory = MakeFileConfigStoreFactory(path);
  }
  std::shared_ptr<IConfigStore> store;
  const HRESULT hr = factory(store);
  if (FAILED(hr) || !store) return E_POINTER;
  out = std::move(store);
  return S_OK;
}
