/*
 * Makes a self-signed authority and a server certificate signed by it in memory, then writes the
 * certificates and the server's key as PEM files into a temporary folder. GetTestCertificates runs
 * Make once and keeps the result, so later callers share the same files. The authority's private
 * key is not written, so nothing more can be signed once Make returns. An exit handler removes the
 * folder when the process exits normally.
 */
#include "tests/test_certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tests/temp_folder.h"

namespace testfixtures {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

// Deleters for unique_ptr: OpenSSL objects are released by the library's own functions, not by
// delete.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey NewKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) Fail("EVP_EC_gen");
  return key;
}

// The context gives the issuer and subject from which the key identifier extensions take their
// values, so both certificates need their public keys before this is called.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail("X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy, so ext is still freed here; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  if (!cert) Fail("X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until 365 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data lends a pointer into the BIO, so the text is copied before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given the key is written unencrypted, so a server can load it without a
  // passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Fail("writing a certificate file");
}

TestCertificates Make() {
  Pkey ca_key = NewKey();
  Cert ca = NewCert(ca_key.get(), "zel test authority", 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's authority key identifier is taken from this one, so it must be added
  // before that certificate is made.
  AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Signed last, because the signature covers the names and extensions; a later change would
  // invalidate it.
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) Fail("signing the authority");

  Pkey key = NewKey();
  Cert cert = NewCert(key.get(), "localhost", 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  AddExt(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExt(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExt(cert.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  AddExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(cert.get(), ca_key.get(), EVP_sha256())) Fail("signing the server certificate");

  // Static because the exit handler uses it after Make has returned. It is constructed before
  // atexit is called, so it is destroyed after the handler runs.
  static std::string folder;
  folder = MakeTempFolder(TempBase(), "zel-certs");
  if (folder.empty()) Fail("mkdtemp");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  TestCertificates out;
  out.ca_pem = CertPem(ca.get());
  out.ca_file = folder + "/ca.pem";
  out.cert_file = folder + "/server.pem";
  out.key_file = folder + "/server.key";
  WriteFile(out.ca_file, out.ca_pem);
  WriteFile(out.cert_file, CertPem(cert.get()));
  WriteFile(out.key_file, KeyPem(key.get()));
  return out;
}

}  // namespace

const TestCertificates& GetTestCertificates() {
  // Never deleted, so the reference stays valid during exit; the static's initialiser runs once
  // even when threads race to the first call.
  static const TestCertificates* certs = new TestCertificates(Make());
  return *certs;
}

}  // namespace testfixtures
