// The tables of the rows, for tests and benchmarks that start a database of
// their own (the server's real schema is made outside this program).
#pragma once

namespace models {

// Creates the row tables and three deleted_at indexes as one string of PostgreSQL statements, so
// it has to be sent by a call that accepts several statements at once, not as a prepared
// statement. It needs a database without these tables: no CREATE TABLE says IF NOT EXISTS, so a
// second run fails at organizations. No foreign keys are declared, so tests can insert rows in any
// order and with ids that match no other row. The text keys of organizations and aws_integrations
// have no default, so inserts must supply them, while bigserial fills the others. UNIQUE also
// counts soft-deleted rows: an organisation with deleted_at set still blocks its name.
inline constexpr char kTestSchema[] = R"sql(
CREATE TABLE organizations (
  organization_id text PRIMARY KEY, created_at timestamptz, updated_at timestamptz,
  deleted_at timestamptz, name text UNIQUE, tenant_id text UNIQUE, owner_id bigint,
  first_run boolean DEFAULT true, tf_password text, github_installation_id bigint,
  github_repo_id bigint, github_repo_name text, github_repo_owner text, aws_integration_id text);
CREATE TABLE users (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  email text UNIQUE, name text, frontegg_user_id text UNIQUE NOT NULL);
CREATE TABLE roles (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  kind text, user_id bigint, organization_id text);
CREATE TABLE environments (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  region text, name text, vpc text, uid text UNIQUE, organization_id text, tf_configs text,
  status text, is_setup boolean DEFAULT false, cloud_provider text, cloud_integration_id text);
CREATE TABLE git_repos (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  organization_id text, user_id bigint, repo_entity text, metadata jsonb,
  gitlab_integration_id bigint, gh_account_id bigint);
CREATE TABLE basic_integrations (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  user_id bigint, organization_id text, username bytea, password bytea);
CREATE TABLE kube_integrations (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  mechanism text, user_id bigint, organization_id text, client_certificate_data bytea,
  client_key_data bytea, token bytea, username bytea, password bytea, kubeconfig bytea);
CREATE TABLE o_auth_integrations (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  client text, user_id bigint, organization_id text, client_id bytea, access_token bytea,
  refresh_token bytea);
CREATE TABLE oidc_integrations (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  client text, user_id bigint, organization_id text, issuer_url bytea, client_id bytea,
  client_secret bytea, certificate_authority_data bytea, id_token bytea, refresh_token bytea);
CREATE TABLE token_caches (
  id bigserial PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  expiry timestamptz, token bytea);
CREATE TABLE aws_integrations (
  id text PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  organization_id text, aws_account_id text, aws_arn text, aws_region text, aws_cluster_id bytea,
  aws_access_key_id bytea, aws_secret_access_key bytea, aws_session_token bytea, aws_role text,
  connection_type text, status text);
CREATE INDEX ON organizations (deleted_at);
CREATE INDEX ON environments (deleted_at);
CREATE INDEX ON git_repos (deleted_at);
)sql";

}  // namespace models
