/*
 * Loads the add-on templates from a folder, re-keys them by base name and hands out copies of a
 * map cached for the whole process.
 */
#include "pkg/utils/templates.h"

#include <mutex>

#include "pkg/basic/dirs.h"
#include "pkg/logger/logger.h"

namespace utils {

std::map<std::string, std::string> BuildTemplatesMap(const std::string& dir) {
  std::map<std::string, std::string> files;
  // A read failure keeps what was read before it; the templates are optional.
  (void)basic::ReadAllFilesAndPutInMap(dir, files);
  std::map<std::string, std::string> named;
  std::map<std::string, std::string> source;
  for (const auto& [path, text] : files) {  // sorted by path
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    std::string name = path.substr(path.rfind('/') + 1);
    for (char& c : name) {
      if (c == '.') c = '-';
    }
    // emplace leaves an existing entry alone, so the first path wins. Replacing dots can cause a
    // clash too: "a.yaml" and "a-yaml" both become "a-yaml".
    auto [it, inserted] = named.emplace(name, text);
    if (inserted) {
      source[name] = path;
    } else {
      logger::Log().Warn("add-on templates {} and {} share the name {}; using {}", source[name],
                         path, name, source[name]);
    }
  }
  return named;
}

std::map<std::string, std::string> GetParametersFileWithTemplatesPopulated() {
  static std::once_flag once;
  static const std::map<std::string, std::string>* templates = nullptr;
  // Threads arriving during the first read wait for it to finish; after that the map is only read,
  // so copying needs no lock.
  std::call_once(once, [] {
    templates = new std::map<std::string, std::string>(BuildTemplatesMap(kTemplatesDir));
  });
  return *templates;
}

}  // namespace utils
