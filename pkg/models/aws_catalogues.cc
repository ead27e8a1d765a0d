// Database, search, compute and Kafka catalogues of a customer's AWS account.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/rows.h"
#include "pkg/strutil/go_float.h"

namespace models {

using internal::WithRequest;

namespace {

// A value that is not text counts as absent; numbers are not turned into text here.
std::optional<std::string> OptText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}
// A member of an AWS record, null when the record or member is absent.
const Json& Member(const Json& record, const char* key) {
  // A static null gives callers a reference that stays valid, so lookups can be nested:
  // Member(Member(t, "MemoryInfo"), "SizeInMiB") yields null if either level is missing. A member
  // that is found is returned by reference into `record`, which therefore has to outlive the
  // result.
  static const Json kNull;
  if (!record.is_object()) return kNull;
  auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

// --- One field table per record ----------------------------------------------
//
// A member's AWS key (none: not filled from AWS), its key in the platform's
// JSON and whether it is left out there when absent or empty.

template <class R, class M>
struct Field {
  // Null means that FillFromAws passes over this member and leaves it at its default.
  const char* aws;
  const char* key;
  // A pointer to member, so one table can serve both for writing into a record and for reading
  // from it.
  M R::*member;
  // When false, an absent value is written as null; when true, its key disappears from the output.
  bool omit_empty = false;
};
// The same key on both sides.
template <class R, class M>
Field<R, M> Same(const char* key, M R::*member) {
  return {key, key, member};
}
// Not filled from AWS; left out when absent or empty.
template <class R, class M>
Field<R, M> Out(const char* key, M R::*member) {
  return {nullptr, key, member, true};
}
// Filled from AWS; left out when absent or empty.
template <class R, class M>
Field<R, M> Omit(const char* aws, const char* key, M R::*member) {
  return {aws, key, member, true};
}

// An absent member, or one of another kind, reads as absent.
template <class T>
void FromAwsValue(const Json& v, std::optional<T>* out) {
  // Any T other than text or boolean is taken to be a number. There is no conversion between
  // kinds, so a size sent as the text "20" reads as absent. get() runs only after the kind has
  // been checked, because it throws on a mismatch.
  bool fits = std::is_same_v<T, std::string> ? v.is_string()
              : std::is_same_v<T, bool>      ? v.is_boolean()
                                             : v.is_number();
  *out = fits ? std::optional<T>(v.get<T>()) : std::nullopt;
}
// Raw JSON members are copied whatever their kind, null included.
void FromAwsValue(const Json& v, Json* out) { *out = v; }
// Declared ahead of its definition because the list overload below calls it, while the definition
// needs FromAwsRecord and the field tables, which come later.
template <class T>
void FromAwsList(const Json& v, std::vector<T>* out);
template <class T>
void FromAwsValue(const Json& v, std::vector<T>* out) {
  // A list of texts is left as it was. Naming such a member with an AWS key in a table would
  // compile but fill nothing.
  if constexpr (!std::is_same_v<T, std::string>)
    FromAwsList(v, out);  // no text lists come from AWS
}

template <class T>
bool Empty(const std::optional<T>& v) {
  // Asks whether a value is set, not whether it is zero: an optional holding false, 0 or "" is not
  // empty and is still written.
  return !v;
}
template <class T>
bool Empty(const std::vector<T>& v) {
  return v.empty();
}
bool Empty(const Json& v) { return v.is_null(); }

template <class T>
Json ToPlatform(const std::optional<T>& v) {
  // An unset optional becomes null. This is reached for members whose table entry does not leave
  // out empty values.
  return v ? Json(*v) : Json();
}
template <class T>
Json ToPlatform(const T& v) {
  // Lists whose elements have their own ToJson go through ToJsonList, so nested records are
  // written with their own field tables. Texts lists and raw JSON are converted directly.
  if constexpr (requires { v.front().ToJson(); }) {
    return ToJsonList(v);
  } else {
    return Json(v);
  }
}

// Fills `r`'s members that have an AWS key from the AWS record `o`.
template <class R, class... M>
void FillFromAws(R& r, const Json& o, const Field<R, M>&... fields) {
  ((fields.aws ? FromAwsValue(Member(o, fields.aws), &(r.*fields.member)) : void()), ...);
}

// The platform's JSON of `r`.
template <class R, class... M>
Json ToPlatformJson(const R& r, const Field<R, M>&... fields) {
  // Starts as an object so that a record with everything left out gives {} and not null. The comma
  // fold below runs from left to right, so keys are added in the order of the table.
  Json out = Json::object();
  ((fields.omit_empty && Empty(r.*fields.member)
        ? void()
        : void(out[fields.key] = ToPlatform(r.*fields.member))),
   ...);
  return out;
}

// Whole numbers as decimal text ("" when absent).
std::string NumberText(const Json& v) {
  // Integers are handled apart from other numbers, so large ones do not lose digits by passing
  // through a double.
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  // The cast cuts off the fraction: 2.9 gives "2".
  if (v.is_number()) return std::to_string(static_cast<int64_t>(v.get<double>()));
  return "";
}

// Text comes out without quotes, null as "<nil>" and anything else as its JSON text. It builds the
// disk description, where a disk without a size reads "1 * <nil> GiB ssd".
std::string ValueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  return v.dump();
}

}  // namespace

// Records.

namespace {

// The pointer argument just selects the overload for a record type and is not read. To add a
// member to a record's JSON, add it to its table; its place there is its place in the output.
auto Fields(const ReservedCacheNodesOffering*) {
  using R = ReservedCacheNodesOffering;
  // All entries keep their key when empty. additional_values has no AWS key, so it stays at its
  // default until other code sets it.
  return std::tuple{Same("CacheNodeType", &R::CacheNodeType),
                    Same("Duration", &R::Duration),
                    Same("FixedPrice", &R::FixedPrice),
                    Same("OfferingType", &R::OfferingType),
                    Same("ProductDescription", &R::ProductDescription),
                    Same("RecurringCharges", &R::RecurringCharges),
                    Same("ReservedCacheNodesOfferingId", &R::ReservedCacheNodesOfferingId),
                    Same("UsagePrice", &R::UsagePrice),
                    Field<R, Json>{nullptr, "additional_values", &R::AdditionalValues}};
}

// Member names are the same on both sides, and absent ones such as a missing licence model are
// written as null.
auto Fields(const OrderableDocDBInstanceOption*) {
  using R = OrderableDocDBInstanceOption;
  return std::tuple{Same("AvailabilityZones", &R::AvailabilityZones),
                    Same("DBInstanceClass", &R::DBInstanceClass),
                    Same("Engine", &R::Engine),
                    Same("EngineVersion", &R::EngineVersion),
                    Same("LicenseModel", &R::LicenseModel),
                    Same("Vpc", &R::Vpc),
                    Field<R, Json>{nullptr, "additional_values", &R::AdditionalValues}};
}

// No entry has an AWS key, so this table serves writing alone. AuroraListAllowedEngineVersions
// fills the record itself.
auto Fields(const AuroraEngineVersion*) {
  using R = AuroraEngineVersion;
  return std::tuple{Out("dbParameterGroupFamily", &R::DBParameterGroupFamily),
                    Out("engineVersion", &R::EngineVersion),
                    Out("majorEngineVersion", &R::MajorEngineVersion),
                    Out("dbEngineVersionDescription", &R::DBEngineVersionDescription)};
}

// Read as the elements of OrderableDBInstanceOption's feature list, by way of FromAwsList.
auto Fields(const AvailableProcessorFeature*) {
  using R = AvailableProcessorFeature;
  return std::tuple{Omit("AllowedValues", "allowedValues", &R::AllowedValues),
                    Omit("DefaultValue", "defaultValue", &R::DefaultValue),
                    Omit("Name", "name", &R::Name)};
}

// Entries made with Omit are read from AWS; those made with Out are not, so what AWS sends for
// clusters, global databases, outposts, engine modes and activity streams does not reach the
// output. Region has no AWS key either and is set by FromAws. Unlike the others, region and
// additional_values are written even when empty.
auto Fields(const OrderableDBInstanceOption*) {
  using R = OrderableDBInstanceOption;
  return std::tuple{
      Field<R, std::optional<std::string>>{nullptr, "region", &R::Region},
      Omit("AvailableProcessorFeatures", "availableProcessorFeatures",
           &R::AvailableProcessorFeatures),
      Omit("DBInstanceClass", "dbInstanceClass", &R::DBInstanceClass),
      Omit("Engine", "engine", &R::Engine),
      Omit("EngineVersion", "engineVersion", &R::EngineVersion),
      Omit("LicenseModel", "licenseModel", &R::LicenseModel),
      Omit("MaxStorageSize", "maxStorageSize", &R::MaxStorageSize),
      Omit("MinStorageSize", "minStorageSize", &R::MinStorageSize),
      Omit("MultiAZCapable", "multiAZCapable", &R::MultiAZCapable),
      Out("outpostCapable", &R::OutpostCapable),
      Omit("ReadReplicaCapable", "readReplicaCapable", &R::ReadReplicaCapable),
      Omit("StorageType", "storageType", &R::StorageType),
      Out("supportedActivityStreamModes", &R::SupportedActivityStreamModes),
      Out("supportedEngineModes", &R::SupportedEngineModes),
      Out("supportsClusters", &R::SupportsClusters),
      Omit("SupportsEnhancedMonitoring", "supportsEnhancedMonitoring",
           &R::SupportsEnhancedMonitoring),
      Out("supportsGlobalDatabases", &R::SupportsGlobalDatabases),
      Omit("SupportsIAMDatabaseAuthentication", "supportsIAMDatabaseAuthentication",
           &R::SupportsIAMDatabaseAuthentication),
      Omit("SupportsPerformanceInsights", "supportsPerformanceInsights",
           &R::SupportsPerformanceInsights),
      Omit("SupportsStorageAutoscaling", "supportsStorageAutoscaling",
           &R::SupportsStorageAutoscaling),
      Omit("SupportsStorageEncryption", "supportsStorageEncryption", &R::SupportsStorageEncryption),
      Omit("Vpc", "vpc", &R::Vpc),
      Field<R, Json>{nullptr, "additional_values", &R::AdditionalValues}};
}

// Builds a record from AWS's JSON by running its table through FillFromAws. The Fields overloads
// have to be declared above this point, since an ordinary lookup from here has to find them. A
// null or non-object record gives one with its members at their defaults.
template <class R>
R FromAwsRecord(const Json& o) {
  R r;
  std::apply([&](const auto&... f) { FillFromAws(r, o, f...); }, Fields(&r));
  return r;
}

template <class R>
Json ToPlatformRecord(const R& r) {
  return std::apply([&](const auto&... f) { return ToPlatformJson(r, f...); }, Fields(&r));
}

template <class T>
void FromAwsList(const Json& v, std::vector<T>* out) {
  // A missing or malformed list adds nothing to `out`, and the record itself is still read.
  if (!v.is_array()) return;
  for (const auto& item : v) out->push_back(FromAwsRecord<T>(item));
}

}  // namespace

ReservedCacheNodesOffering ReservedCacheNodesOffering::FromAws(const Json& o) {
  return FromAwsRecord<ReservedCacheNodesOffering>(o);
}
Json ReservedCacheNodesOffering::ToJson() const { return ToPlatformRecord(*this); }

Json ElasticsearchInstanceType::ToJson() const { return {{"Name", Name}}; }

OrderableDocDBInstanceOption OrderableDocDBInstanceOption::FromAws(const Json& o) {
  return FromAwsRecord<OrderableDocDBInstanceOption>(o);
}
Json OrderableDocDBInstanceOption::ToJson() const { return ToPlatformRecord(*this); }

Json DocumentDBListInstanceClassesOutput::ToJson() const {
  return {{"Options", ToJsonList(Options)}};
}

Json AuroraEngineVersion::ToJson() const { return ToPlatformRecord(*this); }
Json AvailableProcessorFeature::ToJson() const { return ToPlatformRecord(*this); }

OrderableDBInstanceOption OrderableDBInstanceOption::FromAws(const std::string& region,
                                                             const Json& o) {
  auto r = FromAwsRecord<OrderableDBInstanceOption>(o);
  // Set after the table has been applied, because the response does not say which region it came
  // from.
  r.Region = region;
  return r;
}
Json OrderableDBInstanceOption::ToJson() const { return ToPlatformRecord(*this); }

// Written by hand and not as a table, because the values are nested, turned into text or combined.
// Missing parts leave empty text or the default, so a sparse record still gives a result.
EKSInstanceType EKSInstanceType::FromAws(const Json& t) {
  EKSInstanceType r;
  const Json& clock = Member(Member(t, "ProcessorInfo"), "SustainedClockSpeedInGhz");
  // Without a sustained speed, as for c1.medium, the field keeps its default and comes out as "".
  if (clock.is_number()) r.ClockSpeed = strutil::GoFloatPlainText(clock.get<double>());
  // Comparing with true also covers a missing member: null is not equal to true, so the type falls
  // into the EBS-only branch.
  if (Member(t, "InstanceStorageSupported") == true) {
    const Json& info = Member(t, "InstanceStorageInfo");
    // This is the total over all disks, whereas the description below covers the first entry of
    // the disk list. For c3.8xlarge that gives "640" here and "2 * 320 GiB ssd" there.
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
  // Whole division, so the GiB figure is rounded down: 1740 MiB gives "1" and 2048 MiB gives "2".
  if (mib.is_number()) r.Memory = std::to_string(mib.get<int64_t>() / 1024);
  r.Name = Member(t, "InstanceType").is_string() ? t["InstanceType"].get<std::string>() : "";
  r.VCpus = NumberText(Member(Member(t, "VCpuInfo"), "DefaultVCpus"));
  const Json& gpus = Member(Member(t, "GpuInfo"), "Gpus");
  // Takes the count of the first GPU entry; further entries are not added to it.
  if (gpus.is_array() && !gpus.empty() && gpus[0]["Count"].is_number()) {
    r.GPUs = gpus[0]["Count"].get<int64_t>();
  }
  r.NetworkPerformance =
      OptText(Member(Member(t, "NetworkInfo"), "NetworkPerformance")).value_or("");
  const Json& ebs = Member(t, "EbsInfo");
  // Just the value "unsupported" gives the fixed word. Otherwise the baseline bandwidth is shown,
  // or "" if AWS gives none.
  if (Member(ebs, "EbsOptimizedSupport") == "unsupported") {
    r.EBSBandwidth = "Unsupported";
  } else {
    r.EBSBandwidth = NumberText(Member(Member(ebs, "EbsOptimizedInfo"), "BaselineBandwidthInMbps"));
  }
  return r;
}

Json EKSInstanceType::ToJson() const {
  // Keys are written even when their value is empty. Sizes and CPU counts are text, gpus is a
  // number and is_bare_metal a boolean, and readers of this JSON depend on those kinds.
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
  // The AWS record is kept whole and two keys are added after its own. Anything that is not an
  // object is replaced by an empty one, because setting a key on an array or text would throw.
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

// A fixed list that does not depend on the account or region. Its order is the order callers
// receive.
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
  // Without a session nothing is sent, and the session's error is returned as it is. The other
  // operations start in the same way.
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  // Every page: the first alone would hide node types.
  auto answer = aws::Client("elasticache", *session).CallAll("DescribeReservedCacheNodesOfferings");
  if (!answer) return answer.error();
  ElasticacheInstanceTypeInfoList out;
  // Node types already taken; the first offering of a type wins, in the order AWS sent them.
  std::set<std::string> seen;
  const Json& offerings = (*answer)["ReservedCacheNodesOfferings"];
  if (offerings.is_array()) {
    for (const auto& o : offerings) {
      auto r = ReservedCacheNodesOffering::FromAws(o);
      // An exact comparison, including case: "Redis" does not match "redis". An offering without a
      // description counts as "".
      if (r.ProductDescription.value_or("") != product_description) continue;
      // Has to come after the product check. Otherwise an offering of another product would claim
      // the node type, and the matching one that follows would be lost.
      if (!seen.insert(r.CacheNodeType.value_or("")).second) continue;
      out.push_back(std::move(r));
    }
  }
  // Compares node types as text, so cache.m5.12xlarge comes before cache.m5.large. Ties cannot
  // occur, since a type appears once.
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
    // An entry that is not text becomes an empty name and is not skipped, so the list has as many
    // entries as AWS sent.
    for (const auto& t : types) out.push_back({t.is_string() ? t.get<std::string>() : ""});
  }
  return out;
}

// Returns status and value side by side: if a later page fails, the options of the pages before it
// stay in the value next to the error. Callers that look at the value alone would take a partial
// list for a full one.
Partial<DocumentDBListInstanceClassesOutput> AWSIntegration::DocumentDBListInstanceClasses(
    const webctx::Context& ctx, const DocumentDBListInstancesInput& input) const {
  Partial<DocumentDBListInstanceClassesOutput> out;
  auto session = GetSession(ctx, input.Region);
  if (!session) {
    logger::Log().Error("Error info. Err: {}", session.error().Message());
    out.status = session.error();
    return out;
  }
  // The engine is fixed to docdb, while version and VPC flag are sent as given, even when empty or
  // false. The callback returns true to ask for the next page, also when a page holds no option
  // list.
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
  // The inner optional separates "no versions" (unset) from a list, and the status beside it says
  // whether the reading was complete. `input` goes to AWS unchanged.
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
              // Created with the first version found, so an answer without versions leaves it
              // unset.
              if (!out.value) out.value.emplace();
              // Filled by position: the parameter group family, the engine version, the major
              // version, then the description. Reordering the struct's members would mix these up
              // without a compile error, as all four are optional text.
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
  // Setting a key needs an object, so any other input is replaced by an empty one. This changes
  // the caller's variable, but not until a session has been obtained.
  if (!input.is_object()) input = Json::object();
  // Null counts as missing. The value true is written back into the caller's input and is sent
  // along with the request.
  if (!input.contains("Vpc") || input["Vpc"].is_null()) input["Vpc"] = true;
  out.status = aws::Client("rds", *session)
                   .Paginate("DescribeOrderableDBInstanceOptions", input, [&](const Json& page) {
                     const Json& options = page["OrderableDBInstanceOptions"];
                     if (options.is_array()) {
                       for (const auto& o : options) {
                         // Appends as the pages arrive, so options already read are kept if a
                         // later page fails.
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
  // Stays unset when no type passes the filter, so callers have to test it before use.
  std::optional<EKSInstanceTypes> out;
  // The request carries no filter. AWS sends the region's whole catalogue, and the selection is
  // made here, page by page.
  auto st = aws::Client("ec2", *session)
                .Paginate("DescribeInstanceTypes", Json::object(), [&](const Json& page) {
                  const Json& types = page["InstanceTypes"];
                  if (!types.is_array()) return true;
                  for (const auto& t : types) {
                    const Json& mib = Member(Member(t, "MemoryInfo"), "SizeInMiB");
                    // 1536 MiB is the lowest size accepted: t3.micro with 1024 is dropped and
                    // c1.medium with 1740 stays. A type without a memory figure is dropped as
                    // well.
                    if (!mib.is_number() || mib.get<int64_t>() < 1536) continue;
                    const Json& vcpus = Member(Member(t, "VCpuInfo"), "DefaultVCpus");
                    // Types with one vCPU, or with no count given, are dropped.
                    if (!vcpus.is_number() || vcpus.get<int64_t>() < 2) continue;
                    const Json& archs =
                        Member(Member(t, "ProcessorInfo"), "SupportedArchitectures");
                    // One mention of arm64 is enough to drop a type, even if it lists other
                    // architectures too. A type without an architecture list is kept.
                    if (archs.is_array() &&
                        std::find(archs.begin(), archs.end(), Json("arm64")) != archs.end()) {
                      continue;
                    }
                    if (!out) out.emplace();
                    out->push_back(EKSInstanceType::FromAws(t));
                  }
                  return true;
                });
  // Unlike the operations returning Partial, this one discards the pages already read: the caller
  // gets the full list or the error.
  if (!st.ok()) return st.error();
  return out;
}

std::vector<::models::KafkaListSupportedInstanceTypes>
AWSIntegration::KafkaListSupportedInstanceTypes(const webctx::Context&, const std::string&) const {
  // No AWS call is made, so this cannot fail for want of a session or a valid region.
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
  // Asks for 100 versions per page and collects them in AWS's order. A failing page leaves the
  // earlier versions in place.
  out.status = WithRequest(aws::Client("kafka", *session), ctx)
                   .Paginate("ListKafkaVersions", {{"MaxResults", 100}}, [&](const Json& page) {
                     const Json& versions = page["KafkaVersions"];
                     if (!versions.is_array()) return true;
                     for (const auto& v : versions) {
                       // Matches the status in capitals and no other spelling, so "deprecated" in
                       // small letters stays in the list.
                       if (v["Status"] == "DEPRECATED") continue;
                       std::string version =
                           v["Version"].is_string() ? v["Version"].get<std::string>() : "";
                       bool recommended = version == kRecommendedKafkaVersion;
                       // The whole AWS record is kept next to the display name, since ToJson
                       // writes the record's own keys first. The suffix goes into the display name
                       // and not into the version itself.
                       out.value.push_back(
                           {v, recommended ? version + " (recommended)" : version, recommended});
                     }
                     return true;
                   });
  // Done once, after all pages: reversing page by page would keep the pages in the old order. It
  // also runs after a failure, so a partial list has the same direction as a full one.
  std::reverse(out.value.begin(), out.value.end());
  return out;
}

Partial<std::optional<KafkaAllowedConfigurationOutput>> AWSIntegration::KafkaAllowedConfiguration(
    const webctx::Context& ctx, const std::string& region) const {
  Partial<std::optional<KafkaAllowedConfigurationOutput>> out;
  // Zones are read first and are required: if they fail, the value stays unset and no versions are
  // requested.
  auto zones = DescribeAvailabilityZones(ctx, region);
  if (!zones) {
    out.status = zones.error();
    return out;
  }
  auto versions = KafkaListVersions(ctx, region);
  // Moves the version list out but leaves its status, which is read next. A failed version listing
  // still gives a value, with the zones, the broker types and the versions read so far.
  out.value = KafkaAllowedConfigurationOutput{
      std::move(*zones), KafkaListSupportedInstanceTypes(ctx, region), std::move(versions.value)};
  out.status = versions.status;
  return out;
}

}  // namespace models
