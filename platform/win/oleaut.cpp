#include "oleaut.h"

#include <cstdlib>
#include <cstring>

#include "win.h"

namespace win {

namespace {
// The length in bytes lies in the 4 bytes before the text, as on Windows;
// the block starts 8 bytes before the text so the text stays 8-aligned.
constexpr std::size_t kHeader = 8;

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kHeader; }
}  // namespace

BSTR SysAllocStringLen(LPCWSTR text, UINT length) {
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(WCHAR);
    if (bytes > 0xFFFFFFF0u) return nullptr;  // the byte count must fit in 32 bits
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes + sizeof(WCHAR)));
    if (!block) return nullptr;
    const auto stored = static_cast<std::uint32_t>(bytes);
    std::memset(block, 0, kHeader);
    std::memcpy(block + kHeader - sizeof stored, &stored, sizeof stored);
    auto* out = reinterpret_cast<BSTR>(block + kHeader);
    if (text) {
        std::memcpy(out, text, bytes);
    } else {
        std::memset(out, 0, bytes);
    }
    out[length] = 0;
    return out;
}

BSTR SysAllocString(LPCWSTR text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(wcslen(text)));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, BlockOf(text) + kHeader - sizeof bytes, sizeof bytes);
    return bytes / sizeof(WCHAR);
}

void SysFreeString(BSTR text) {
    if (!text) return;
    const std::size_t bytes = static_cast<std::size_t>(SysStringLen(text)) * sizeof(WCHAR);
    volatile unsigned char* p = BlockOf(text);
    for (std::size_t i = 0; i < kHeader + bytes + sizeof(WCHAR); ++i) p[i] = 0;
    std::free(BlockOf(text));
}

}  // namespace win
