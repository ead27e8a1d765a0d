// A test certificate authority and a server certificate made at run time.
//
// The authority signs one server certificate valid for "localhost" and
// 127.0.0.1. Both are made once per process and written as PEM files into a
// private temporary folder; clients trust the authority by pointing
// SSL_CERT_FILE at `CaFile()`. Nothing here is fit for anything but tests.
#pragma once

#include <string>

namespace testfixtures {

struct TestCertificates {
  std::string ca_file;    ///< PEM file of the authority's certificate
  std::string cert_file;  ///< PEM file of the server certificate
  std::string key_file;   ///< PEM file of the server's private key
  std::string ca_pem;     ///< the authority's certificate, PEM text
};

/// The process-wide test certificates; made on first use. Aborts the test
/// program when OpenSSL cannot make them (nothing sensible can go on).
const TestCertificates& GetTestCertificates();

}  // namespace testfixtures
