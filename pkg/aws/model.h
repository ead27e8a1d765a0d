// The service descriptions the layer is built from: per service its protocol,
// endpoint prefix, signing name and API version; per action its HTTP binding,
// input and output shapes and paging tokens; the shapes themselves. They are
// extracted from the AWS service descriptions by tools/awsmodel/extract.py
// into data/model.json (the action table is data/actions.txt) and compiled
// into the library.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace aws {

/// The whole description, parsed once.
const nlohmann::json& Model();
/// One service's description ("ec2", "s3", …); nullptr when unknown.
const nlohmann::json* FindService(const std::string& service);
/// One action of a service; nullptr when the action is not in the table.
const nlohmann::json* FindOperation(const std::string& service, const std::string& action);

/// Whether a member of a shape travels outside the body: in the path, the
/// query, a header (or headers under a prefix) or the status line.
bool IsLocated(const nlohmann::json& member);

}  // namespace aws
