#include "velqor/platform/sha256.h"

#include <openssl/evp.h>

#include <new>

#include "velqor/bytes.h"
#include "velqor/result.h"
#include "velqor/secret.h"

namespace velqor::platform {

namespace {

// Fetched once: an implicit fetch on every initialisation would cost a provider
// lookup per digest. The default provider always has SHA-256, so a fetch fails
// for want of memory only; the built-in method, which takes no memory, serves
// then.
const EVP_MD* Sha256Md() {
    static const EVP_MD* md = []() -> const EVP_MD* {
        if (EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
            return fetched;
        }
        if (const EVP_MD* builtin = EVP_sha256()) {
            return builtin;
        }
        Fatal("SHA-256 is not available from the crypto library");
    }();
    return md;
}

// Fetched when the library is loaded, while memory is there: the crypto
// library's first fetch also sets up its own shared state, and when memory
// runs out during that it can leave the state broken, so that a later call
// ends the process with a signal instead of failing.
[[maybe_unused]] const EVP_MD* const kFetchedAtLoad = Sha256Md();

// With the method at hand, the crypto library's digest calls fail only when
// it cannot allocate: that is an allocation failure like any other.
void Check(int rc) {
    if (rc != 1) {
        throw std::bad_alloc();
    }
}

struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;

CtxPtr NewCtx() {
    CtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) {
        throw std::bad_alloc();
    }
    return ctx;
}

}  // namespace

struct Sha256::State {
    CtxPtr ctx = NewCtx();
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    Reset();
}

Sha256::~Sha256() = default;

void Sha256::Write(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    Check(EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()));
}

std::array<std::uint8_t, 32> Sha256::Sum() const {
    std::array<std::uint8_t, 32> out{};
    Sum(out);
    return out;
}

void Sha256::Sum(std::span<std::uint8_t> out) const {
    if (out.size() < 32) {
        Fatal("SHA-256: digest buffer shorter than 32 bytes");
    }
    // Finalise a copy so that the running computation can take more input.
    // The crypto library clears a context when it frees it.
    CtxPtr copy = NewCtx();
    Check(EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get()));
    unsigned int len = 0;
    Check(EVP_DigestFinal_ex(copy.get(), out.data(), &len));
    if (len != 32) {
        Fatal("SHA-256 computation failed");
    }
}

void Sha256::Finish(std::span<std::uint8_t> out) {
    if (out.size() < 32) {
        Fatal("SHA-256: digest buffer shorter than 32 bytes");
    }
    unsigned int len = 0;
    Check(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len));
    if (len != 32) {
        Fatal("SHA-256 computation failed");
    }
}

void Sha256::Reset() {
    Check(EVP_DigestInit_ex(state_->ctx.get(), Sha256Md(), nullptr));
}

std::array<std::uint8_t, 32> Sha256::Digest(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    Check(EVP_Digest(data.data(), data.size(), out.data(), &len, Sha256Md(), nullptr));
    if (len != out.size()) {
        Fatal("SHA-256 computation failed");
    }
    return out;
}

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) {
    Rekey(key);
}

void HmacSha256::Rekey(std::span<const std::uint8_t> key) {
    if (key.size() > kBlockSize) {
        Fatal("HMAC-SHA-256: key longer than a block");
    }
    constexpr std::uint8_t kInnerPad = 0x36;
    constexpr std::uint8_t kOuterPad = 0x5c;
    std::array<std::uint8_t, kBlockSize> inner_key{};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::uint8_t k = i < key.size() ? key[i] : 0;
        inner_key[i] = static_cast<std::uint8_t>(k ^ kInnerPad);
        outer_key_[i] = static_cast<std::uint8_t>(k ^ kOuterPad);
    }
    inner_.Reset();
    outer_.Reset();
    inner_.Write(inner_key);
    Wipe(inner_key.data(), inner_key.size());
}

HmacSha256::~HmacSha256() {
    Wipe(outer_key_.data(), outer_key_.size());
}

void HmacSha256::Write(std::span<const std::uint8_t> data) {
    inner_.Write(data);
}

void HmacSha256::Sum(std::span<std::uint8_t> out) {
    if (out.size() < 32) {
        Fatal("HMAC-SHA-256: buffer shorter than 32 bytes");
    }
    std::array<std::uint8_t, 32> inner_digest{};
    inner_.Finish(inner_digest);
    outer_.Write(outer_key_);
    outer_.Write(inner_digest);
    outer_.Finish(out);
    Wipe(inner_digest.data(), inner_digest.size());
}

HashTag::HashTag(std::string_view name) : digest(Sha256::Digest(AsBytes(name))) {}

std::array<std::uint8_t, 32> TaggedHash(
    const HashTag& tag, std::initializer_list<std::span<const std::uint8_t>> parts) {
    Sha256 h;
    h.Write(tag.digest);
    h.Write(tag.digest);
    for (const auto& p : parts) h.Write(p);
    // The computation ends here: finished in place, without Sum's copy.
    std::array<std::uint8_t, 32> out{};
    h.Finish(out);
    return out;
}

std::array<std::uint8_t, 32> TaggedHash(std::string_view tag, std::span<const std::uint8_t> data) {
    return TaggedHash(HashTag(tag), {data});
}

}  // namespace velqor::platform
