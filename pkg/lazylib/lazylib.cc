#include "pkg/lazylib/lazylib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace lazylib {
namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

// Opened libraries and the reasons of the failed ones; the loader keeps its
// own count of opens, this keeps one per name and the first failure's reason.
std::map<std::string, errors::Result<void*>>& Opened() {
  static auto* opened = new std::map<std::string, errors::Result<void*>>();
  return *opened;
}

}  // namespace

errors::Result<void*> Open(const std::string& soname) {
  std::lock_guard<std::mutex> lock(Mutex());
  auto& opened = Opened();
  auto it = opened.find(soname);
  if (it != opened.end()) return it->second;
  errors::Result<void*> result = [&]() -> errors::Result<void*> {
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    const char* why = ::dlerror();
    return errors::Error("cannot load " + soname + ": " + (why ? why : "unknown error"));
  }();
  opened.emplace(soname, result);
  return result;
}

errors::Result<void*> Symbol(const std::string& soname, const char* symbol) {
  auto handle = Open(soname);
  if (!handle.ok()) return handle.error();
  void* address = ::dlsym(*handle, symbol);
  if (!address) return errors::Error(soname + " has no symbol " + symbol);
  return address;
}

void* Require(const char* soname, const char* symbol) {
  auto address = Symbol(soname, symbol);
  if (address.ok()) return *address;
  std::string line = "zel: " + address.error().Message() + "\n";
  // Standard error directly: the logger may be what is being loaded.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(127);
}

}  // namespace lazylib
