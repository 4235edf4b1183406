// The fleet connection's libraries (libmosquitto, and with it OpenSSL's
// libssl and libcrypto), loaded when the first broker connection starts
// rather than by the dynamic loader at start (base/library_posix.h): a hub
// with no broker configured never maps them. Every function the broker
// module calls is defined here with the header's own signature (the
// compiler checks each against it) and forwards to the library's symbol.
//
// A library or symbol that cannot be loaded makes its functions fail:
// libmosquitto's calls answer MOSQ_ERR_NOT_SUPPORTED (no client from
// mosquitto_new), texts are the reason it could not be loaded, so the
// connection reports "broker client: ..." with that reason.
//
// Add a function here when the broker module starts calling a new one: the
// link fails until it is listed.
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <type_traits>

#include "base/library_posix.h"

namespace {

// The first argument is the tag by which the forwarding macros below pick a library, the second
// the name given to the loader. These are the versioned runtime names, not the bare .so links that
// development packages install, and the number stands for the binary interface: it has to agree
// with the headers this file is compiled against. libssl and libcrypto must also be the ones
// libmosquitto itself uses, because the pointer from mosquitto_ssl_get is an SSL object made by
// that libssl and is only meaningful to the same library.
HUB_LAZY_LIBRARY(Mosquitto, "libmosquitto.so.1")
HUB_LAZY_LIBRARY(Ssl, "libssl.so.3")
HUB_LAZY_LIBRARY(Crypto, "libcrypto.so.3")

// libmosquitto's int answers are its error codes: zero would be success.
template <typename R>
R MosquittoMissing(const base::LazyLibrary& lib) {
  // The choice is made on the exact return type at compile time, so a function listed with any
  // other type, even another integer type, takes the second branch. mosquitto_loop, for example,
  // returns int and takes the first, while mosquitto_new returns a pointer and takes the second.
  if constexpr (std::is_same_v<R, int>) {
    // The code says only that the call failed; lib, which knows why, is not used here. The reason
    // travels through the text functions instead: when the library is missing, a caller that
    // passes this code to mosquitto_strerror gets the load error back, since that function returns
    // const char* and goes through the other branch.
    return MOSQ_ERR_NOT_SUPPORTED;
  } else {
    // Reached by the listed functions that return void, a pointer or a text. Returning the result
    // of a void call is allowed, so the callback setters and mosquitto_destroy need no case of
    // their own.
    return base::Missing<R>(lib);
  }
}

}  // namespace

// X(return type, name, (parameters), (arguments)), by library.
#define HUB_MOSQUITTO_FUNCTIONS(X)                                                                 \
  X(int, mosquitto_connect_bind_v5,                                                                \
    (struct mosquitto * a0, const char* a1, int a2, int a3, const char* a4,                        \
     const mosquitto_property* a5),                                                                \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(void, mosquitto_connect_v5_callback_set,                                                       \
    (struct mosquitto * a0,                                                                        \
     void (*a1)(struct mosquitto*, void*, int, int, const mosquitto_property* props)),             \
    (a0, a1))                                                                                      \
  X(void, mosquitto_destroy, (struct mosquitto * a0), (a0))                                        \
  X(int, mosquitto_disconnect, (struct mosquitto * a0), (a0))                                      \
  X(int, mosquitto_disconnect_v5, (struct mosquitto * a0, int a1, const mosquitto_property* a2),   \
    (a0, a1, a2))                                                                                  \
  X(void, mosquitto_disconnect_v5_callback_set,                                                    \
    (struct mosquitto * a0,                                                                        \
     void (*a1)(struct mosquitto*, void*, int, const mosquitto_property* props)),                  \
    (a0, a1))                                                                                      \
  X(int, mosquitto_int_option, (struct mosquitto * a0, enum mosq_opt_t a1, int a2), (a0, a1, a2))  \
  X(int, mosquitto_lib_init, (), ())                                                               \
  X(void, mosquitto_log_callback_set,                                                              \
    (struct mosquitto * a0, void (*a1)(struct mosquitto*, void*, int, const char*)), (a0, a1))     \
  X(int, mosquitto_loop, (struct mosquitto * a0, int a1, int a2), (a0, a1, a2))                    \
  X(void, mosquitto_message_v5_callback_set,                                                       \
    (struct mosquitto * a0, void (*a1)(struct mosquitto*, void*, const struct mosquitto_message*,  \
                                       const mosquitto_property* props)),                          \
    (a0, a1))                                                                                      \
  X(struct mosquitto*, mosquitto_new, (const char* a0, bool a1, void* a2), (a0, a1, a2))           \
  X(int, mosquitto_property_add_binary,                                                            \
    (mosquitto_property * *a0, int a1, const void* a2, uint16_t a3), (a0, a1, a2, a3))             \
  X(int, mosquitto_property_add_int32, (mosquitto_property * *a0, int a1, uint32_t a2),            \
    (a0, a1, a2))                                                                                  \
  X(int, mosquitto_property_add_string, (mosquitto_property * *a0, int a1, const char* a2),        \
    (a0, a1, a2))                                                                                  \
  X(int, mosquitto_property_add_string_pair,                                                       \
    (mosquitto_property * *a0, int a1, const char* a2, const char* a3), (a0, a1, a2, a3))          \
  X(void, mosquitto_property_free_all, (mosquitto_property * *a0), (a0))                           \
  X(const mosquitto_property*, mosquitto_property_read_binary,                                     \
    (const mosquitto_property* a0, int a1, void** a2, uint16_t* a3, bool a4),                      \
    (a0, a1, a2, a3, a4))                                                                          \
  X(const mosquitto_property*, mosquitto_property_read_int32,                                      \
    (const mosquitto_property* a0, int a1, uint32_t* a2, bool a3), (a0, a1, a2, a3))               \
  X(const mosquitto_property*, mosquitto_property_read_string,                                     \
    (const mosquitto_property* a0, int a1, char** a2, bool a3), (a0, a1, a2, a3))                  \
  X(const mosquitto_property*, mosquitto_property_read_string_pair,                                \
    (const mosquitto_property* a0, int a1, char** a2, char** a3, bool a4), (a0, a1, a2, a3, a4))   \
  X(int, mosquitto_publish_v5,                                                                     \
    (struct mosquitto * a0, int* a1, const char* a2, int a3, const void* a4, int a5, bool a6,      \
     const mosquitto_property* a7),                                                                \
    (a0, a1, a2, a3, a4, a5, a6, a7))                                                              \
  X(void, mosquitto_publish_v5_callback_set,                                                       \
    (struct mosquitto * a0,                                                                        \
     void (*a1)(struct mosquitto*, void*, int, int, const mosquitto_property* props)),             \
    (a0, a1))                                                                                      \
  X(const char*, mosquitto_reason_string, (int a0), (a0))                                          \
  X(void*, mosquitto_ssl_get, (struct mosquitto * a0), (a0))                                       \
  X(const char*, mosquitto_strerror, (int a0), (a0))                                               \
  X(int, mosquitto_subscribe_v5,                                                                   \
    (struct mosquitto * a0, int* a1, const char* a2, int a3, int a4,                               \
     const mosquitto_property* a5),                                                                \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(void, mosquitto_subscribe_v5_callback_set,                                                     \
    (struct mosquitto * a0,                                                                        \
     void (*a1)(struct mosquitto*, void*, int, int, const int*, const mosquitto_property* props)), \
    (a0, a1))                                                                                      \
  X(int, mosquitto_threaded_set, (struct mosquitto * a0, bool a1), (a0, a1))                       \
  X(int, mosquitto_tls_set,                                                                        \
    (struct mosquitto * a0, const char* a1, const char* a2, const char* a3, const char* a4,        \
     int (*a5)(char* buf, int size, int rwflag, void* userdata)),                                  \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(int, mosquitto_username_pw_set, (struct mosquitto * a0, const char* a1, const char* a2),       \
    (a0, a1, a2))                                                                                  \
  X(int, mosquitto_will_set_v5,                                                                    \
    (struct mosquitto * a0, const char* a1, int a2, const void* a3, int a4, bool a5,               \
     mosquitto_property* a6),                                                                      \
    (a0, a1, a2, a3, a4, a5, a6))

// Kept apart from the libmosquitto list because the int here is no error code:
// SSL_is_init_finished answers nonzero once the handshake is complete. Sent through
// MosquittoMissing, a missing library would answer MOSQ_ERR_NOT_SUPPORTED, which is nonzero and
// would read as a finished handshake.
#define HUB_OPENSSL_SSL_FUNCTIONS(X) X(int, SSL_is_init_finished, (const SSL* a0), (a0))
// This symbol is exported by libcrypto, not libssl, hence a list of its own. The function takes
// nothing, yet both pairs of parentheses must stay, since X expects four arguments.
#define HUB_OPENSSL_CRYPTO_FUNCTIONS(X) X(const char*, X509_get_default_cert_dir, (), ())

// Joins an entry of the list to its library and its failure answer: X(int, mosquitto_lib_init, (),
// ()) becomes HUB_LAZY_FORWARD_OR(Mosquitto, MosquittoMissing, int, mosquitto_lib_init, (), ()).
// The parameters and arguments travel in their own parentheses because their commas would
// otherwise split them into more macro arguments. The compiler checks the types of an entry
// against the header but not the order of its arguments where types agree: exchanging a2 and a3 in
// mosquitto_property_add_string_pair would compile and swap each property's name and value.
#define HUB_MOSQUITTO(ret, name, params, args) \
  HUB_LAZY_FORWARD_OR(Mosquitto, MosquittoMissing, ret, name, params, args)
// No failure function is named here, unlike for libmosquitto, so the general answer for a missing
// library applies.
#define HUB_SSL(ret, name, params, args) HUB_LAZY_FORWARD(Ssl, ret, name, params, args)
// The tag has to be the library that exports the symbol: an entry moved to the wrong list still
// compiles, and the mistake shows only when the symbol is looked up at run time.
#define HUB_CRYPTO(ret, name, params, args) HUB_LAZY_FORWARD(Crypto, ret, name, params, args)
// The lists are expanded outside the unnamed namespace on purpose. Here each definition matches
// the header's declaration and takes its C linkage, so the calls in the broker module link to it;
// inside the namespace it would be a different function and those calls would stay unresolved.
// HUB_MOSQUITTO is passed by name alone, without parentheses, so it is expanded only when the list
// applies it to each entry.
HUB_MOSQUITTO_FUNCTIONS(HUB_MOSQUITTO)
HUB_OPENSSL_SSL_FUNCTIONS(HUB_SSL)
HUB_OPENSSL_CRYPTO_FUNCTIONS(HUB_CRYPTO)
