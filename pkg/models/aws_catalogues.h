// The catalogues the AWS account integration offers when a user sizes a
// database, cache, search domain, EKS node group or Kafka cluster: the
// records they return and their JSON forms.
//
// Optional members are absent (std::nullopt) when the service left them out
// and show as null in JSON unless a record says it omits them. AWS records
// kept inside (availability zones, recurring charges, Kafka versions) are
// the AWS layer's answers: ordered JSON with the AWS member names.
//
//   auto types = row.EKSListAllowedInstanceTypes(ctx, "eu-west-1");
//   auto versions = row.KafkaListVersions(ctx, "eu-west-1");
//   if (!versions.status.ok()) ...;  // versions.value: the pages read before the failure
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/aws/protocol.h"
#include "pkg/errors/error.h"

namespace models {

using aws::Json;

/// A result that comes together with an error: a paged listing cut short
/// by a failing page keeps what the pages before it gave. Look at `status`
/// before `value`.
template <class T>
struct Partial {
  T value{};
  errors::Status status;
  bool ok() const { return status.ok(); }
};

// Database and search catalogues.

/// One ElastiCache reserved-node offering.
struct ReservedCacheNodesOffering {
  std::optional<std::string> CacheNodeType;
  std::optional<int64_t> Duration;  ///< seconds
  std::optional<double> FixedPrice;
  std::optional<std::string> OfferingType;
  std::optional<std::string> ProductDescription;
  Json RecurringCharges;  ///< AWS {"RecurringChargeAmount", "RecurringChargeFrequency"} list
  std::optional<std::string> ReservedCacheNodesOfferingId;
  std::optional<double> UsagePrice;
  Json AdditionalValues;  ///< "additional_values"; never filled here

  /// Every AWS member of an offering, `AdditionalValues` unset.
  static ReservedCacheNodesOffering FromAws(const Json& offering);
  Json ToJson() const;  ///< keys as the field names, "additional_values" last
};
using ElasticacheInstanceTypeInfoList = std::vector<ReservedCacheNodesOffering>;

struct ElasticsearchInstanceType {
  std::string Name;
  Json ToJson() const;  ///< {"Name"}
};
using ElasticsearchInstanceTypes = std::vector<ElasticsearchInstanceType>;

/// The caller's request for DocumentDB instance classes.
struct DocumentDBListInstancesInput {
  std::string Region;
  std::string EngineVersion;
  bool Vpc = false;
};

struct OrderableDocDBInstanceOption {
  Json AvailabilityZones;  ///< AWS {"Name"} list
  std::optional<std::string> DBInstanceClass;
  std::optional<std::string> Engine;
  std::optional<std::string> EngineVersion;
  std::optional<std::string> LicenseModel;
  std::optional<bool> Vpc;
  Json AdditionalValues;  ///< "additional_values"; never filled here

  static OrderableDocDBInstanceOption FromAws(const Json& option);
  Json ToJson() const;
};

struct DocumentDBListInstanceClassesOutput {
  std::vector<OrderableDocDBInstanceOption> Options;
  Json ToJson() const;  ///< {"Options": [...]}
};

/// One Aurora (RDS) engine version; every member omitted from JSON when absent.
struct AuroraEngineVersion {
  std::optional<std::string> DBParameterGroupFamily;      ///< "dbParameterGroupFamily"
  std::optional<std::string> EngineVersion;               ///< "engineVersion"
  std::optional<std::string> MajorEngineVersion;          ///< "majorEngineVersion"
  std::optional<std::string> DBEngineVersionDescription;  ///< "dbEngineVersionDescription"
  Json ToJson() const;
};
using AuroraEngineVersions = std::vector<AuroraEngineVersion>;

/// Omitted from JSON when absent.
struct AvailableProcessorFeature {
  std::optional<std::string> AllowedValues;  ///< "allowedValues"
  std::optional<std::string> DefaultValue;   ///< "defaultValue"
  std::optional<std::string> Name;           ///< "name"
  Json ToJson() const;
};

/// One orderable RDS instance option. JSON keys in lower camel case; every
/// member but "region" and "additional_values" omitted when absent or empty.
struct OrderableDBInstanceOption {
  std::optional<std::string> Region;
  std::vector<AvailableProcessorFeature> AvailableProcessorFeatures;
  std::optional<std::string> DBInstanceClass;
  std::optional<std::string> Engine;
  std::optional<std::string> EngineVersion;
  std::optional<std::string> LicenseModel;
  std::optional<int64_t> MaxStorageSize;
  std::optional<int64_t> MinStorageSize;
  std::optional<bool> MultiAZCapable;
  std::optional<bool> OutpostCapable;  ///< not filled from AWS
  std::optional<bool> ReadReplicaCapable;
  std::optional<std::string> StorageType;
  std::vector<std::string> SupportedActivityStreamModes;  ///< not filled from AWS
  std::vector<std::string> SupportedEngineModes;          ///< not filled from AWS
  std::optional<bool> SupportsClusters;                   ///< not filled from AWS
  std::optional<bool> SupportsEnhancedMonitoring;
  std::optional<bool> SupportsGlobalDatabases;  ///< not filled from AWS
  std::optional<bool> SupportsIAMDatabaseAuthentication;
  std::optional<bool> SupportsPerformanceInsights;
  std::optional<bool> SupportsStorageAutoscaling;
  std::optional<bool> SupportsStorageEncryption;
  std::optional<bool> Vpc;
  Json AdditionalValues;  ///< "additional_values"; never filled here

  /// The region and the members the platform takes from an AWS option.
  static OrderableDBInstanceOption FromAws(const std::string& region, const Json& option);
  Json ToJson() const;
};
using OrderableDBInstanceOptions = std::vector<OrderableDBInstanceOption>;

// Compute and Kafka catalogues.

/// The platform's summary of an EC2 instance type for EKS nodes.
struct EKSInstanceType {
  std::string ClockSpeed;                  ///< "clock_speed": GHz, shortest decimal
  std::string InstanceStorage;             ///< "instance_storage": GB or "EBS-Only"
  std::string InstanceStorageDescription;  ///< "instance_storage_description"
  bool IsBareMetal = false;                ///< "is_bare_metal"
  std::string Memory;                      ///< "memory": whole GiB
  std::string Name;                        ///< "name"
  std::string VCpus;                       ///< "v_cpus"
  int64_t GPUs = 0;                        ///< "gpus"
  std::string NetworkPerformance;          ///< "network_performance"
  std::string EBSBandwidth;                ///< "ebs_bandwidth": Mbps or "Unsupported"
  Json AdditionalValues;                   ///< "additional_values"; never filled

  /// The summary of an AWS instance type record.
  static EKSInstanceType FromAws(const Json& type);
  Json ToJson() const;
};
using EKSInstanceTypes = std::vector<EKSInstanceType>;

/// One Kafka broker instance type.
struct KafkaListSupportedInstanceTypes {
  std::string Name;
  Json ToJson() const;  ///< {"Name"}
};

struct KafkaListVersionsOutput {
  Json KafkaVersion;  ///< the AWS record: {"Version", "Status"}
  std::string DisplayName;
  bool Recommended = false;
  Json ToJson() const;  ///< the AWS record's members, then "DisplayName", "Recommended"
};

struct KafkaAllowedConfigurationOutput {
  Json AvailabilityZones;  ///< the EC2 DescribeAvailabilityZones answer
  std::vector<::models::KafkaListSupportedInstanceTypes> KafkaListSupportedInstanceTypes;
  std::vector<::models::KafkaListVersionsOutput> KafkaListVersionsOutput;
  Json ToJson() const;
};

/// The nine broker instance types MSK offers, smallest first.
std::vector<KafkaListSupportedInstanceTypes> KafkaBrokerInstanceTypes();
/// The Kafka version the platform recommends.
inline constexpr char kRecommendedKafkaVersion[] = "2.6.2";

template <class T>
Json ToJsonList(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(i.ToJson());
  return out;
}

}  // namespace models
