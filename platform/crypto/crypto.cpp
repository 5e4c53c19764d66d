/*
 * Implements CPXCrypto on OpenSSL. CryptoDeriveKey runs PBKDF2 over the pass phrase converted to
 * UTF-8. CryptoCreate widens that 16-byte key through HKDF into a heap Handle, which it records in
 * handles_. The size, encrypt and decrypt calls accept only pointers found in handles_ and use the
 * handle's key with a freshly fetched AES-128-SIV cipher. Data is the 16-byte SIV tag followed by
 * the encrypted, padded clear text. Temporary clear-text copies and freed keys are wiped with
 * OPENSSL_cleanse.
 */
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "crypto/PXCrypto.h"
#include "win/text.h"

namespace {

constexpr unsigned char kSalt[] = "Halvard profile password salt 1";
// The salt, the iteration count and the info string below all enter every derived key, so changing
// any of them stops earlier encrypted data from decrypting.
constexpr int kIterations = 10000;
constexpr char kWidenInfo[] = "Halvard AES-128-SIV key";
constexpr DWORD kSivKeyBytes = 32;
// The largest clear size accepted. With the 16-byte tag and up to 4 pad bytes, every size stays
// well inside the int that the EVP calls take.
constexpr DWORD kMaxClear = 1u << 30;

// What callers hold as an opaque handle: only the 32-byte SIV key, which is two AES-128 keys.
struct Handle {
    unsigned char key[kSivKeyBytes];
};

// The overloads let one Owned alias free each kind of OpenSSL object with its matching free
// function.
struct CipherDeleter {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* k) const { EVP_KDF_CTX_free(k); }
};
template <class T>
using Owned = std::unique_ptr<T, CipherDeleter>;

// The key widened for SIV, which takes two AES keys.
bool Widen(const unsigned char* key, unsigned char* out) {
    // HKDF is fetched from the default library context and given no salt, so the same 16-byte key
    // always widens to the same 32 bytes.
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return false;
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return false;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key),
                                          CPXCrypto::kKeyBytes),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kWidenInfo),
                                          sizeof kWidenInfo - 1),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(ctx.get(), out, kSivKeyBytes, params) == 1;
}

// Fetched on every call; a null result makes the encrypt or decrypt call fail rather than throw.
Owned<EVP_CIPHER> Siv() {
    return Owned<EVP_CIPHER>(EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr));
}

// For example, 5 clear bytes get 3 bytes of value 3, and 8 get 4 bytes of value 4, so decryption
// always finds at least one pad byte to read back.
DWORD PadOf(DWORD clearSize) { return 4 - clearSize % 4; }  // 1..4 bytes, each holding the count

}  // namespace

CPXCrypto::~CPXCrypto() {
    for (void* h : handles_) {
        OPENSSL_cleanse(h, sizeof(Handle));
        delete static_cast<Handle*>(h);
    }
}

// The UTF-8 conversion may throw; the catch turns that into FALSE.
BOOL CPXCrypto::CryptoDeriveKey(LPCWSTR passphrase, PX_KEYTYPE type, BYTE* key, BYTE*, DWORD) {
    if (!passphrase || !key || type != PX_KEYTYPE_PASSPHRASE) return FALSE;
    try {
        std::string utf8 = win::Utf16ToUtf8(passphrase);
        const int ok =
            PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), kSalt, sizeof kSalt - 1,
                              kIterations, EVP_sha256(), kKeyBytes, key);
        // Wiped whether PBKDF2 succeeded or not.
        OPENSSL_cleanse(utf8.data(), utf8.size());
        return ok == 1;
    } catch (...) {
        return FALSE;
    }
}

void* CPXCrypto::CryptoCreate(_PX_ENCRYPTION algorithm, BYTE* key, int keyBits) {
    if (algorithm != PX_ENCRYPTION_AES_SIV || !key || keyBits != 128) return nullptr;
    auto* h = new (std::nothrow) Handle;
    if (!h) return nullptr;
    try {
        // An HKDF failure is thrown so it shares the wipe-and-delete path with a throwing insert.
        if (!Widen(key, h->key)) throw std::bad_alloc();
        handles_.insert(h);
        return h;
    } catch (...) {
        OPENSSL_cleanse(h, sizeof *h);
        delete h;
        return nullptr;
    }
}

DWORD CPXCrypto::GetDestinationBufferSize(void* handle, DWORD clearSize) {
    // For example, 5 bytes give 16 + 5 + 3 = 24, and 0 bytes give 16 + 0 + 4 = 20.
    if (!handles_.count(handle) || clearSize > kMaxClear) return 0;
    return kOverhead + clearSize + PadOf(clearSize);
}

BOOL CPXCrypto::CryptoEncryptData(void* handle, BYTE* clear, BYTE* out, DWORD clearSize) {
    const DWORD total = GetDestinationBufferSize(handle, clearSize);
    // A zero total covers both an unknown handle and an oversized input; a null clear pointer is
    // allowed only for an empty clear text.
    if (!total || !out || (!clear && clearSize)) return FALSE;
    const DWORD padded = total - kOverhead;
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[padded]);
    if (!plain) return FALSE;
    if (clearSize) std::memcpy(plain.get(), clear, clearSize);
    std::memset(plain.get() + clearSize, static_cast<int>(PadOf(clearSize)), PadOf(clearSize));
    bool ok = false;
    auto cipher = Siv();
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // SIV takes no IV. The cipher text goes after the tag slot, and the tag is fetched last into
    // the first 16 bytes of `out`.
    if (cipher && ctx &&
        EVP_EncryptInit_ex2(ctx.get(), cipher.get(), static_cast<Handle*>(handle)->key, nullptr,
                            nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + kOverhead, &len, plain.get(),
                          static_cast<int>(padded)) == 1 &&
        static_cast<DWORD>(len) == padded &&
        EVP_EncryptFinal_ex(ctx.get(), out + kOverhead + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kOverhead, out) == 1) {
        ok = true;
    }
    OPENSSL_cleanse(plain.get(), padded);
    // On failure `out` is zeroed, so no partial cipher text or tag remains.
    if (!ok) std::memset(out, 0, total);
    return ok ? TRUE : FALSE;
}

BOOL CPXCrypto::CryptoDecryptData(void* handle, BYTE* data, DWORD size, BYTE* out,
                                  DWORD* clearSize) {
    if (clearSize) *clearSize = 0;
    // Rejects sizes encryption never makes. The minimum is 20 (tag plus one 4-byte pad block), and
    // every encrypted size is a multiple of 4.
    if (!handles_.count(handle) || !data || size < kOverhead + 4 || size % 4 != 0 ||
        size - kOverhead > kMaxClear + 4)
        return FALSE;
    // Decryption writes into the separate `plain` buffer, so even in place the caller's data
    // changes only after authentication and the padding check pass.
    BYTE* target = out ? out : data;
    const DWORD padded = size - kOverhead;
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[padded]);
    if (!plain) return FALSE;
    bool ok = false;
    auto cipher = Siv();
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    unsigned char tag[kOverhead];
    std::memcpy(tag, data, kOverhead);
    if (cipher && ctx &&
        EVP_DecryptInit_ex2(ctx.get(), cipher.get(), static_cast<Handle*>(handle)->key, nullptr,
                            nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kOverhead, tag) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain.get(), &len, data + kOverhead,
                          static_cast<int>(padded)) == 1 &&
        static_cast<DWORD>(len) == padded &&
        EVP_DecryptFinal_ex(ctx.get(), plain.get() + len, &len) == 1) {
        // For example, padded 8 ending in three bytes of 3 gives n = 5; a last byte of 0, or above
        // 4, fails.
        const DWORD pad = plain[padded - 1];
        ok = pad >= 1 && pad <= 4 && pad <= padded;
        for (DWORD i = 0; ok && i < pad; ++i) ok = plain[padded - 1 - i] == pad;
        if (ok) {
            const DWORD n = padded - pad;
            // The whole target is cleared first. In place, the old tag and cipher bytes past `n`
            // are then gone too.
            std::memset(target, 0, size);
            std::memcpy(target, plain.get(), n);
            if (clearSize) *clearSize = n;
        }
    }
    OPENSSL_cleanse(plain.get(), padded);
    return ok ? TRUE : FALSE;
}

// erase returns 0 for an unknown or already destroyed handle, which makes a second destroy a
// no-op.
void CPXCrypto::CryptoDestroy(void* handle) {
    if (!handles_.erase(handle)) return;
    OPENSSL_cleanse(handle, sizeof(Handle));
    delete static_cast<Handle*>(handle);
}
