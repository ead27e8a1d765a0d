// CloudFormation templates (with the SAM transform) as records, and their
// JSON text.
//
// A template holds its sections as maps keyed by logical name; resource
// properties and other free-form values are JSON, with the intrinsic
// functions written as CloudFormation's objects ({"Ref": ...},
// {"Fn::Sub": ...}, ...). Rendering leaves out empty sections and unset
// members; object keys come out in ascending byte order.
//
//   cloudformation::Template t;
//   t.AWSTemplateFormatVersion = "2010-09-09";
//   t.Resources["Fn"] = {"AWS::Serverless::Function", {{"PackageType", "Image"}}};
//   t.Outputs["Arn"] = {cloudformation::GetAtt("Fn", "Arn")};
//   auto text = t.JSON();  // compact
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/errors/error.h"

namespace cloudformation {

using Json = nlohmann::json;

struct Resource {
  std::string Type;
  Json Properties = Json::object();
  Json Metadata;  ///< null: none
};

struct Parameter {
  std::string Type;
  std::string Description;  ///< left out when empty
  Json Default;             ///< null: none
};

struct Output {
  Json Value;
  std::string Description;  ///< left out when empty
};

struct Template {
  std::string AWSTemplateFormatVersion;  ///< left out when empty
  Json Transform;                        ///< a text or a list of texts; null: none
  std::string Description;               ///< left out when empty
  std::map<std::string, Json> Metadata;
  std::map<std::string, Parameter> Parameters;
  std::map<std::string, Json> Mappings;
  std::map<std::string, Json> Conditions;
  std::map<std::string, Json> Globals;
  std::map<std::string, Resource> Resources;
  std::map<std::string, Output> Outputs;

  /// The template as a JSON object, empty sections and unset members left out.
  Json ToJson() const;
  /// The compact JSON text; fails on a text that is not valid UTF-8.
  errors::Result<std::string> JSON() const;
};

/// {"Ref": name}
Json Ref(const std::string& name);
/// {"Fn::Sub": text}
Json Sub(const std::string& text);
/// {"Fn::GetAtt": [resource, attribute]}
Json GetAtt(const std::string& resource, const std::string& attribute);
/// {"Fn::Join": [delimiter, values]}
Json Join(const std::string& delimiter, Json values);

}  // namespace cloudformation
