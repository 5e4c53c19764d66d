/*
 * Checks CPXCrypto's AES-SIV path: a key is derived from a passphrase, and CryptoCreate turns it
 * into a handle owned by that CPXCrypto object. The size, encrypt, decrypt and destroy calls take
 * that handle. Encryption is deterministic and authenticated, so equal input gives equal output,
 * and another key or a changed byte makes decryption fail. Handles from another object, stray
 * pointers and null are refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/PXCrypto.h"

namespace {

TEST(CPXCrypto, EncryptsDeterministicallyAndAuthenticates) {
    CPXCrypto crypto;
    BYTE key[16] = {}, other[16] = {};
    // The same 16-byte key buffer receives the derived key; two different passphrases must give
    // different keys.
    ASSERT_TRUE(crypto.CryptoDeriveKey(u"Tivro", PX_KEYTYPE_PASSPHRASE, key, nullptr, 0));
    ASSERT_TRUE(crypto.CryptoDeriveKey(u"Arbol", PX_KEYTYPE_PASSPHRASE, other, nullptr, 0));
    EXPECT_NE(std::memcmp(key, other, 16), 0);
    void* h = crypto.CryptoCreate(PX_ENCRYPTION_AES_SIV, key, 128);
    void* g = crypto.CryptoCreate(PX_ENCRYPTION_AES_SIV, other, 128);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(g, nullptr);
    // Lengths 0 to 5 cover every remainder modulo 4, and 100 covers a longer input.
    for (DWORD n : {0u, 1u, 2u, 3u, 4u, 5u, 100u}) {
        std::vector<BYTE> clear(n);
        for (DWORD i = 0; i < n; ++i) clear[i] = static_cast<BYTE>(i * 7 + 1);
        // The output size is a multiple of 4 and at least 16 bytes over the input: for n = 5 that
        // is at least 21, so 24 or more.
        const DWORD size = crypto.GetDestinationBufferSize(h, n);
        EXPECT_EQ(size % 4, 0u);
        EXPECT_GT(size, n + 15);
        std::vector<BYTE> a(size), b(size);
        ASSERT_TRUE(crypto.CryptoEncryptData(h, clear.data(), a.data(), n));
        ASSERT_TRUE(crypto.CryptoEncryptData(h, clear.data(), b.data(), n));
        EXPECT_EQ(a, b);
        std::vector<BYTE> out(size);
        // Starting at 99 shows that a decrypt writes the clear length on success and 0 on failure.
        DWORD got = 99;
        ASSERT_TRUE(crypto.CryptoDecryptData(h, a.data(), size, out.data(), &got));
        EXPECT_EQ(got, n);
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + n), clear);
        EXPECT_FALSE(crypto.CryptoDecryptData(g, a.data(), size, out.data(), &got))
            << "another key";
        EXPECT_EQ(got, 0u);
        std::vector<BYTE> altered = a;
        altered.back() ^= 1;
        // A null destination decrypts in place; the failed check must leave the buffer untouched.
        EXPECT_FALSE(crypto.CryptoDecryptData(h, altered.data(), size, nullptr, &got));
        EXPECT_EQ(altered.back(), a.back() ^ 1) << "a failed decrypt leaves the data as it was";
        // After an in-place decrypt the clear text sits at the start of the buffer.
        ASSERT_TRUE(crypto.CryptoDecryptData(h, a.data(), size, nullptr, &got));  // in place
        EXPECT_EQ(std::vector<BYTE>(a.begin(), a.begin() + n), clear);
    }
    crypto.CryptoDestroy(g);
    crypto.CryptoDestroy(h);
}

TEST(CPXCrypto, RefusesWrongArgumentsAndForeignHandles) {
    CPXCrypto crypto, another;
    BYTE key[16] = {};
    EXPECT_FALSE(crypto.CryptoDeriveKey(nullptr, PX_KEYTYPE_PASSPHRASE, key, nullptr, 0));
    EXPECT_FALSE(crypto.CryptoDeriveKey(u"x", static_cast<PX_KEYTYPE>(1), key, nullptr, 0));
    EXPECT_FALSE(crypto.CryptoDeriveKey(u"x", PX_KEYTYPE_PASSPHRASE, nullptr, nullptr, 0));
    EXPECT_EQ(crypto.CryptoCreate(static_cast<_PX_ENCRYPTION>(1), key, 128), nullptr);
    // Of the key sizes shown, only 128 is accepted.
    EXPECT_EQ(crypto.CryptoCreate(PX_ENCRYPTION_AES_SIV, key, 256), nullptr);
    EXPECT_EQ(crypto.CryptoCreate(PX_ENCRYPTION_AES_SIV, nullptr, 128), nullptr);
    void* h = another.CryptoCreate(PX_ENCRYPTION_AES_SIV, key, 128);
    ASSERT_NE(h, nullptr);
    int local = 0;
    // Each CPXCrypto accepts only handles it created itself, so every call here returns 0 or FALSE
    // and touches nothing.
    for (void* foreign : {h, static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
        EXPECT_EQ(crypto.GetDestinationBufferSize(foreign, 4), 0u);
        BYTE buf[64] = {};
        EXPECT_FALSE(crypto.CryptoEncryptData(foreign, buf, buf + 32, 4));
        EXPECT_FALSE(crypto.CryptoDecryptData(foreign, buf, 32, nullptr));
        crypto.CryptoDestroy(foreign);  // ignored
    }
    BYTE data[20] = {};
    EXPECT_FALSE(another.CryptoDecryptData(h, data, 18, nullptr));  // not a multiple of 4
    EXPECT_FALSE(another.CryptoDecryptData(h, data, 16, nullptr));  // the tag alone
    // `another` destroys h itself.
}

}  // namespace
