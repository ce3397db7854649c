/*
 * Maps libssl on first use and fills a table of function pointers, which the rest of the process
 * then shares. The outcome, table or failure text, is kept for good, so a failed load is not tried
 * again.
 */
#include "kafka/openssl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "kafka/errors.h"

namespace op::kafka {
namespace {

constexpr const char* kLibrary = "libssl.so.3";

struct Loaded {
  OpenSsl table;
  std::string failure;  // empty on success
};

Loaded load() {
  Loaded out;
  // RTLD_LOCAL: the symbols stay out of the global scope; dlsym on the handle finds libssl's
  // own and those of libcrypto, which it depends on.
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    out.failure = std::string("cannot load OpenSSL (") + kLibrary +
                  "): " + (why ? why : "unknown reason") + "; install the package libssl3";
    return out;
  }
// The first missing symbol sets `failure`, which skips the remaining names and keeps its text. The
// `::name` inside decltype is never evaluated, so it creates no link dependency on OpenSSL.
#define OP_OPENSSL_RESOLVE(name)                                                       \
  if (out.failure.empty()) {                                                           \
    void* symbol = ::dlsym(handle, #name);                                             \
    if (symbol == nullptr) {                                                           \
      out.failure = std::string("cannot load OpenSSL: ") + kLibrary + " lacks " #name; \
    } else {                                                                           \
      out.table.name = reinterpret_cast<decltype(&::name)>(symbol);                    \
    }                                                                                  \
  }
  OP_OPENSSL_FUNCTIONS(OP_OPENSSL_RESOLVE)
#undef OP_OPENSSL_RESOLVE
  return out;
}

std::once_flag once;
// Never freed, so the table stays usable while static objects are destroyed at exit.
Loaded* loaded = nullptr;

}  // namespace

Result<const OpenSsl*> openSsl() {
  std::call_once(once, [] { loaded = new Loaded(load()); });
  if (!loaded->failure.empty()) return std::unexpected(configurationError(loaded->failure));
  return &loaded->table;
}

// RTLD_NOLOAD gives a handle only when the library is already mapped, so asking does not load it.
bool openSslLoaded() {
  return ::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

std::string OpenSsl::lastErrorText(std::string_view fallback) const {
  // Inside this member the ERR_ names are the table's pointers, which hide the header's functions.
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
      text = reason;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text = buffer;
    }
  }
  // Entries left behind would show up as the cause of a later, unrelated failure on this thread.
  ERR_clear_error();
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace op::kafka
