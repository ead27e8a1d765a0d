/*
 * Narrows, orders and serialises the AWS resources gathered for a row, and keeps the label domain
 * from which environment tag keys are built. The listings fill the optional vectors of
 * AwsResources; FilterByEnvironment turns an environment into a tag key and hands it to
 * FilterByTag, Sort puts lists in descending order, and ToJson writes the result. A nullopt list
 * means there is nothing to show and becomes null in the JSON. The label domain is process-wide
 * state behind a mutex, so changing it affects every later environment filter.
 */
#include "pkg/models/aws_resources.h"

#include <algorithm>
#include <mutex>

namespace models {
namespace {

// Guards the string returned by LabelDomainSlot, which does no locking itself: callers must hold
// this mutex for as long as they use the reference.
std::mutex label_mu;
std::string& LabelDomainSlot() {
  // Allocated once and not deleted, so the string stays valid for code that still runs while
  // static objects are being destroyed at exit.
  static auto* d = new std::string("velkoran.io");
  return *d;
}

// The text at `path` inside `j`, "" when any step is absent.
std::string Text(const Json& j, std::initializer_list<const char*> path) {
  const Json* cur = &j;
  for (const char* k : path) {
    if (!cur->is_object()) return "";
    auto it = cur->find(k);
    if (it == cur->end()) return "";
    cur = &*it;
  }
  return cur->is_string() ? cur->get<std::string>() : "";
}

const Json& Member(const Json& j, const char* key) {
  // A missing key or a non-object yields this shared null, so callers can chain look-ups without
  // checks. Otherwise the reference points into j, which must outlive its use.
  static const Json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

// Keeps the entries the predicate accepts, in their old order. A list left with none becomes
// nullopt, not an empty vector. The predicate gets a mutable entry and runs before the move, so it
// may also trim what it keeps, as the cluster filter does.
template <class T, class Pred>
void Keep(std::optional<std::vector<T>>& list, Pred keep) {
  if (!list) return;
  std::vector<T> kept;
  for (auto& e : *list) {
    if (keep(e)) kept.push_back(std::move(e));
  }
  if (kept.empty()) {
    list.reset();
  } else {
    *list = std::move(kept);
  }
}

// Stable, so entries with equal keys stay in the order they were gathered. Keys read through Text
// are "" when absent, which puts such entries last.
template <class T, class Key>
void SortDesc(std::optional<std::vector<T>>& list, Key key) {
  if (!list) return;
  std::stable_sort(list->begin(), list->end(),
                   [&](const T& a, const T& b) { return key(a) > key(b); });
}

template <class T>
Json ListJson(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  Json arr = Json::array();
  for (const auto& e : *list) arr.push_back(e.ToJson());
  return arr;
}

// Filters the instances inside each entry and, unlike Keep, leaves the entry itself: a region with
// no match stays in the list with DBInstances set to null. If DBInstances is absent or null, the
// loop runs over nothing and the result is also null.
void FilterInstances(std::optional<std::vector<DescribeDBInstancesOutput>>& list,
                     const std::string& key, const std::string& value) {
  if (!list) return;
  for (auto& entry : *list) {
    if (!entry.RDS.is_object()) continue;
    Json kept = Json::array();
    for (const auto& inst : Member(entry.RDS, "DBInstances")) {
      if (TagListMatches(Member(inst, "TagList"), key, value)) kept.push_back(inst);
    }
    entry.RDS["DBInstances"] = kept.empty() ? Json() : kept;
  }
}

}  // namespace

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// SetLabelDomain.
std::string LabelDomain() {
  std::lock_guard<std::mutex> lock(label_mu);
  return LabelDomainSlot();
}

void SetLabelDomain(std::string domain) {
  std::lock_guard<std::mutex> lock(label_mu);
  LabelDomainSlot() = std::move(domain);
}

// With the initial domain, environment "prod" gives the key "velkoran.io/env/prod".
std::string EnvironmentTagKey(const std::string& environment) {
  return LabelDomain() + "/env/" + environment;
}

// For tags held as an object of key to value. An absent key yields null, not a string, so it does
// not match even when the wanted value is "".
bool TagMapMatches(const Json& tags, const std::string& key, const std::string& value) {
  const Json& v = Member(tags, key.c_str());
  return v.is_string() && v.get<std::string>() == value;
}

// For tags held as an array of {"Key": ..., "Value": ...} objects. Key and value must match within
// the same element; elements of another shape are passed over.
bool TagListMatches(const Json& tags, const std::string& key, const std::string& value) {
  if (!tags.is_array()) return false;
  for (const auto& t : tags) {
    const Json& k = Member(t, "Key");
    const Json& v = Member(t, "Value");
    if (k.is_string() && k.get<std::string>() == key && v.is_string() &&
        v.get<std::string>() == value) {
      return true;
    }
  }
  return false;
}

Json DescribeClusterOutput::ToJson() const {
  Json j = Json::object();
  j["Cluster"] = Cluster;
  // Absent node groups are written as null, so the member is present in either case.
  if (Nodegroups) {
    j["Nodegroups"] = Json(*Nodegroups);
  } else {
    j["Nodegroups"] = nullptr;
  }
  j["region"] = Region;
  return j;
}

// This type, the EKS clusters and Elasticache write "region" in lower case, the others "Region".
// Readers of the JSON see the difference.
Json DescribeDBInstancesOutput::ToJson() const { return Json{{"RDS", RDS}, {"region", Region}}; }

Json BucketsInRegion::ToJson() const {
  return Json{{"Buckets", Buckets}, {"Owner", Owner}, {"Region", Region}};
}

Json DescribeElasticacheCluster::ToJson() const {
  return Json{{"cluster", Cluster}, {"tags", Tags}, {"region", Region}};
}

Json Elasticsearch::ToJson() const {
  return Json{{"Region", Region},
              {"ElasticsearchDomainStatus", ElasticsearchDomainStatus},
              {"ListTagsOutput", ListTagsOutput},
              {"DescribeElasticsearchDomainConfigOutput", DescribeElasticsearchDomainConfigOutput}};
}

Json DocumentDb::ToJson() const {
  return Json{{"Region", Region}, {"DBCluster", DBCluster}, {"Tags", Tags}};
}

Json MongoDBAtlasVPCPeeringConnection::ToJson() const {
  return Json{
      {"Region", Region}, {"MongoVpcPeeringConnection", MongoVpcPeeringConnection}, {"Tags", Tags}};
}

Json Msk::ToJson() const { return Json{{"Region", Region}, {"ClusterInfo", ClusterInfo}}; }

void AwsResources::FilterByEnvironment(const std::string& environment) {
  // The tag must hold exactly the text "true"; "True" or an empty value does not count.
  FilterByTag(EnvironmentTagKey(environment), "true");
}

// Each service keeps its tags in its own place and shape, so each list has its own predicate.
// S3Buckets is not examined and passes through unchanged.
void AwsResources::FilterByTag(const std::string& key, const std::string& value) {
  Keep(Clusters, [&](DescribeClusterOutput& e) {
    if (!e.Cluster.is_object() || !TagMapMatches(Member(e.Cluster, "Tags"), key, value)) {
      return false;
    }
    if (e.Nodegroups) {
      std::vector<Json> kept;
      for (auto& ng : *e.Nodegroups) {
        if (TagMapMatches(Member(ng, "Tags"), key, value)) kept.push_back(std::move(ng));
      }
      // A matching cluster stays even if none of its node groups match; its group list then
      // becomes nullopt. A cluster that does not match is dropped along with its groups, whatever
      // their tags.
      if (kept.empty()) {
        e.Nodegroups.reset();
      } else {
        *e.Nodegroups = std::move(kept);
      }
    }
    return true;
  });
  FilterInstances(RDS, key, value);
  FilterInstances(Aurora, key, value);
  Keep(Elasticache, [&](const DescribeElasticacheCluster& e) {
    return TagListMatches(Member(e.Tags, "TagList"), key, value);
  });
  // The type is written with its namespace because, inside this class, the bare name means the
  // data member of the same name.
  Keep(Elasticsearch, [&](const models::Elasticsearch& e) {
    return TagListMatches(Member(e.ListTagsOutput, "TagList"), key, value);
  });
  // Here Tags is the tag array itself, while for Elasticache and Elasticsearch the array sits one
  // level down, under TagList.
  Keep(DocumentDb, [&](const models::DocumentDb& e) { return TagListMatches(e.Tags, key, value); });
  Keep(Msk, [&](const models::Msk& e) {
    return TagMapMatches(Member(e.ClusterInfo, "Tags"), key, value);
  });
  Keep(MongoDBAtlasVPCPeeringConnection, [&](const models::MongoDBAtlasVPCPeeringConnection& e) {
    return TagListMatches(e.Tags, key, value);
  });
}

// Puts lists in descending order, RDS and S3 at two levels: the instances or buckets within an
// entry, then the entries by region. Aurora and the peering connections keep the order in which
// they were gathered.
void AwsResources::Sort() {
  SortDesc(Clusters, [](const DescribeClusterOutput& e) { return Text(e.Cluster, {"Name"}); });
  SortDesc(Elasticache, [](const DescribeElasticacheCluster& e) {
    return Text(e.Cluster, {"CacheSubnetGroupName"});
  });
  if (RDS) {
    for (auto& entry : *RDS) {
      // An entry whose RDS is not an object gets end(), so the check below skips it just as it
      // does a missing DBInstances.
      auto it = entry.RDS.is_object() ? entry.RDS.find("DBInstances") : entry.RDS.end();
      if (it != entry.RDS.end() && it->is_array()) {
        std::stable_sort(it->begin(), it->end(), [](const Json& a, const Json& b) {
          return Text(a, {"DBName"}) > Text(b, {"DBName"});
        });
      }
    }
  }
  SortDesc(RDS, [](const DescribeDBInstancesOutput& e) { return e.Region; });
  if (S3Buckets) {
    for (auto& entry : *S3Buckets) {
      if (entry.Buckets.is_array()) {
        std::stable_sort(
            entry.Buckets.begin(), entry.Buckets.end(),
            [](const Json& a, const Json& b) { return Text(a, {"Name"}) > Text(b, {"Name"}); });
      }
    }
  }
  SortDesc(S3Buckets, [](const BucketsInRegion& e) { return e.Region; });
  SortDesc(Elasticsearch, [](const models::Elasticsearch& e) { return e.Region; });
  SortDesc(DocumentDb,
           [](const models::DocumentDb& e) { return Text(e.DBCluster, {"DBClusterIdentifier"}); });
  SortDesc(Msk, [](const models::Msk& e) { return Text(e.ClusterInfo, {"ClusterName"}); });
}

// All nine keys are always written, with null for a list that was not gathered or was emptied by a
// filter.
Json AwsResources::ToJson() const {
  Json j = Json::object();
  j["clusters"] = ListJson(Clusters);
  j["aurora"] = ListJson(Aurora);
  j["rds"] = ListJson(RDS);
  j["s3_buckets"] = ListJson(S3Buckets);
  j["elasticache"] = ListJson(Elasticache);
  j["elasticsearch"] = ListJson(Elasticsearch);
  j["document_db"] = ListJson(DocumentDb);
  j["mongo_db_atlas_vpc_peering_connection"] = ListJson(MongoDBAtlasVPCPeeringConnection);
  j["msk"] = ListJson(Msk);
  return j;
}

}  // namespace models
