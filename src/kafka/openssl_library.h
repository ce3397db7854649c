#pragma once
// OpenSsl: the functions of Debian's OpenSSL 3 (libssl.so.3 and the libcrypto.so.3 it brings)
// that TLS and SCRAM use, loaded at run time with dlopen and resolved with dlsym, so that a
// producer that uses neither never maps the libraries (they add about 2 MiB to the resident
// memory of a process that merely links them). The headers give the types; every member is a
// pointer of exactly the declared function's type. Macros of the headers (SSL_CTX_set_mode,
// SSL_set_tlsext_host_name, ...) are spelt through the *_ctrl functions they expand to.
//
// openSsl() loads once (thread-safe) and keeps the libraries for the life of the process; a
// failure comes back with a text naming the library or symbol and dlerror's reason, each time.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/error.h"

namespace op::kafka {

#define OP_OPENSSL_FUNCTIONS(X)         \
  X(TLS_client_method)                  \
  X(SSL_CTX_new)                        \
  X(SSL_CTX_free)                       \
  X(SSL_CTX_ctrl)                       \
  X(SSL_CTX_set_options)                \
  X(SSL_CTX_set_security_level)         \
  X(SSL_CTX_load_verify_locations)      \
  X(SSL_CTX_set_default_verify_paths)   \
  X(SSL_CTX_set_verify)                 \
  X(SSL_CTX_use_certificate_chain_file) \
  X(SSL_CTX_use_PrivateKey)             \
  X(SSL_CTX_check_private_key)          \
  X(SSL_new)                            \
  X(SSL_free)                           \
  X(SSL_ctrl)                           \
  X(SSL_set_bio)                        \
  X(SSL_set1_host)                      \
  X(SSL_set_hostflags)                  \
  X(SSL_get0_param)                     \
  X(SSL_connect)                        \
  X(SSL_read)                           \
  X(SSL_write)                          \
  X(SSL_pending)                        \
  X(SSL_get_error)                      \
  X(SSL_get_verify_result)              \
  X(SSL_get_version)                    \
  X(SSL_get_current_cipher)             \
  X(SSL_CIPHER_get_name)                \
  X(SSL_get1_peer_certificate)          \
  X(SSL_set_ex_data)                    \
  X(SSL_get_ex_data)                    \
  X(SSL_get_ex_data_X509_STORE_CTX_idx) \
  X(X509_STORE_CTX_get_ex_data)         \
  X(X509_STORE_CTX_get_error)           \
  X(X509_STORE_CTX_get_error_depth)     \
  X(X509_STORE_CTX_get_current_cert)    \
  X(BIO_meth_new)                       \
  X(BIO_meth_free)                      \
  X(BIO_meth_set_write)                 \
  X(BIO_meth_set_read)                  \
  X(BIO_meth_set_ctrl)                  \
  X(BIO_new)                            \
  X(BIO_set_data)                       \
  X(BIO_get_data)                       \
  X(BIO_set_init)                       \
  X(BIO_set_flags)                      \
  X(BIO_clear_flags)                    \
  X(BIO_new_file)                       \
  X(BIO_free)                           \
  X(PEM_read_bio_PrivateKey)            \
  X(PEM_read_bio_X509)                  \
  X(EVP_PKEY_free)                      \
  X(X509_free)                          \
  X(X509_get_subject_name)              \
  X(X509_get_issuer_name)               \
  X(X509_NAME_oneline)                  \
  X(X509_get0_notAfter)                 \
  X(X509_check_private_key)             \
  X(X509_verify_cert_error_string)      \
  X(X509_VERIFY_PARAM_set1_ip_asc)      \
  X(ASN1_TIME_diff)                     \
  X(ERR_get_error)                      \
  X(ERR_peek_last_error)                \
  X(ERR_error_string_n)                 \
  X(ERR_clear_error)                    \
  X(ERR_reason_error_string)            \
  X(CRYPTO_free)                        \
  X(CRYPTO_memcmp)                      \
  X(OPENSSL_cleanse)                    \
  X(EVP_sha256)                         \
  X(EVP_sha512)                         \
  X(EVP_Digest)                         \
  X(HMAC)                               \
  X(PKCS5_PBKDF2_HMAC)

struct OpenSsl {
#define OP_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  OP_OPENSSL_FUNCTIONS(OP_OPENSSL_MEMBER)
#undef OP_OPENSSL_MEMBER

  // The last error on this thread's OpenSSL queue as one text ("certificate verify failed"),
  // or `fallback` when the queue is empty; the queue is cleared.
  std::string lastErrorText(std::string_view fallback) const;
};

// The loaded table, or the failure to load it.
Result<const OpenSsl*> openSsl();

// Whether this process has mapped libssl (for the memory check: a PLAINTEXT run never does).
bool openSslLoaded();

}  // namespace op::kafka
