// Database, search, compute and Kafka catalogues of a customer's AWS account.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/rows.h"
#include "pkg/strutil/go_float.h"

namespace models {

using internal::WithRequest;

namespace {

std::optional<std::string> OptText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}
std::optional<int64_t> OptInt(const Json& v) {
  if (v.is_number()) return v.get<int64_t>();
  return std::nullopt;
}
std::optional<double> OptDouble(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}
std::optional<bool> OptBool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}
// A member of an AWS record, null when the record or member is absent.
const Json& Member(const Json& record, const char* key) {
  static const Json kNull;
  if (!record.is_object()) return kNull;
  auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

template <class T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}
template <class T>
void IfSet(Json& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}

// Whole numbers as decimal text ("" when absent).
std::string NumberText(const Json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return std::to_string(static_cast<int64_t>(v.get<double>()));
  return "";
}

std::string ValueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  return v.dump();
}

}  // namespace

// Records.

ReservedCacheNodesOffering ReservedCacheNodesOffering::FromAws(const Json& o) {
  ReservedCacheNodesOffering r;
  r.CacheNodeType = OptText(Member(o, "CacheNodeType"));
  r.Duration = OptInt(Member(o, "Duration"));
  r.FixedPrice = OptDouble(Member(o, "FixedPrice"));
  r.OfferingType = OptText(Member(o, "OfferingType"));
  r.ProductDescription = OptText(Member(o, "ProductDescription"));
  r.RecurringCharges = Member(o, "RecurringCharges");
  r.ReservedCacheNodesOfferingId = OptText(Member(o, "ReservedCacheNodesOfferingId"));
  r.UsagePrice = OptDouble(Member(o, "UsagePrice"));
  return r;
}

Json ReservedCacheNodesOffering::ToJson() const {
  return {{"CacheNodeType", OrNull(CacheNodeType)},
          {"Duration", OrNull(Duration)},
          {"FixedPrice", OrNull(FixedPrice)},
          {"OfferingType", OrNull(OfferingType)},
          {"ProductDescription", OrNull(ProductDescription)},
          {"RecurringCharges", RecurringCharges},
          {"ReservedCacheNodesOfferingId", OrNull(ReservedCacheNodesOfferingId)},
          {"UsagePrice", OrNull(UsagePrice)},
          {"additional_values", AdditionalValues}};
}

Json ElasticsearchInstanceType::ToJson() const { return {{"Name", Name}}; }

OrderableDocDBInstanceOption OrderableDocDBInstanceOption::FromAws(const Json& o) {
  OrderableDocDBInstanceOption r;
  r.AvailabilityZones = Member(o, "AvailabilityZones");
  r.DBInstanceClass = OptText(Member(o, "DBInstanceClass"));
  r.Engine = OptText(Member(o, "Engine"));
  r.EngineVersion = OptText(Member(o, "EngineVersion"));
  r.LicenseModel = OptText(Member(o, "LicenseModel"));
  r.Vpc = OptBool(Member(o, "Vpc"));
  return r;
}

Json OrderableDocDBInstanceOption::ToJson() const {
  return {{"AvailabilityZones", AvailabilityZones},
          {"DBInstanceClass", OrNull(DBInstanceClass)},
          {"Engine", OrNull(Engine)},
          {"EngineVersion", OrNull(EngineVersion)},
          {"LicenseModel", OrNull(LicenseModel)},
          {"Vpc", OrNull(Vpc)},
          {"additional_values", AdditionalValues}};
}

Json DocumentDBListInstanceClassesOutput::ToJson() const {
  return {{"Options", ToJsonList(Options)}};
}

Json AuroraEngineVersion::ToJson() const {
  Json out = Json::object();
  IfSet(out, "dbParameterGroupFamily", DBParameterGroupFamily);
  IfSet(out, "engineVersion", EngineVersion);
  IfSet(out, "majorEngineVersion", MajorEngineVersion);
  IfSet(out, "dbEngineVersionDescription", DBEngineVersionDescription);
  return out;
}

Json AvailableProcessorFeature::ToJson() const {
  Json out = Json::object();
  IfSet(out, "allowedValues", AllowedValues);
  IfSet(out, "defaultValue", DefaultValue);
  IfSet(out, "name", Name);
  return out;
}

OrderableDBInstanceOption OrderableDBInstanceOption::FromAws(const std::string& region,
                                                             const Json& o) {
  OrderableDBInstanceOption r;
  r.Region = region;
  const Json& features = Member(o, "AvailableProcessorFeatures");
  if (features.is_array()) {
    for (const auto& f : features) {
      r.AvailableProcessorFeatures.push_back({OptText(Member(f, "AllowedValues")),
                                              OptText(Member(f, "DefaultValue")),
                                              OptText(Member(f, "Name"))});
    }
  }
  r.DBInstanceClass = OptText(Member(o, "DBInstanceClass"));
  r.Engine = OptText(Member(o, "Engine"));
  r.EngineVersion = OptText(Member(o, "EngineVersion"));
  r.LicenseModel = OptText(Member(o, "LicenseModel"));
  r.MaxStorageSize = OptInt(Member(o, "MaxStorageSize"));
  r.MinStorageSize = OptInt(Member(o, "MinStorageSize"));
  r.MultiAZCapable = OptBool(Member(o, "MultiAZCapable"));
  r.ReadReplicaCapable = OptBool(Member(o, "ReadReplicaCapable"));
  r.StorageType = OptText(Member(o, "StorageType"));
  r.SupportsEnhancedMonitoring = OptBool(Member(o, "SupportsEnhancedMonitoring"));
  r.SupportsIAMDatabaseAuthentication = OptBool(Member(o, "SupportsIAMDatabaseAuthentication"));
  r.SupportsPerformanceInsights = OptBool(Member(o, "SupportsPerformanceInsights"));
  r.SupportsStorageAutoscaling = OptBool(Member(o, "SupportsStorageAutoscaling"));
  r.SupportsStorageEncryption = OptBool(Member(o, "SupportsStorageEncryption"));
  r.Vpc = OptBool(Member(o, "Vpc"));
  return r;
}

Json OrderableDBInstanceOption::ToJson() const {
  Json out = {{"region", OrNull(Region)}};
  if (!AvailableProcessorFeatures.empty()) {
    out["availableProcessorFeatures"] = ToJsonList(AvailableProcessorFeatures);
  }
  IfSet(out, "dbInstanceClass", DBInstanceClass);
  IfSet(out, "engine", Engine);
  IfSet(out, "engineVersion", EngineVersion);
  IfSet(out, "licenseModel", LicenseModel);
  IfSet(out, "maxStorageSize", MaxStorageSize);
  IfSet(out, "minStorageSize", MinStorageSize);
  IfSet(out, "multiAZCapable", MultiAZCapable);
  IfSet(out, "outpostCapable", OutpostCapable);
  IfSet(out, "readReplicaCapable", ReadReplicaCapable);
  IfSet(out, "storageType", StorageType);
  if (!SupportedActivityStreamModes.empty()) {
    out["supportedActivityStreamModes"] = SupportedActivityStreamModes;
  }
  if (!SupportedEngineModes.empty()) out["supportedEngineModes"] = SupportedEngineModes;
  IfSet(out, "supportsClusters", SupportsClusters);
  IfSet(out, "supportsEnhancedMonitoring", SupportsEnhancedMonitoring);
  IfSet(out, "supportsGlobalDatabases", SupportsGlobalDatabases);
  IfSet(out, "supportsIAMDatabaseAuthentication", SupportsIAMDatabaseAuthentication);
  IfSet(out, "supportsPerformanceInsights", SupportsPerformanceInsights);
  IfSet(out, "supportsStorageAutoscaling", SupportsStorageAutoscaling);
  IfSet(out, "supportsStorageEncryption", SupportsStorageEncryption);
  IfSet(out, "vpc", Vpc);
  out["additional_values"] = AdditionalValues;
  return out;
}

EKSInstanceType EKSInstanceType::FromAws(const Json& t) {
  EKSInstanceType r;
  const Json& clock = Member(Member(t, "ProcessorInfo"), "SustainedClockSpeedInGhz");
  if (clock.is_number()) r.ClockSpeed = strutil::GoFloatPlainText(clock.get<double>());
  if (Member(t, "InstanceStorageSupported") == true) {
    const Json& info = Member(t, "InstanceStorageInfo");
    r.InstanceStorage = NumberText(Member(info, "TotalSizeInGB"));
    const Json& disks = Member(info, "Disks");
    if (disks.is_array() && !disks.empty()) {
      const Json& d = disks[0];
      r.InstanceStorageDescription = ValueText(Member(d, "Count")) + " * " +
                                     ValueText(Member(d, "SizeInGB")) + " GiB " +
                                     ValueText(Member(d, "Type"));
    }
  } else {
    r.InstanceStorage = "EBS-Only";
    r.InstanceStorageDescription = "EBS-Only";
  }
  r.IsBareMetal = Member(t, "BareMetal") == true;
  const Json& mib = Member(Member(t, "MemoryInfo"), "SizeInMiB");
  if (mib.is_number()) r.Memory = std::to_string(mib.get<int64_t>() / 1024);
  r.Name = Member(t, "InstanceType").is_string() ? t["InstanceType"].get<std::string>() : "";
  r.VCpus = NumberText(Member(Member(t, "VCpuInfo"), "DefaultVCpus"));
  const Json& gpus = Member(Member(t, "GpuInfo"), "Gpus");
  if (gpus.is_array() && !gpus.empty() && gpus[0]["Count"].is_number()) {
    r.GPUs = gpus[0]["Count"].get<int64_t>();
  }
  r.NetworkPerformance =
      OptText(Member(Member(t, "NetworkInfo"), "NetworkPerformance")).value_or("");
  const Json& ebs = Member(t, "EbsInfo");
  if (Member(ebs, "EbsOptimizedSupport") == "unsupported") {
    r.EBSBandwidth = "Unsupported";
  } else {
    r.EBSBandwidth = NumberText(Member(Member(ebs, "EbsOptimizedInfo"), "BaselineBandwidthInMbps"));
  }
  return r;
}

Json EKSInstanceType::ToJson() const {
  return {{"clock_speed", ClockSpeed},
          {"instance_storage", InstanceStorage},
          {"instance_storage_description", InstanceStorageDescription},
          {"is_bare_metal", IsBareMetal},
          {"memory", Memory},
          {"name", Name},
          {"v_cpus", VCpus},
          {"gpus", GPUs},
          {"network_performance", NetworkPerformance},
          {"ebs_bandwidth", EBSBandwidth},
          {"additional_values", AdditionalValues}};
}

Json KafkaListSupportedInstanceTypes::ToJson() const { return {{"Name", Name}}; }

Json KafkaListVersionsOutput::ToJson() const {
  Json out = KafkaVersion.is_object() ? KafkaVersion : Json::object();
  out["DisplayName"] = DisplayName;
  out["Recommended"] = Recommended;
  return out;
}

Json KafkaAllowedConfigurationOutput::ToJson() const {
  return {{"AvailabilityZones", AvailabilityZones},
          {"KafkaListSupportedInstanceTypes", ToJsonList(KafkaListSupportedInstanceTypes)},
          {"KafkaListVersionsOutput", ToJsonList(KafkaListVersionsOutput)}};
}

std::vector<KafkaListSupportedInstanceTypes> KafkaBrokerInstanceTypes() {
  std::vector<KafkaListSupportedInstanceTypes> out;
  for (const char* name : {"kafka.t3.small", "kafka.m5.large", "kafka.m5.xlarge",
                           "kafka.m5.2xlarge", "kafka.m5.4xlarge", "kafka.m5.8xlarge",
                           "kafka.m5.12xlarge", "kafka.m5.16xlarge", "kafka.m5.24xlarge"}) {
    out.push_back({name});
  }
  return out;
}

// Operations.

errors::Result<ElasticacheInstanceTypeInfoList> AWSIntegration::ElasticacheListInstanceTypes(
    const webctx::Context& ctx, const std::string& region,
    const std::string& product_description) const {
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  // Every page: the first alone would hide node types.
  auto answer = aws::Client("elasticache", *session).CallAll("DescribeReservedCacheNodesOfferings");
  if (!answer) return answer.error();
  ElasticacheInstanceTypeInfoList out;
  std::set<std::string> seen;
  const Json& offerings = (*answer)["ReservedCacheNodesOfferings"];
  if (offerings.is_array()) {
    for (const auto& o : offerings) {
      auto r = ReservedCacheNodesOffering::FromAws(o);
      if (r.ProductDescription.value_or("") != product_description) continue;
      if (!seen.insert(r.CacheNodeType.value_or("")).second) continue;
      out.push_back(std::move(r));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.CacheNodeType.value_or("") < b.CacheNodeType.value_or("");
  });
  return out;
}

errors::Result<std::vector<ElasticsearchInstanceType>> AWSIntegration::ElasticsearchInstanceTypes(
    const webctx::Context& ctx, const std::string& region, const std::string& version) const {
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  auto answer = aws::Client("es", *session)
                    .CallAll("ListElasticsearchInstanceTypes", {{"ElasticsearchVersion", version}});
  if (!answer) return answer.error();
  std::vector<ElasticsearchInstanceType> out;
  const Json& types = (*answer)["ElasticsearchInstanceTypes"];
  if (types.is_array()) {
    for (const auto& t : types) out.push_back({t.is_string() ? t.get<std::string>() : ""});
  }
  return out;
}

Partial<DocumentDBListInstanceClassesOutput> AWSIntegration::DocumentDBListInstanceClasses(
    const webctx::Context& ctx, const DocumentDBListInstancesInput& input) const {
  Partial<DocumentDBListInstanceClassesOutput> out;
  auto session = GetSession(ctx, input.Region);
  if (!session) {
    logger::Log().Error("Error info. Err: {}", session.error().Message());
    out.status = session.error();
    return out;
  }
  out.status =
      WithRequest(aws::Client("docdb", *session), ctx)
          .Paginate(
              "DescribeOrderableDBInstanceOptions",
              {{"Engine", "docdb"}, {"EngineVersion", input.EngineVersion}, {"Vpc", input.Vpc}},
              [&](const Json& page) {
                const Json& options = page["OrderableDBInstanceOptions"];
                if (options.is_array()) {
                  for (const auto& o : options) {
                    out.value.Options.push_back(OrderableDocDBInstanceOption::FromAws(o));
                  }
                }
                return true;
              });
  return out;
}

Partial<std::optional<AuroraEngineVersions>> AWSIntegration::AuroraListAllowedEngineVersions(
    const webctx::Context& ctx, const std::string& region, const Json& input) const {
  Partial<std::optional<AuroraEngineVersions>> out;
  auto session = GetSession(ctx, region);
  if (!session) {
    out.status = session.error();
    return out;
  }
  out.status =
      aws::Client("rds", *session)
          .Paginate("DescribeDBEngineVersions", input, [&](const Json& page) {
            const Json& versions = page["DBEngineVersions"];
            if (!versions.is_array()) return true;
            for (const auto& v : versions) {
              if (!out.value) out.value.emplace();
              out.value->push_back({OptText(v["DBParameterGroupFamily"]),
                                    OptText(v["EngineVersion"]), OptText(v["MajorEngineVersion"]),
                                    OptText(v["DBEngineVersionDescription"])});
            }
            return true;
          });
  return out;
}

Partial<OrderableDBInstanceOptions> AWSIntegration::RDSListAllowedInstanceTypes(
    const webctx::Context& ctx, const std::string& region, Json& input) const {
  Partial<OrderableDBInstanceOptions> out;
  auto session = GetSession(ctx, region);
  if (!session) {
    out.status = session.error();
    return out;
  }
  if (!input.is_object()) input = Json::object();
  if (!input.contains("Vpc") || input["Vpc"].is_null()) input["Vpc"] = true;
  out.status = aws::Client("rds", *session)
                   .Paginate("DescribeOrderableDBInstanceOptions", input, [&](const Json& page) {
                     const Json& options = page["OrderableDBInstanceOptions"];
                     if (options.is_array()) {
                       for (const auto& o : options) {
                         out.value.push_back(OrderableDBInstanceOption::FromAws(region, o));
                       }
                     }
                     return true;
                   });
  return out;
}

void AWSIntegration::RDSListAllowedStorageTypes(const webctx::Context& ctx,
                                                const std::string& region) const {
  // Nothing is printed: a client's text form would carry its credentials.
  (void)GetSession(ctx, region);
}

errors::Result<std::optional<EKSInstanceTypes>> AWSIntegration::EKSListAllowedInstanceTypes(
    const webctx::Context& ctx, const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  std::optional<EKSInstanceTypes> out;
  auto st = aws::Client("ec2", *session)
                .Paginate("DescribeInstanceTypes", Json::object(), [&](const Json& page) {
                  const Json& types = page["InstanceTypes"];
                  if (!types.is_array()) return true;
                  for (const auto& t : types) {
                    const Json& mib = Member(Member(t, "MemoryInfo"), "SizeInMiB");
                    if (!mib.is_number() || mib.get<int64_t>() < 1536) continue;
                    const Json& vcpus = Member(Member(t, "VCpuInfo"), "DefaultVCpus");
                    if (!vcpus.is_number() || vcpus.get<int64_t>() < 2) continue;
                    const Json& archs =
                        Member(Member(t, "ProcessorInfo"), "SupportedArchitectures");
                    if (archs.is_array() &&
                        std::find(archs.begin(), archs.end(), Json("arm64")) != archs.end()) {
                      continue;
                    }
                    if (!out) out.emplace();
                    out->push_back(EKSInstanceType::FromAws(t));
                  }
                  return true;
                });
  if (!st.ok()) return st.error();
  return out;
}

std::vector<::models::KafkaListSupportedInstanceTypes>
AWSIntegration::KafkaListSupportedInstanceTypes(const webctx::Context&, const std::string&) const {
  return KafkaBrokerInstanceTypes();
}

Partial<std::vector<KafkaListVersionsOutput>> AWSIntegration::KafkaListVersions(
    const webctx::Context& ctx, const std::string& region) const {
  Partial<std::vector<KafkaListVersionsOutput>> out;
  auto session = GetSession(ctx, region);
  if (!session) {
    out.status = session.error();
    return out;
  }
  out.status = WithRequest(aws::Client("kafka", *session), ctx)
                   .Paginate("ListKafkaVersions", {{"MaxResults", 100}}, [&](const Json& page) {
                     const Json& versions = page["KafkaVersions"];
                     if (!versions.is_array()) return true;
                     for (const auto& v : versions) {
                       if (v["Status"] == "DEPRECATED") continue;
                       std::string version =
                           v["Version"].is_string() ? v["Version"].get<std::string>() : "";
                       bool recommended = version == kRecommendedKafkaVersion;
                       out.value.push_back(
                           {v, recommended ? version + " (recommended)" : version, recommended});
                     }
                     return true;
                   });
  std::reverse(out.value.begin(), out.value.end());
  return out;
}

Partial<std::optional<KafkaAllowedConfigurationOutput>> AWSIntegration::KafkaAllowedConfiguration(
    const webctx::Context& ctx, const std::string& region) const {
  Partial<std::optional<KafkaAllowedConfigurationOutput>> out;
  auto zones = DescribeAvailabilityZones(ctx, region);
  if (!zones) {
    out.status = zones.error();
    return out;
  }
  auto versions = KafkaListVersions(ctx, region);
  out.value = KafkaAllowedConfigurationOutput{
      std::move(*zones), KafkaListSupportedInstanceTypes(ctx, region), std::move(versions.value)};
  out.status = versions.status;
  return out;
}

}  // namespace models
