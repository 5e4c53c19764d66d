// CPXCrypto: deterministic, authenticated encryption of short secrets, over
// OpenSSL.
//
// Key type 4 derives a 16-byte key from a pass phrase (PBKDF2-HMAC-SHA256,
// fixed salt). Algorithm 3 is AES-128-SIV on that key widened to 32 bytes
// with HKDF-SHA256: the same clear text under the same key always gives the
// same data, and data that was altered, cut or made under another key does
// not decrypt. The clear text is padded to a multiple of 4 bytes, so the
// encrypted size (16-byte synthetic IV + padded clear text) is one too.
//
// Every operation reports failure through its result; none throws.
#pragma once

#include <set>

#include "PXWinTypes.h"

enum PX_KEYTYPE { PX_KEYTYPE_PASSPHRASE = 4 };
enum _PX_ENCRYPTION { PX_ENCRYPTION_AES_SIV = 3 };

class CPXCrypto {
public:
    static constexpr DWORD kKeyBytes = 16;
    static constexpr DWORD kOverhead = 16;  // the synthetic IV in front of the data

    CPXCrypto() = default;
    ~CPXCrypto();  // destroys the handles still open, wiping their keys
    CPXCrypto(const CPXCrypto&) = delete;
    CPXCrypto& operator=(const CPXCrypto&) = delete;

    // Writes the 16-byte key of `passphrase` into `key`. `type` must be
    // PX_KEYTYPE_PASSPHRASE; `extra` and `extraLength` are not used. FALSE
    // for a null argument, another type, or when OpenSSL fails.
    BOOL CryptoDeriveKey(LPCWSTR passphrase, PX_KEYTYPE type, BYTE* key, BYTE* extra,
                         DWORD extraLength);

    // A handle for `algorithm` with a key of `keyBits` bits (128) read from
    // `key`; null when the arguments are not those or memory runs out.
    void* CryptoCreate(_PX_ENCRYPTION algorithm, BYTE* key, int keyBits);

    // The size of the data that `clearSize` bytes encrypt to; 0 for a handle
    // that is not open here or a size too large.
    DWORD GetDestinationBufferSize(void* handle, DWORD clearSize);

    // Encrypts `clearSize` bytes of `clear` into `out`, which holds
    // GetDestinationBufferSize(handle, clearSize) bytes. FALSE on failure
    // (`out` then holds nothing of the clear text).
    BOOL CryptoEncryptData(void* handle, BYTE* clear, BYTE* out, DWORD clearSize);

    // Decrypts `size` bytes of `data` into `out` (room for `size` bytes), or
    // in place when `out` is null; `*clearSize` receives the clear text's
    // size. FALSE when the data does not authenticate under the handle's key
    // (altered, cut, another key), is too short or badly padded; nothing of
    // it is then left in `out`.
    BOOL CryptoDecryptData(void* handle, BYTE* data, DWORD size, BYTE* out,
                           DWORD* clearSize = nullptr);

    // Frees a handle of this object, wiping its key. A handle not open here
    // is ignored.
    void CryptoDestroy(void* handle);

private:
    std::set<void*> handles_;
};
