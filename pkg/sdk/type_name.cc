/*
 * Finds a printable name for the type held by a std::any. The type is looked up in a table keyed
 * by std::type_index that is built on first use; a type the table lacks falls back to its
 * demangled C++ name. Matching is by exact type, so a type and its near relatives need separate
 * entries.
 */
#include "pkg/sdk/type_name.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "pkg/sdk/configuration.h"

namespace sdk {
namespace {

// The key is const so that the pair is exactly the map's element type and can stand in its
// initializer list.
template <class T>
std::pair<const std::type_index, std::string> Name(std::string name) {
  return {std::type_index(typeid(T)), std::move(name)};
}

const std::map<std::type_index, std::string>& KnownNames() {
  using S = std::string;
  // Built once, on the first call, and never deleted, so the names can still be used while other
  // static objects are being destroyed. `long` and `long long` are distinct types even where their
  // sizes agree, hence an entry for each.
  static const auto* names = new std::map<std::type_index, std::string>{
      Name<std::string>("string"),
      Name<const char*>("string"),
      Name<char*>("string"),
      Name<bool>("bool"),
      Name<int>("int"),
      Name<signed char>("int8"),
      Name<short>("int16"),
      Name<long>("int64"),
      Name<long long>("int64"),
      Name<unsigned char>("uint8"),
      Name<unsigned short>("uint16"),
      Name<unsigned int>("uint32"),
      Name<unsigned long>("uint64"),
      Name<unsigned long long>("uint64"),
      Name<float>("float32"),
      Name<double>("float64"),
      Name<std::nullptr_t>("<nil>"),
      Name<std::vector<S>>("[]string"),
      Name<std::vector<int>>("[]int"),
      Name<std::map<S, S>>("map[string]string"),
      Name<std::map<S, int>>("map[string]int"),
      Name<std::map<S, long>>("map[string]int64"),
      Name<std::map<S, std::map<S, S>>>("map[string]map[string]string"),
      Name<std::map<S, std::map<S, int>>>("map[string]map[string]int"),
      Name<std::map<S, APIKey>>("map[string]sdk.APIKey"),
      Name<APIKey>("sdk.APIKey"),
      Name<Configuration>("sdk.Configuration"),
      Name<ServerConfiguration>("sdk.ServerConfiguration"),
      Name<ServerConfigurations>("sdk.ServerConfigurations"),
      Name<ServerVariable>("sdk.ServerVariable"),
  };
  return *names;
}

}  // namespace

std::string TypeNameOf(const std::any& value) {
  if (!value.has_value()) return "<nil>";
  const auto& names = KnownNames();
  auto it = names.find(std::type_index(value.type()));
  if (it != names.end()) return it->second;
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it must be released with std::free and not
  // delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(value.type().name(), nullptr, nullptr, &status), std::free);
  // When demangling fails the mangled name is returned. Either way the characters are copied into
  // the result before the buffer is freed.
  return status == 0 && demangled ? demangled.get() : value.type().name();
}

}  // namespace sdk
