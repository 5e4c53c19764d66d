/*
 * Turns a profile password into a hex text kept in szPasswordProfilMgt, and turns that text back
 * into the password, with an AES-SIV key derived from the machine's pass phrase afresh for each
 * call. EncryptPassword writes its result into szPasswordProfilMgt, and DecryptPassword reads its
 * input from there, so a caller must set that member before decrypting. Clear text passes only
 * through buffers that are zeroed before they are freed. A thrown exception becomes FALSE, with
 * the output emptied.
 */
#include <vector>

#include "PXProfilManager.h"
#include "win/machine.h"

namespace {

// Zeroes memory in a way the optimiser keeps even right before a free.
void Wipe(void* p, std::size_t bytes) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (bytes--) *b++ = 0;
}

// The pass phrase of the machine map; false when the map cannot be read.
bool PassPhrase(CPXString& out) {
    try {
        out = std::u16string_view(win::Machine().passphrase);
        return true;
    } catch (...) {
        return false;
    }
}

// A buffer whose bytes are wiped before it is freed: it holds clear text.
struct SecretBytes {
    explicit SecretBytes(std::size_t n) : bytes(n) {}
    ~SecretBytes() {
        if (!bytes.empty()) Wipe(bytes.data(), bytes.size());
    }
    std::vector<BYTE> bytes;
};

// The key and handle of one call, destroyed with it.
class Cipher {
public:
    explicit Cipher(CPXCrypto& crypto) : crypto_(crypto) {
        CPXString phrase;
        BYTE key[CPXCrypto::kKeyBytes] = {};
        // When the pass phrase cannot be read or no key is derived, handle_ stays null and both
        // callers return FALSE; the key bytes are zeroed in either case.
        if (PassPhrase(phrase) &&
            crypto_.CryptoDeriveKey(phrase, PX_KEYTYPE_PASSPHRASE, key, nullptr, 0)) {
            handle_ = crypto_.CryptoCreate(PX_ENCRYPTION_AES_SIV, key, 128);
        }
        Wipe(key, sizeof key);
    }
    ~Cipher() {
        if (handle_) crypto_.CryptoDestroy(handle_);
    }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    void* handle() const { return handle_; }

private:
    CPXCrypto& crypto_;
    void* handle_ = nullptr;
};

int HexValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

BOOL CPXProfilManager::EncryptPassword(CPXString password) {
    try {
        szPasswordProfilMgt.Empty();
        Cipher cipher(cryptoProfilMgt);
        if (!cipher.handle()) return FALSE;
        // The clear text: the UTF-16 units, little-endian, and the terminating zero.
        const std::size_t units = static_cast<std::size_t>(password.GetLength()) + 1;
        if (units * 2 > 0x7FFFFFFF) return FALSE;
        SecretBytes clear(units * 2);
        for (std::size_t i = 0; i + 1 < units; ++i) {
            const WCHAR c = password.GetAt(static_cast<int>(i));
            clear.bytes[2 * i] = static_cast<BYTE>(c & 0xFF);
            clear.bytes[2 * i + 1] = static_cast<BYTE>(c >> 8);
        }
        const DWORD clearSize = static_cast<DWORD>(clear.bytes.size());
        const DWORD size = cryptoProfilMgt.GetDestinationBufferSize(cipher.handle(), clearSize);
        // The hex is written four bytes at a time, so a size that is not a multiple of 4 is
        // refused rather than read past the end of data.
        if (size == 0 || size % 4 != 0) return FALSE;
        std::vector<BYTE> data(size);
        if (!cryptoProfilMgt.CryptoEncryptData(cipher.handle(), clear.bytes.data(), data.data(),
                                               clearSize))
            return FALSE;
        CPXString group;
        // Each group of four bytes becomes eight uppercase hex digits, so the stored text is twice
        // size characters long.
        for (DWORD i = 0; i < size; i += 4) {
            group.Format(u"%02X%02X%02X%02X", data[i], data[i + 1], data[i + 2], data[i + 3]);
            szPasswordProfilMgt += group;
        }
        return TRUE;
    } catch (...) {
        szPasswordProfilMgt.Empty();
        return FALSE;
    }
}

BOOL CPXProfilManager::DecryptPassword(CPXString& password) {
    try {
        password.Empty();
        const int length = szPasswordProfilMgt.GetLength();
        // Two hex digits make one byte, so an empty text, a text of odd length or one longer than
        // PX_MAX_PASSWORD_HEX is refused before any buffer is made.
        if (length == 0 || length % 2 != 0 || length > PX_MAX_PASSWORD_HEX) return FALSE;
        SecretBytes data(static_cast<std::size_t>(length) / 2);
        for (int i = 0; i < length; i += 2) {
            const int high = HexValue(szPasswordProfilMgt.GetAt(i));
            const int low = HexValue(szPasswordProfilMgt.GetAt(i + 1));
            if (high < 0 || low < 0) return FALSE;
            data.bytes[static_cast<std::size_t>(i / 2)] = static_cast<BYTE>(high * 16 + low);
        }
        Cipher cipher(cryptoProfilMgt);
        if (!cipher.handle()) return FALSE;
        DWORD clearSize = 0;
        // No destination buffer is passed; the clear text is then read from data's own bytes, up
        // to the clearSize reported.
        if (!cryptoProfilMgt.CryptoDecryptData(cipher.handle(), data.bytes.data(),
                                               static_cast<DWORD>(data.bytes.size()), nullptr,
                                               &clearSize))
            return FALSE;
        // The clear text is UTF-16 units ending with a zero unit.
        if (clearSize < 2 || clearSize % 2 != 0 || data.bytes[clearSize - 1] != 0 ||
            data.bytes[clearSize - 2] != 0)
            return FALSE;
        std::u16string units;
        units.reserve(clearSize / 2);
        // The loop stops before the final zero unit, and earlier at any inner zero unit, so the
        // bytes 61 00 00 00 62 00 00 00 give "a".
        for (DWORD i = 0; i + 2 < clearSize; i += 2) {
            const WCHAR c = static_cast<WCHAR>(data.bytes[i] | (data.bytes[i + 1] << 8));
            if (c == 0) break;
            units += c;
        }
        password = std::u16string_view(units);
        // units held clear text, so its bytes are zeroed before it is freed.
        Wipe(units.data(), units.size() * sizeof(WCHAR));
        return TRUE;
    } catch (...) {
        password.Empty();
        return FALSE;
    }
}
