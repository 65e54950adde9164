#pragma once

// Shared by the OpenSSL oracles of the tests: owning pointers for OpenSSL
// objects, and checks that turn a failed OpenSSL call into an exception.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace velqor::test::openssl {

struct Free {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    void operator()(EC_KEY* k) const { EC_KEY_free(k); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using PointPtr = std::unique_ptr<EC_POINT, Free>;
using BignumPtr = std::unique_ptr<BIGNUM, Free>;
using CtxPtr = std::unique_ptr<BN_CTX, Free>;
using KeyPtr = std::unique_ptr<EC_KEY, Free>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Free>;

[[noreturn]] inline void fail(const char* what) {
    char reason[256] = "no error queued";
    if (unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    ERR_clear_error();
    throw std::runtime_error(std::string("OpenSSL ") + what + " failed: " + reason);
}

inline void check(int ok, const char* what) {
    if (ok != 1) fail(what);
}

template <typename T>
T* check(T* p, const char* what) {
    if (p == nullptr) fail(what);
    return p;
}

}  // namespace velqor::test::openssl
