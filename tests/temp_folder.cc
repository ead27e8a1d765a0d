/*
 * Builds a template path and lets mkdtemp create the folder.
 */
#include "tests/temp_folder.h"

#include <cstdlib>

namespace testfixtures {

std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string MakeTempFolder(std::string_view base, std::string_view name) {
  std::string path = std::string(base) + "/" + std::string(name) + "-XXXXXX";
  // mkdtemp fills in the X's within path itself.
  return mkdtemp(path.data()) ? path : "";
}

}  // namespace testfixtures
