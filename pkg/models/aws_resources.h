// The AWS resources found for one environment (`AwsResources`), the entry
// records of its lists, and its filter and sort.
//
// AWS objects inside the entries are the answers of the AWS layer
// (pkg/aws): ordered JSON with the AWS member names, absent members null and
// times as RFC 3339 text, so the record re-emits them as AWS shaped them.
// A list that is absent (`std::nullopt`) shows as null.
//
//   models::AwsResources res;
//   row.DescribeRDSInstancesForAllRegion(ctx, res);
//   res.FilterByEnvironment("prod");
//   res.Sort();
//   std::string body = res.ToJson().dump();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/aws/protocol.h"

namespace models {

using aws::Json;

/// One EKS cluster of a region: the DescribeCluster answer's `Cluster` (null
/// when the description failed), its node groups and the region.
struct DescribeClusterOutput {
  Json Cluster;  ///< null when absent
  std::optional<std::vector<Json>> Nodegroups;
  std::string Region;
  Json ToJson() const;  ///< {"Cluster", "Nodegroups", "region"}
};

/// The typed database instances of one region.
struct DescribeDBInstancesOutput {
  Json RDS;  ///< a DescribeDBInstances answer: "DBInstances" (null when none), "Marker"
  std::string Region;
  Json ToJson() const;  ///< {"RDS", "region"}
};

/// The buckets found through one region.
struct BucketsInRegion {
  Json Buckets = Json::array();  ///< {"CreationDate", "Name"} records
  Json Owner;
  std::string Region;
  Json ToJson() const;  ///< {"Buckets", "Owner", "Region"}
};

struct DescribeElasticacheCluster {
  Json Cluster;  ///< the cache-cluster description
  Json Tags;     ///< a ListTagsForResource answer ({"TagList": [...]})
  std::string Region;
  Json ToJson() const;  ///< {"cluster", "tags", "region"}
};

struct Elasticsearch {
  std::string Region;
  Json ElasticsearchDomainStatus;
  Json ListTagsOutput;                           ///< {"TagList": ...}
  Json DescribeElasticsearchDomainConfigOutput;  ///< {"DomainConfig": ...}
  Json ToJson() const;
};

struct DocumentDb {
  std::string Region;
  Json DBCluster;
  Json Tags;  ///< list of {"Key", "Value"}
  Json ToJson() const;
};

struct MongoDBAtlasVPCPeeringConnection {
  std::string Region;
  Json MongoVpcPeeringConnection;
  Json Tags;  ///< list of {"Key", "Value"}
  Json ToJson() const;
};

struct Msk {
  std::string Region;
  Json ClusterInfo;
  Json ToJson() const;
};

struct AwsResources {
  std::optional<std::vector<DescribeClusterOutput>> Clusters;
  std::optional<std::vector<DescribeDBInstancesOutput>> Aurora;
  std::optional<std::vector<DescribeDBInstancesOutput>> RDS;
  std::optional<std::vector<BucketsInRegion>> S3Buckets;
  std::optional<std::vector<DescribeElasticacheCluster>> Elasticache;
  std::optional<std::vector<::models::Elasticsearch>> Elasticsearch;
  std::optional<std::vector<::models::DocumentDb>> DocumentDb;
  std::optional<std::vector<::models::MongoDBAtlasVPCPeeringConnection>>
      MongoDBAtlasVPCPeeringConnection;
  std::optional<std::vector<::models::Msk>> Msk;

  /// `FilterByTag` with the environment tag (label domain + "/env/" + name, "true").
  void FilterByEnvironment(const std::string& environment);
  /// Keeps in each list what carries the tag exactly (S3 buckets untouched;
  /// RDS and Aurora entries stay, their instance lists filtered).
  void FilterByTag(const std::string& key, const std::string& value);
  /// Sorts the lists in descending order of their keys.
  void Sort();
  /// {"clusters", "aurora", "rds", "s3_buckets", "elasticache", "elasticsearch",
  ///  "document_db", "mongo_db_atlas_vpc_peering_connection", "msk"}
  Json ToJson() const;
};

/// The platform's label domain (default "velkoran.io"), the first part of its
/// label, annotation and AWS tag keys. Set by the server's wiring at start.
std::string LabelDomain();
void SetLabelDomain(std::string domain);
/// label domain + "/env/" + environment.
std::string EnvironmentTagKey(const std::string& environment);

/// Whether a tag map ({"key": "value"}) holds `key` with exactly `value`.
bool TagMapMatches(const Json& tags, const std::string& key, const std::string& value);
/// Whether a tag list ([{"Key", "Value"}]) holds a record with exactly `key` and `value`.
bool TagListMatches(const Json& tags, const std::string& key, const std::string& value);

}  // namespace models
