// What PyYAML (the YAML 1.1 reader of Python; its pure reader and its libyaml
// one, whose scanner Go's yaml.v3 follows) makes of YAML documents, for tests
// of the files the tool writes.
//
//   auto read = testfixtures::ReadWithPyYaml({"a: 1:20\n"});
//   // read[0][0] == {"a": 80}, from the pure reader; read[0][1] from libyaml's
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/process_runner.h"

namespace testfixtures {

// Loads each document of a JSON list given on standard input with PyYAML's
// safe loaders and prints, per document, what each made of it.
inline constexpr const char* kPyYamlReader = R"py(
import json, sys, yaml
def plain(o):
    if isinstance(o, dict):
        return {k if isinstance(k, str) else "%s %r" % (type(k).__name__, k): plain(v)
                for k, v in o.items()}
    if isinstance(o, list):
        return [plain(v) for v in o]
    if o is None or isinstance(o, (str, bool, int, float)):
        return o
    return {"python": type(o).__name__, "repr": repr(o)}
out = []
for doc in json.load(sys.stdin):
    row = []
    for loader in (yaml.SafeLoader, yaml.CSafeLoader):
        try:
            row.append(plain(yaml.load(doc, Loader=loader)))
        except Exception as e:  # a constructor that cannot convert raises its own
            row.append({"refused": str(e)})
    out.append(row)
print(json.dumps(out))
)py";

// What PyYAML's two loaders made of each document.
inline std::vector<std::vector<nlohmann::json>> ReadWithPyYaml(
    const std::vector<std::string>& docs) {
  auto r = RunProcess({"python3", "-c", kPyYamlReader}, CurrentEnvironment(),
                      {.stdin_text = nlohmann::json(docs).dump(), .working_dir = ""});
  EXPECT_EQ(r.exit_code, 0) << r.error << r.err;
  auto out = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_TRUE(out.is_array()) << r.out;
  if (!out.is_array()) return {};
  return out.get<std::vector<std::vector<nlohmann::json>>>();
}

}  // namespace testfixtures
