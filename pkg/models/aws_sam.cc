// The serverless (SAM) template of a Lambda application: one container-image
// function behind an HTTP API, in the private subnets of the environment's
// VPC, optionally on a custom domain.
#include "pkg/cloudformation/template.h"
#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/rows.h"
#include "pkg/sdk/model/json_writer.h"
#include "pkg/utils/defaults.h"
#include "pkg/yamlio/json_yaml.h"

namespace models {

using internal::OneFilter;
using internal::WithRequest;

namespace {

namespace cf = cloudformation;

// Turns an environment name and a set of function options into a template, returned as a record,
// as JSON text and as YAML text. SamConfigForLambda finds the VPC by its Name tag, then reads its
// route tables and default security group, so the VPC look-up has to come first. PrivateSubnets
// reduces the route tables to subnet ids, FunctionResource places those and the group ids in the
// function's properties, and samCustomDomain adds the domain's parts when they are asked for. A
// failed AWS call ends the work before a template is built.
constexpr char kFunction[] = "ServerFunction";

// The subnets associated with route tables that have no internet-gateway
// route. Subnets on the main table only by default are not found.
std::vector<std::string> PrivateSubnets(const Json& route_tables) {
  std::vector<std::string> out;
  if (!route_tables.is_array()) return out;
  for (const auto& table : route_tables) {
    const Json* igw = nullptr;
    if (table["Routes"].is_array()) {
      for (const auto& route : table["Routes"]) {
        // The type test comes first because get<std::string> throws on null, which is what a route
        // without a gateway id, such as one through a NAT gateway, holds here. With position 0,
        // rfind is a prefix test: "igw-0a1" matches, "local" and "vgw-0a1" do not.
        if (route["GatewayId"].is_string() &&
            route["GatewayId"].get<std::string>().rfind("igw-", 0) == 0) {
          igw = &route;
          break;
        }
      }
    }
    // One internet route makes the whole table public. A table with the routes "local" and "igw-1"
    // adds nothing, even when three subnets are associated with it.
    if (igw) {
      logger::Log().Debug("Route has an internet gateway attached. Route: {}", igw->dump());
      continue;
    }
    if (!table["Associations"].is_array()) continue;
    for (const auto& a : table["Associations"]) {
      // The association that marks a VPC's main table has no subnet id, so it is passed over
      // instead of being read as a string.
      if (!a["SubnetId"].is_string()) continue;
      std::string id = a["SubnetId"];
      logger::Log().Debug("Adding subnet {} to the list of subnets", id);
      out.push_back(id);
    }
  }
  return out;
}

// Empty lists and an empty image URI leave their own keys out, while "Environment" and "VpcConfig"
// stay in the properties as {} when they have no content.
cf::Resource FunctionResource(const types::SamConfigForLambdaInput& in,
                              const std::vector<std::string>& subnets,
                              const std::vector<std::string>& security_groups) {
  cf::Json env = cf::Json::object();
  if (!in.EnvironmentVariables.empty()) {
    cf::Json vars = cf::Json::object();
    for (const auto& v : in.EnvironmentVariables) vars[v.Key] = v.Value;  // a later key wins
    env["Variables"] = std::move(vars);
  }
  cf::Json vpc = cf::Json::object();
  if (!security_groups.empty()) vpc["SecurityGroupIds"] = security_groups;
  if (!subnets.empty()) vpc["SubnetIds"] = subnets;
  // The JSON library reads a braced list as an object when each element is a pair that starts with
  // a string. The doubled braces are therefore needed: a lone pair without the outer braces would
  // become a two-item array.
  cf::Json props = {
      {"Events",
       {{"CatchAll",
         {{"Type", "HttpApi"}, {"Properties", {{"Method", "ANY"}, {"Path", "/{proxy+}"}}}}}}},
      {"Environment", env},
      {"MemorySize", in.MemorySize},
      {"PackageType", "Image"},
      {"Timeout", in.Timeout},
      {"VpcConfig", vpc}};
  if (!in.ImageURI.empty()) props["ImageUri"] = in.ImageURI;
  // The resource is stored in the template under the same constant, so the metadata id and the
  // resource key stay equal.
  return {"AWS::Serverless::Function", std::move(props), {{"SamResourceId", kFunction}}};
}

// The custom domain's parameters, API, certificate and URL output.
void samCustomDomain(const webctx::Context&, cf::Template& t,
                     const types::SamCustomDomainOpts& opts) {
  // The caller's name and zone enter the template only as parameters; the resources below reach
  // them through Ref, so each value stands in one place.
  t.Parameters["DomainNameParameter"] = {"String", "The domain name for the custom domain",
                                         opts.DomainName};
  t.Parameters["HostedZoneIdParameter"] = {"String", "The hosted zone id for the custom domain",
                                           opts.HostedZoneId};
  // This key is also the target of the Ref that SamConfigForLambda writes into the function's
  // event. Renaming one without the other leaves a reference to a resource that does not exist.
  t.Resources["ApiGatewayApi"] = {
      "AWS::Serverless::HttpApi",
      {{"Domain",
        {{"DomainName", cf::Ref("DomainNameParameter")},
         {"CertificateArn", cf::Ref("Certificate")},
         {"Route53", {{"HostedZoneId", cf::Ref("HostedZoneIdParameter")}}}}}},
      nullptr};
  // With the hosted zone in the validation options, CloudFormation creates the DNS validation
  // record itself. Without it, the stack would wait until somebody added the record by hand.
  t.Resources["Certificate"] = {
      "AWS::CertificateManager::Certificate",
      {{"DomainName", cf::Ref("DomainNameParameter")},
       {"SubjectAlternativeNames", cf::Json::array({cf::Ref("DomainNameParameter")})},
       {"DomainValidationOptions",
        cf::Json::array({{{"DomainName", cf::Ref("DomainNameParameter")},
                          {"HostedZoneId", cf::Ref("HostedZoneIdParameter")}}})},
       {"ValidationMethod", "DNS"}},
      nullptr};
  t.Outputs["ApiGatewayUrl"] = {
      cf::Join("", cf::Json::array({"https://", cf::Ref("DomainNameParameter")})), ""};
}

}  // namespace

errors::Result<types::SamConfigOutput> AWSIntegration::SamConfigForLambda(
    const webctx::Context& ctx, types::SamConfigForLambdaInput& input) const {
  // Has to run before the region is read for the session. The input is taken by non-const
  // reference, so the caller sees the filled-in values afterwards.
  utils::SetDefaults(input, types::SamConfigForLambdaInputDefaults());
  auto session = GetSession(ctx, input.Region);
  if (!session) {
    logger::Log().Error("Failed to create a new aws session. Err: {}", session.error().Message());
    return session.error();
  }
  // The client keeps a pointer to the context for its cancellation check, so it must not outlive
  // this request.
  aws::Client ec2 = WithRequest(aws::Client("ec2", *session), ctx);

  auto vpcs = ec2.CallAll("DescribeVpcs", {{"Filters", OneFilter("tag:Name", input.VelkoranEnv)}});
  if (!vpcs) {
    logger::Log().Error("Could not do describe vpcs. Err: {}", vpcs.error().Message());
    return vpcs.error();
  }
  if (!(*vpcs)["Vpcs"].is_array() || (*vpcs)["Vpcs"].empty()) {
    return errors::Error("no vpcs found for env: " + input.VelkoranEnv);
  }
  // When several VPCs carry the same Name tag, the first one in the answer is used.
  const Json& vpc_id = (*vpcs)["Vpcs"][0]["VpcId"];
  std::string vpc = vpc_id.is_string() ? vpc_id.get<std::string>() : "";

  auto tables = ec2.CallAll("DescribeRouteTables", {{"Filters", OneFilter("vpc-id", vpc)}});
  if (!tables) {
    logger::Log().Error("Could not find route tables for the vpc {}. Err: {}", vpc,
                        tables.error().Message());
    return tables.error();
  }
  std::vector<std::string> subnets = PrivateSubnets((*tables)["RouteTables"]);

  Json filters = OneFilter("vpc-id", vpc);
  // OneFilter returns a one-element array, so [0] takes the record out; pushing the array itself
  // would nest it. EC2 joins separate filters with AND, which leaves the group named "default" of
  // this VPC.
  filters.push_back(OneFilter("group-name", "default")[0]);
  auto groups = ec2.CallAll("DescribeSecurityGroups", {{"Filters", filters}});
  if (!groups) {
    logger::Log().Error("Could not get security groups. Err: {}", groups.error().Message());
    return groups.error();
  }
  std::vector<std::string> group_ids;
  if ((*groups)["SecurityGroups"].is_array()) {
    for (const auto& g : (*groups)["SecurityGroups"]) {
      if (g["GroupId"].is_string()) group_ids.push_back(g["GroupId"]);
    }
  }

  cf::Template t;
  t.Resources[kFunction] = FunctionResource(input, subnets, group_ids);
  // Without a custom domain the event names no API, so SAM creates one under the logical id
  // ServerlessHttpApi, which these outputs refer to. With a custom domain that id does not exist,
  // and samCustomDomain sets "ApiGatewayUrl" instead.
  if (!input.CustomDomainOptions) {
    t.Outputs["ApiGatewayId"] = {cf::Sub("${ServerlessHttpApi}"), ""};
    t.Outputs["ApiGatewayUrl"] = {
        cf::Sub("https://${ServerlessHttpApi}.execute-api.${AWS::Region}.amazonaws.com/"), ""};
    t.Outputs["LambdaArn"] = {cf::GetAtt(kFunction, "Arn"), ""};
  }
  t.AWSTemplateFormatVersion = "2010-09-09";
  t.Transform = "AWS::Serverless-2016-10-31";
  if (input.CustomDomainOptions) samCustomDomain(ctx, t, *input.CustomDomainOptions);

  types::SamConfigOutput out;
  out.Template = t;
  // The texts route the function's event through the custom domain's API;
  // the template record keeps the event as built.
  cf::Json doc = t.ToJson();
  if (input.CustomDomainOptions) {
    doc["Resources"][kFunction]["Properties"]["Events"]["CatchAll"]["Properties"]["ApiId"] =
        cf::Ref("ApiGatewayApi");
  }
  // dump throws when a string is not valid UTF-8, for example an environment variable with a stray
  // byte. The catch turns that into an error result.
  try {
    // Keys in ascending byte order, no white space, "<", ">" and "&" escaped
    // as the platform's JSON encoders write them.
    sdk::AppendCompactJson(out.Json, doc.dump());
  } catch (const cf::Json::exception& e) {
    logger::Log().Error("Could not convert sam template to json. Err: {}", e.what());
    return errors::Error(e.what());
  }
  // The YAML is derived from the finished JSON text, so both carry the same content, including the
  // event's API reference.
  auto yaml = yamlio::JSONToYAML(out.Json);
  if (!yaml) {
    logger::Log().Error("Could not convert sam template to yaml. Err: {}", yaml.error().Message());
    return yaml.error();
  }
  out.Yaml = std::move(*yaml);
  return out;
}

}  // namespace models
