// Sessions, clients and tokens of the AWS account integration row.
#include <chrono>

#include "pkg/aws/eks_token.h"
#include "pkg/config/envconf.h"
#include "pkg/logger/logger.h"
#include "pkg/models/errors.h"
#include "pkg/models/rows.h"

namespace models {
namespace {

// Turns the row's stored keys, or a role assumed with the platform user's keys, into AWS
// configurations, clients and tokens. RoleAssuming chooses between the two ways, and both end in
// NewSession, which takes its limits, attempts, paging and transport from the shared AwsCalls
// settings. Those settings are read when a session is built, so a change reaches later sessions.
// The EKS, EC2 and S3 factories each wrap one of the two session methods, and GetBearerToken puts
// a caller-supplied cache in front of GetSession.
constexpr int kRoleSeconds = 43200;  // 12 hours

const std::string& Text(const rowstore::Bytes& b) { return b.data; }

// Both comparisons are exact and case-sensitive: a row with status "Connected" does not assume the
// role and falls back to its stored keys.
bool RoleAssuming(const AWSIntegration& row) {
  return row.Status == "connected" && row.ConnectionType == "admin";
}

// A session with static credentials for `region`, the shared configuration
// enabled, and the process-wide call limits.
errors::Result<aws::Config> NewSession(const std::string& region, aws::Credentials creds) {
  // A region that is not an AWS region name fails here, before a client exists, so no signed
  // request is sent for it.
  auto cfg = aws::LoadConfig(region, std::move(creds));
  if (!cfg) return cfg.error();
  cfg->limits = AwsCalls().limits;
  cfg->max_attempts = AwsCalls().max_attempts;
  cfg->paging = AwsCalls().paging;
  cfg->transport = AwsCalls().transport;
  return cfg;
}

// The empty third value is the session token, which long-lived user keys do not have.
aws::Credentials PlatformUser() {
  const auto& u = config::GetEnvConf().VelkoranUser;
  return {u.AWSAccessKeyID, u.SecretAccessKey, ""};
}

// STS AssumeRole of the row's role through `session`.
errors::Result<AwsCredentialsValue> AssumeRole(const AWSIntegration& row,
                                               const aws::Config& session) {
  // The row's ID goes out twice: "a1b2c3" is the external id, which the role's trust policy can
  // require, and with the fixed prefix it forms the session name.
  auto out = aws::Client("sts", session)
                 .Call("AssumeRole", {{"RoleArn", row.AWSRole},
                                      {"RoleSessionName", "velkoran-" + row.ID},
                                      {"ExternalId", row.ID},
                                      {"DurationSeconds", kRoleSeconds}});
  if (!out) return out.error();
  const aws::Json& c = (*out)["Credentials"];
  // value() throws on anything but an object, so an answer without credentials has to be turned
  // into an error before the fields are read.
  if (!c.is_object()) return errors::Error("AssumeRole answered without credentials");
  AwsCredentialsValue v;
  v.AccessKeyID = c.value("AccessKeyId", "");
  v.SecretAccessKey = c.value("SecretAccessKey", "");
  v.SessionToken = c.value("SessionToken", "");
  v.Source = "AssumeRoleProvider";
  v.CanExpire = true;
  if (c.contains("Expiration") && c["Expiration"].is_string()) {
    // A missing or unreadable time leaves Expires at its default, while CanExpire is already true.
    auto t = timeutil::ParseTimestamp(c["Expiration"].get<std::string>());
    if (t) v.Expires = *t;
  }
  return v;
}

// The request's cancellation on a session used while the request runs.
aws::Config WithRequest(aws::Config cfg, const webctx::Context& ctx) {
  // Only the address is captured, so the configuration is usable no longer than the request's
  // context. GenerateKeys uses it for one STS call and returns plain key values that do not refer
  // to it.
  const webctx::Context* c = &ctx;
  cfg.limits.cancelled = [c] { return c->Done(); };
  return cfg;
}

}  // namespace

// The object is allocated once and not destroyed, so it stays valid for code that still runs while
// the process exits.
AwsCallSettings& AwsCalls() {
  static auto* s = new AwsCallSettings();
  return *s;
}

void AWSIntegration::PopulateVelkoranAWSCredentails() {
  const auto& v = config::GetEnvConf().Velkoran;
  AWSAccessKeyID = rowstore::Bytes{v.AwsID};
  AWSSecretAccessKey = rowstore::Bytes{v.AwsSecret};
  AWSRegion = v.Region;
}

errors::Result<aws::Config> AWSIntegration::GetSession(const webctx::Context&,
                                                       const std::string& region) const {
  // The context parameter is not used in this method. Callers that want cancellation add it to the
  // client afterwards, as SamConfigForLambda does.
  if (!RoleAssuming(*this)) {
    // The stored session token is never used: the keys stand alone.
    return NewSession(region, {Text(AWSAccessKeyID), Text(AWSSecretAccessKey), ""});
  }
  auto platform = NewSession(region, PlatformUser());
  if (!platform) {
    logger::Log().Error("Failed to get session for velkoran creds. Err: {}",
                        platform.error().Message());
    return platform.error();
  }
  auto keys = AssumeRole(*this, *platform);
  if (!keys) {
    logger::Log().Info("Failed to assume role. Err: {}", keys.error().Message());
    return keys.error();
  }
  // Temporary keys are valid only together with their session token, so all three values go into
  // the second session.
  auto session = NewSession(region, {keys->AccessKeyID, keys->SecretAccessKey, keys->SessionToken});
  if (!session) {
    logger::Log().Error("Failed to get session for user role. Err: {}", session.error().Message());
  }
  return session;
}

errors::Result<AwsCredentialsValue> AWSIntegration::GenerateKeys(const webctx::Context& ctx,
                                                                 const std::string& region) const {
  // Only the status is tested: a connected row of type "readonly" still has its role assumed here,
  // whereas GetSession would use its stored keys.
  if (Status != "connected") return ErrAccountNotConnected;
  auto platform = NewSession(region, PlatformUser());
  if (!platform) return platform.error();
  return AssumeRole(*this, WithRequest(*platform, ctx));
}

errors::Result<aws::Config> AWSIntegration::GetSessionV2(const webctx::Context& ctx,
                                                         const std::string& region) const {
  aws::Credentials creds{Text(AWSAccessKeyID), Text(AWSSecretAccessKey), ""};
  // RoleAssuming already implies the status "connected", so the status check in GenerateKeys
  // passes on this path. The context covers the STS call, not the session that is returned.
  if (RoleAssuming(*this)) {
    auto keys = GenerateKeys(ctx, region);
    if (!keys) return keys.error();
    creds = {keys->AccessKeyID, keys->SecretAccessKey, keys->SessionToken};
  }
  return NewSession(region, std::move(creds));
}

errors::Result<aws::Client> AWSIntegration::EKSClient(const webctx::Context& ctx,
                                                      const std::string& region) const {
  auto s = GetSession(ctx, region);
  if (!s) {
    logger::Log().Error("Could not get session. Err: {}", s.error().Message());
    return s.error();
  }
  return aws::Client("eks", *s);
}

errors::Result<aws::Client> AWSIntegration::EC2Client(const webctx::Context& ctx,
                                                      const std::string& region) const {
  // Uses GetSessionV2, so the AssumeRole call follows the request's cancellation; the EKS and S3
  // factories use GetSession.
  auto s = GetSessionV2(ctx, region);
  if (!s) {
    logger::Log().Error("Could not get session. Err: {}", s.error().Message());
    return s.error();
  }
  return aws::Client("ec2", *s);
}

errors::Result<aws::Client> AWSIntegration::S3Client(const webctx::Context& ctx,
                                                     const std::string& region) const {
  auto s = GetSession(ctx, region);
  if (!s) {
    logger::Log().Warn("Error creating session. Err: {}", s.error().Message());
    return s.error();
  }
  return aws::Client("s3", *s);
}

errors::Status AWSIntegration::PopulateAWSArnAndAccountID(const webctx::Context& ctx) {
  auto s = GetSession(ctx, "");
  if (!s) return s.error();
  auto out = aws::Client("sts", *s).Call("GetCallerIdentity");
  if (!out) return out.error();
  // The row changes only after the call has succeeded. A member that is absent from a successful
  // answer overwrites the old value with an empty string.
  AWSArn = (*out)["Arn"].is_string() ? (*out)["Arn"].get<std::string>() : "";
  AWSAccountID = (*out)["Account"].is_string() ? (*out)["Account"].get<std::string>() : "";
  return errors::Ok();
}

errors::Result<std::string> AWSIntegration::GetBearerToken(const webctx::Context& ctx,
                                                           const GetTokenCacheFunc& read,
                                                           const SetTokenCacheFunc& write) const {
  if (read) {
    auto cached = read();
    // A failed read, an expired entry and an empty token all fall through to a new token, so a
    // broken cache costs time but does not fail the call.
    if (cached && !cached->IsExpired() && !cached->Token.data.empty()) return Text(cached->Token);
  }
  auto s = GetSession(ctx, "");
  if (!s) return s.error();
  auto token = aws::GetEksToken(*s, Text(AWSClusterID));
  if (!token) return token.error();
  // The write's result is dropped on purpose of the cast: the token is valid even when it could
  // not be cached.
  if (write) (void)write(token->token, token->expiration);
  return token->token;
}

}  // namespace models
