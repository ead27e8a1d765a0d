// The OpenSSL functions zel's WebSocket client calls, forwarded to libssl and
// libcrypto opened on the first call (pkg/lazylib). Linked into zel ahead of
// the libraries, these definitions keep both out of the loader's work at
// start-up; only the log and workflow streams use TLS this way (HTTP requests
// go through libcurl, which brings the same libssl along when it is opened).
// A function used here but not listed links the library again, which
// cmd/zel's start-up library test reports.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "pkg/lazylib/lazylib.h"

namespace {

constexpr const char* kSsl = ZEL_SSL_SONAME;
constexpr const char* kCrypto = ZEL_CRYPTO_SONAME;

}  // namespace

// Each forwarder resolves its target once (a thread-safe local static) and
// calls it with the same arguments; the declarations of the OpenSSL headers
// make the compiler check every signature.
#define ZEL_FORWARD(lib, ret, name, params, args)                                               \
  extern "C" ret name params {                                                                  \
    static const auto target = reinterpret_cast<decltype(&name)>(lazylib::Require(lib, #name)); \
    return target args;                                                                         \
  }

// libcrypto
ZEL_FORWARD(kCrypto, long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg),
            (b, cmd, larg, parg))
ZEL_FORWARD(kCrypto, size_t, BIO_ctrl_pending, (BIO * b), (b))
ZEL_FORWARD(kCrypto, int, BIO_free, (BIO * a), (a))
ZEL_FORWARD(kCrypto, int, BIO_new_bio_pair,
            (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
            (bio1, writebuf1, bio2, writebuf2))
ZEL_FORWARD(kCrypto, int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
ZEL_FORWARD(kCrypto, int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
ZEL_FORWARD(kCrypto, void, ERR_clear_error, (void), ())
ZEL_FORWARD(kCrypto, unsigned long, ERR_get_error, (void), ())
ZEL_FORWARD(kCrypto, const char*, ERR_reason_error_string, (unsigned long e), (e))
ZEL_FORWARD(kCrypto, int, X509_VERIFY_PARAM_set1_ip_asc,
            (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc))
ZEL_FORWARD(kCrypto, const char*, X509_verify_cert_error_string, (long n), (n))

// libssl
ZEL_FORWARD(kSsl, const SSL_METHOD*, TLS_client_method, (void), ())
// Never called (the client asks for TLS_client_method), but named by the
// context's constructor where a compiler keeps all its cases (clang with
// the sanitizers).
ZEL_FORWARD(kSsl, const SSL_METHOD*, TLS_method, (void), ())
ZEL_FORWARD(kSsl, const SSL_METHOD*, TLS_server_method, (void), ())
ZEL_FORWARD(kSsl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
ZEL_FORWARD(kSsl, void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
ZEL_FORWARD(kSsl, long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg),
            (ctx, cmd, larg, parg))
ZEL_FORWARD(kSsl, uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
ZEL_FORWARD(kSsl, void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
ZEL_FORWARD(kSsl, void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
ZEL_FORWARD(kSsl, int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
ZEL_FORWARD(kSsl, void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))
ZEL_FORWARD(kSsl, int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))
ZEL_FORWARD(kSsl, SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
ZEL_FORWARD(kSsl, void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
            (ctx, mode, callback))
ZEL_FORWARD(kSsl, SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
ZEL_FORWARD(kSsl, void, SSL_free, (SSL * ssl), (ssl))
ZEL_FORWARD(kSsl, int, SSL_accept, (SSL * ssl), (ssl))
ZEL_FORWARD(kSsl, int, SSL_connect, (SSL * ssl), (ssl))
ZEL_FORWARD(kSsl, long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg),
            (ssl, cmd, larg, parg))
ZEL_FORWARD(kSsl, X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
ZEL_FORWARD(kSsl, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
ZEL_FORWARD(kSsl, void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
ZEL_FORWARD(kSsl, int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
ZEL_FORWARD(kSsl, int, SSL_get_shutdown, (const SSL* ssl), (ssl))
ZEL_FORWARD(kSsl, long, SSL_get_verify_result, (const SSL* ssl), (ssl))
ZEL_FORWARD(kSsl, int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
ZEL_FORWARD(kSsl, int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
ZEL_FORWARD(kSsl, int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
ZEL_FORWARD(kSsl, void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
ZEL_FORWARD(kSsl, void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb callback),
            (s, mode, callback))
ZEL_FORWARD(kSsl, int, SSL_shutdown, (SSL * s), (s))
