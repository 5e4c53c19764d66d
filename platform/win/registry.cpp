/*
 * Serves a read-only HKEY_LOCAL_MACHINE from an in-memory tree of Key nodes. Root builds that tree
 * by parsing the machine map's .reg file, and rebuilds it when the map changes. RegLoadKeyW copies
 * a hive file through hivex into a new child of the root. Open handles are OpenKey objects in the
 * shared handle table; each holds its key and, inside a mounted hive, that hive's use token, so
 * that RegUnLoadKeyW can refuse while any handle is open. Every lookup folds names, and
 * registryMutex guards the tree and its bookkeeping.
 */
#include "registry.h"

#include <fcntl.h>
#include <hivex.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "handles.h"
#include "machine.h"
#include "match.h"
#include "paths.h"
#include "security.h"
#include "text.h"

namespace win {

namespace {

// Bounds on outside input: a .reg file, and what is copied from a hive.
constexpr std::uintmax_t kMaxRegFileBytes = 16u << 20;
// Checked against the host file size in RegLoadKeyW before hivex opens the file; a larger hive
// gives ERROR_BADDB.
constexpr std::uintmax_t kMaxHiveBytes = 512u << 20;
// Bounds both the components of one .reg key path and the recursion depth of HiveCopy::Node.
constexpr int kMaxDepth = 512;
// HiveCopy adds one for each value and one for each child key, summed over the whole hive.
constexpr std::size_t kMaxItems = 4u << 20;          // keys plus values of one hive
// Applies to hex data in a .reg file (HexBytes) and to each value copied from a hive; quoted text
// is bounded only by the file size.
constexpr std::size_t kMaxValueBytes = 1u << 20;     // one value
constexpr std::size_t kMaxHiveDataBytes = 256u << 20;  // all values of one hive
// A .reg file names every key by its whole path: both the keys it makes and
// the path components it walks are bounded, so that 16 MiB of deep key
// lines is refused at once instead of building millions of keys.
constexpr std::size_t kMaxRegKeys = 1u << 17;
// Counts every component of every key line, including keys already made, whereas kMaxRegKeys
// counts only keys newly created.
constexpr std::size_t kMaxRegPathSteps = 1u << 20;

// Raw value bytes as stored; a REG_SZ from a .reg file holds UTF-16 code units and a terminating
// zero.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Children and values are kept by their folded names, so that a file or
// hive with very many of them under one key still loads in n log n.
struct Key {
    // The spelling first seen for this key; the maps below are keyed by the folded form instead.
    std::u16string name;
    // Shared so that an OpenKey keeps its subtree alive even after the tree it came from has been
    // dropped by a reload.
    std::map<std::u16string, std::shared_ptr<Key>> children;
    std::map<std::u16string, Value> values;
    // The use token: its use_count is this reference plus one for each OpenKey into the hive,
    // which RegUnLoadKeyW reads.
    std::shared_ptr<int> hiveUse;  // set on the root key of a mounted hive
};

// The lookup form of a name, with each code unit passed through FoldAscii; two names that fold
// alike share one map slot.
std::u16string Folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = FoldAscii(c);
    return out;
}

std::shared_ptr<Key> Child(const Key& key, std::u16string_view name) {
    // The name is folded before the lookup; nullptr means there is no child of that name.
    const auto it = key.children.find(Folded(name));
    return it == key.children.end() ? nullptr : it->second;
}

// The child of that name; a new one when there is none yet. The first of
// two children with one name is the one kept.
std::shared_ptr<Key> ChildOrNew(Key& key, std::u16string_view name) {
    // operator[] inserts an empty slot when the name is new, so an empty pointer marks a key still
    // to be made.
    auto& slot = key.children[Folded(name)];
    if (!slot) {
        slot = std::make_shared<Key>();
        slot->name = name;
    }
    return slot;
}

// The last of two values with one name is the one kept.
void SetValue(Key& key, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    // Assignment replaces any earlier value under the same folded name.
    key.values[Folded(name)] = Value{type, std::move(data)};
}

// ------------------------------------------------------------- .reg files

class RegFileParser {
public:
    // The parser fills the tree at `root`; current_ stays null until the first key line.
    RegFileParser(std::string file, Key& root) : file_(std::move(file)), root_(root) {}

    // Reads the whole file within 16 MiB, decodes it to UTF-16, then handles it line by line;
    // every error throws MachineError through Fail.
    void Parse() {
        std::ifstream in(file_, std::ios::binary);
        if (!in) Fail("cannot be read");
        std::error_code ec;
        const auto size = std::filesystem::file_size(file_, ec);
        if (ec) Fail("cannot be read: " + ec.message());
        if (size > kMaxRegFileBytes) Fail("is larger than 16 MiB");
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Trims to the bytes actually read, in case the file shrank after its size was taken.
        bytes.resize(static_cast<std::size_t>(in.gcount()));

        std::u16string text;
        // A UTF-16LE byte order mark: bytes are paired low byte first, so 41 00 gives u'A'; an odd
        // trailing byte is dropped.
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
                text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     (static_cast<unsigned char>(bytes[i + 1]) << 8)));
            }
        } else {
            // Anything else is taken as UTF-8, with a leading UTF-8 byte order mark removed.
            if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
            text = Utf8ToUtf16(bytes);
        }

        bool header = false;
        std::u16string pending;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find(u'\n', pos);
            if (end == std::u16string::npos) end = text.size();
            std::u16string line = Trim(std::u16string_view(text).substr(pos, end - pos));
            // Moves past the newline; a final line with no newline ends at the text's end, which
            // stops the loop.
            pos = end + 1;
            ++line_;
            // A hex value continues over the lines that end with "\"; they
            // are gathered in linear time, however many there are.
            const bool continued = !pending.empty();
            // The swap puts the joined text into `line` without copying it, and leaves `pending`
            // empty for the next continuation.
            if (continued) {
                pending += line;
                line.swap(pending);
                pending.clear();
            }
            // Only hex data, or a line already being continued, may continue; `"a"="x\"` therefore
            // stays a single line. Example: `"v"=hex:01,\` followed by `02` becomes
            // `"v"=hex:01,02`.
            if (!line.empty() && line.back() == u'\\' &&
                (continued || line.find(u"=hex") != std::u16string::npos)) {
                line.pop_back();
                pending = std::move(line);
                continue;
            }
            // Blank lines and ";" comments are skipped before the header as well as after it.
            if (line.empty() || line[0] == u';') continue;
            if (!header) {
                if (line != u"Windows Registry Editor Version 5.00" && line != u"REGEDIT4") {
                    Fail("does not start with \"Windows Registry Editor Version 5.00\"");
                }
                header = true;
                continue;
            }
            if (line[0] == u'[') {
                Section(line);
            } else {
                ValueLine(line);
            }
        }
        // A last line that still ends in a continuation has nothing left to join.
        if (!pending.empty()) Fail("value continues past the end of the file");
        // Reached when the file holds only blanks and comments.
        if (!header) Fail("is empty");
    }

private:
    // The message names the file, and the line once reading has begun (line_ is 0 before the first
    // line).
    [[noreturn]] void Fail(const std::string& why) const {
        std::string where = file_;
        if (line_ > 0) where += ":" + std::to_string(line_);
        throw MachineError("registry file " + where + ": " + why);
    }

    static std::u16string Trim(std::u16string_view s) {
        // U+FEFF is blank as well, so a byte order mark left at either end of a line is removed.
        auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == 0xFEFF; };
        while (!s.empty() && blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && blank(s.back())) s.remove_suffix(1);
        return std::u16string(s);
    }

    // Points current_ at the key named by a "[...]" line, creating every missing key on its path.
    void Section(const std::u16string& line) {
        if (line.back() != u']') Fail("unterminated key name");
        // The brackets are stripped; "[]" leaves an empty path that matches neither root name and
        // fails below.
        std::u16string path = line.substr(1, line.size() - 2);
        if (!path.empty() && path[0] == u'-') Fail("key deletion is not supported");
        std::u16string_view rest(path);
        // Either root spelling matches without regard to case, but only when followed by the end
        // of the path or "\", so "HKLMX" fails.
        for (std::u16string_view rootName : {u"HKEY_LOCAL_MACHINE", u"HKLM"}) {
            if (rest.size() >= rootName.size() && EqualNoCase(rest.substr(0, rootName.size()), rootName) &&
                (rest.size() == rootName.size() || rest[rootName.size()] == u'\\')) {
                // The min covers a path that is just the root name, as in "[HKLM]": nothing
                // follows to skip, and current_ is the root.
                rest.remove_prefix(std::min(rest.size(), rootName.size() + 1));
                current_ = &root_;
                int depth = 0;
                while (!rest.empty()) {
                    const auto slash = rest.find(u'\\');
                    const auto part = rest.substr(0, slash);
                    // Doubled backslashes fail here; a single trailing one just ends the walk.
                    if (part.empty()) Fail("empty key name");
                    if (++depth > kMaxDepth) Fail("key path too deep");
                    if (++steps_ > kMaxRegPathSteps) Fail("more than 1048576 key names in its key lines");
                    Key& parent = *current_;
                    // Comparing the size before and after tells whether ChildOrNew made a new key,
                    // the only case that counts toward kMaxRegKeys.
                    const std::size_t before = parent.children.size();
                    current_ = ChildOrNew(parent, part).get();
                    if (parent.children.size() != before && ++keys_ > kMaxRegKeys) {
                        Fail("more than 131072 keys");
                    }
                    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
                }
                return;
            }
        }
        Fail("only keys of HKEY_LOCAL_MACHINE are supported");
    }

    // A quoted text with \\ and \" escapes starting at `pos`; `pos` moves past it.
    std::u16string Quoted(const std::u16string& line, std::size_t& pos) {
        if (pos >= line.size() || line[pos] != u'"') Fail("expected a quoted text");
        std::u16string out;
        for (++pos; pos < line.size(); ++pos) {
            const char16_t c = line[pos];
            if (c == u'"') {
                ++pos;
                return out;
            }
            if (c == u'\\' && pos + 1 < line.size()) {
                const char16_t e = line[++pos];
                out.push_back(e == u'n' ? u'\n' : e == u'r' ? u'\r' : e == u'0' ? char16_t(0) : e);
                continue;
            }
            out.push_back(c);
        }
        Fail("unterminated quoted text");
    }

    // Comma-separated two-digit hex bytes, with blanks allowed around them: "01, ff" gives {0x01,
    // 0xFF}, and an empty text gives no bytes. A trailing comma is accepted.
    std::vector<BYTE> HexBytes(std::u16string_view s) {
        std::vector<BYTE> out;
        std::size_t i = 0;
        auto digit = [](char16_t c) -> int {
            if (c >= u'0' && c <= u'9') return c - u'0';
            if (c >= u'a' && c <= u'f') return c - u'a' + 10;
            if (c >= u'A' && c <= u'F') return c - u'A' + 10;
            return -1;
        };
        while (i < s.size()) {
            while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r')) ++i;
            if (i >= s.size()) break;
            const int hi = digit(s[i]);
            // A lone digit at the end gets -1 here and fails as a bad byte.
            const int lo = i + 1 < s.size() ? digit(s[i + 1]) : -1;
            if (hi < 0 || lo < 0) Fail("bad hex byte");
            out.push_back(static_cast<BYTE>(hi * 16 + lo));
            if (out.size() > kMaxValueBytes) Fail("value larger than 1 MiB");
            i += 2;
            while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r')) ++i;
            if (i < s.size()) {
                if (s[i] != u',') Fail("expected \",\" between hex bytes");
                ++i;
            }
        }
        return out;
    }

    // Parses `name=data` for current_: a quoted text, dword:, hex: or hex(type):.
    void ValueLine(const std::u16string& line) {
        if (!current_) Fail("value outside a key");
        std::size_t pos = 0;
        std::u16string name;
        // "@" names the default value, stored under the empty name.
        if (line[0] == u'@') {
            pos = 1;
        } else {
            name = Quoted(line, pos);
        }
        while (pos < line.size() && line[pos] == u' ') ++pos;
        if (pos >= line.size() || line[pos] != u'=') Fail("expected \"=\" after the value name");
        ++pos;
        while (pos < line.size() && line[pos] == u' ') ++pos;
        const std::u16string_view data = std::u16string_view(line).substr(pos);
        if (!data.empty() && data[0] == u'"') {
            std::u16string text = Quoted(line, pos);
            // Only blanks may follow the closing quote.
            if (Trim(std::u16string_view(line).substr(pos)).size() != 0) Fail("text after the value");
            // (size + 1) * 2 takes in the terminating zero that c_str supplies: "ab" gives 6
            // bytes.
            std::vector<BYTE> bytes((text.size() + 1) * 2);
            std::memcpy(bytes.data(), text.c_str(), bytes.size());
            SetValue(*current_, std::move(name), REG_SZ, std::move(bytes));
        } else if (data.rfind(u"dword:", 0) == 0) {
            const auto hex = data.substr(6);
            if (hex.empty() || hex.size() > 8) Fail("bad dword");
            DWORD v = 0;
            for (char16_t c : hex) {
                int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                        : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
                if (d < 0) Fail("bad dword");
                v = (v << 4) | static_cast<DWORD>(d);
            }
            std::vector<BYTE> bytes(4);
            std::memcpy(bytes.data(), &v, 4);
            SetValue(*current_, std::move(name), REG_DWORD, std::move(bytes));
        } else if (data.rfind(u"hex:", 0) == 0) {
            SetValue(*current_, std::move(name), REG_BINARY, HexBytes(data.substr(4)));
        } else if (data.rfind(u"hex(", 0) == 0) {
            const auto close = data.find(u"):");
            // "hex(" is four characters, so close - 4 is the number of type digits, and 5 to 12
            // allows 1 to 8 of them; hex(7): gives type 7.
            if (close == std::u16string_view::npos || close < 5 || close > 12) Fail("bad hex(type)");
            DWORD type = 0;
            for (char16_t c : data.substr(4, close - 4)) {
                int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                        : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
                if (d < 0) Fail("bad hex(type)");
                type = (type << 4) | static_cast<DWORD>(d);
            }
            SetValue(*current_, std::move(name), type, HexBytes(data.substr(close + 2)));
        } else {
            Fail("unsupported value data");
        }
    }

    std::string file_;
    Key& root_;
    // A value line before any key line fails for lack of it.
    Key* current_ = nullptr;
    std::size_t line_ = 0;
    std::size_t keys_ = 0;
    std::size_t steps_ = 0;
};

// ------------------------------------------------------------- hives

struct HiveCopy {
    hive_h* h = nullptr;
    std::size_t items = 0;
    std::size_t bytes = 0;
    // The nodes on the current recursion path: a node met again among its own descendants makes
    // the copy fail. Nodes are removed on the way back, so a node reached by two separate paths is
    // copied twice.
    std::set<hive_node_h> visiting;

    // Copies the values of `node` and then its children, recursing, into `out`; false at the first
    // failure. Each array and string hivex returns is freed here.
    bool Node(hive_node_h node, Key& out, int depth) {
        if (depth > kMaxDepth || !visiting.insert(node).second) return false;
        hive_value_h* values = hivex_node_values(h, node);
        if (!values) return false;
        bool ok = true;
        // The arrays hivex returns end with a zero handle.
        for (std::size_t i = 0; ok && values[i]; ++i) {
            if (++items > kMaxItems) ok = false;
            char* name = hivex_value_key(h, values[i]);
            // A damaged hive can carry any 32-bit type, which the library
            // stores into its enum: keep it as the number it is.
            static_assert(sizeof(hive_type) == sizeof(std::uint32_t));
            std::uint32_t type = 0;
            std::size_t len = 0;
            char* data = name ? hivex_value_value(h, values[i], reinterpret_cast<hive_type*>(&type), &len)
                              : nullptr;
            // Because of short-circuit evaluation, `bytes` grows only after `len` has passed the
            // per-value limit.
            if (!name || !data || len > kMaxValueBytes || (bytes += len) > kMaxHiveDataBytes) {
                ok = false;
            } else {
                // hivex gives names in UTF-8; a repeated value name keeps the last data, as
                // SetValue does.
                SetValue(out, Utf8ToUtf16(name), static_cast<DWORD>(type),
                         std::vector<BYTE>(data, data + len));
            }
            // Both are freed on failure too; free of nullptr does nothing.
            std::free(name);
            std::free(data);
        }
        std::free(values);
        if (!ok) return false;
        hive_node_h* children = hivex_node_children(h, node);
        if (!children) return false;
        for (std::size_t i = 0; ok && children[i]; ++i) {
            if (++items > kMaxItems) {
                ok = false;
                break;
            }
            char* name = hivex_node_name(h, children[i]);
            if (!name) {
                ok = false;
                break;
            }
            auto child = std::make_shared<Key>();
            child->name = Utf8ToUtf16(name);
            std::free(name);
            // A damaged hive may repeat a name: the first is kept, the
            // others are still read through (and so still checked).
            out.children.try_emplace(Folded(child->name), child);
            ok = Node(children[i], *child, depth + 1);
        }
        std::free(children);
        visiting.erase(node);
        return ok;
    }
};

// ------------------------------------------------------------- state

std::atomic<int> openKeys{0};

// A handle to a key; openKeys counts the live ones for OpenRegistryKeyCountForTesting.
class OpenKey : public HandleObject {
public:
    static constexpr HandleKind kKind = HandleKind::RegistryKey;
    OpenKey(std::shared_ptr<Key> k, std::shared_ptr<int> hive) : key(std::move(k)), hiveUse(std::move(hive)) {
        ++openKeys;
    }
    ~OpenKey() override { --openKeys; }
    HandleKind Kind() const override { return kKind; }
    const std::shared_ptr<Key> key;
    const std::shared_ptr<int> hiveUse;  // the mounted hive this key lies in, if any
};

// Guards hklm, loadedFrom and every Key reachable from them.
std::mutex registryMutex;
// The map the tree was parsed from, compared by address alone.
const MachineMap* loadedFrom = nullptr;
std::shared_ptr<Key> hklm;

// HKEY_LOCAL_MACHINE of the current machine map. Called locked.
Key& Root() {
    // The new tree is built before it replaces the old one, so a parse that throws leaves hklm and
    // loadedFrom as they were and the next call parses again. Hives mounted in the old tree are
    // gone after a rebuild.
    const MachineMap& map = Machine();
    if (!hklm || loadedFrom != &map) {
        auto root = std::make_shared<Key>();
        // A map with no registry file gives an empty HKLM.
        if (!map.registry.empty()) RegFileParser(map.registry, *root).Parse();
        hklm = std::move(root);
        loadedFrom = &map;
    }
    return *hklm;
}

// The key and hive of a handle (HKLM or an open key). False for anything else.
bool KeyOf(HKEY key, std::shared_ptr<Key>& out, std::shared_ptr<int>& hive) {
    // The HKLM pseudo-handle reaches the root itself, outside any hive.
    if (key == HKEY_LOCAL_MACHINE) {
        Root();
        out = hklm;
        hive.reset();
        return true;
    }
    // The lookup may set the last error; these functions report through their return value, so the
    // caller's last error is put back.
    const DWORD saved = ::GetLastError();
    auto open = LookupHandleAs<OpenKey>(reinterpret_cast<HANDLE>(key));
    ::SetLastError(saved);
    if (!open) return false;
    out = open->key;
    hive = open->hiveUse;
    return true;
}

// A hive name must be a single non-empty key name with no "\".
bool ValidHiveName(LPCWSTR subKey) {
    if (!subKey || !subKey[0]) return false;
    for (LPCWSTR p = subKey; *p; ++p) {
        if (*p == u'\\') return false;
    }
    return true;
}

}  // namespace

// Read access only. Empty components are skipped, so "A\\\\B" and a leading "\" both work.
// Example: opening "Hive1\Sub" under HKLM gives a handle that holds Hive1's token and so keeps
// that hive from being unloaded.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (access & ~static_cast<REGSAM>(KEY_READ | 0x0300)) return ERROR_ACCESS_DENIED;  // 0x0300: WOW64 views
    std::lock_guard lock(registryMutex);
    std::shared_ptr<Key> k;
    std::shared_ptr<int> hive;
    if (!KeyOf(key, k, hive)) return ERROR_INVALID_HANDLE;
    std::u16string_view rest = subKey ? std::u16string_view(subKey) : std::u16string_view();
    while (!rest.empty()) {
        const auto slash = rest.find(u'\\');
        const auto part = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        k = Child(*k, part);
        if (!k) return ERROR_FILE_NOT_FOUND;
        // The token of the last mounted hive on the path is the one the handle keeps.
        if (k->hiveUse) hive = k->hiveUse;
    }
    HANDLE h = InsertHandle(std::make_shared<OpenKey>(k, hive));
    // Returned when the handle table can take no more.
    if (h == INVALID_HANDLE_VALUE) return ERROR_TOO_MANY_OPEN_FILES;
    *result = reinterpret_cast<HKEY>(h);
    return ERROR_SUCCESS;
}

// A null name reaches the default value. With data null only the size is reported; with a buffer
// too small, say 4 bytes for a 6-byte REG_SZ, *dataSize becomes 6 and ERROR_MORE_DATA is returned.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, BYTE* data,
                         LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(registryMutex);
    std::shared_ptr<Key> k;
    std::shared_ptr<int> hive;
    if (!KeyOf(key, k, hive)) return ERROR_INVALID_HANDLE;
    const std::u16string_view want = name ? std::u16string_view(name) : std::u16string_view();
    const auto found = k->values.find(Folded(want));
    if (found == k->values.end()) return ERROR_FILE_NOT_FOUND;
    const Value& v = found->second;
    if (type) *type = v.type;
    const auto size = static_cast<DWORD>(v.data.size());
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(data, v.data.data(), size);
    }
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
}

// RemoveHandle is given the registry-key kind, so a handle of another kind fails; the caller's
// last error is kept.
LSTATUS RegCloseKey(HKEY key) {
    const DWORD saved = ::GetLastError();
    const BOOL ok = RemoveHandle(reinterpret_cast<HANDLE>(key), HandleKind::RegistryKey);
    ::SetLastError(saved);
    return ok ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Mounts a hive file as a new child of HKLM. Both privileges must be held, and the file must be an
// existing regular file no larger than kMaxHiveBytes.
LSTATUS RegLoadKeyW(HKEY key, LPCWSTR subKey, LPCWSTR file) {
    if (key != HKEY_LOCAL_MACHINE || !ValidHiveName(subKey) || !file) return ERROR_INVALID_PARAMETER;
    if (!IsPrivilegeEnabled(SE_RESTORE_NAME) || !IsPrivilegeEnabled(SE_BACKUP_NAME)) {
        return ERROR_PRIVILEGE_NOT_HELD;
    }
    // The resolution's last-error code becomes the return value, and the caller's own last error
    // is put back.
    const DWORD saved = ::GetLastError();
    ResolvedPath target;
    const bool found = ResolveExisting(file, target);
    const DWORD error = ::GetLastError();
    ::SetLastError(saved);
    if (!found) return static_cast<LSTATUS>(error);
    if (!S_ISREG(target.st.st_mode)) return ERROR_ACCESS_DENIED;
    if (static_cast<std::uintmax_t>(target.st.st_size) > kMaxHiveBytes) return ERROR_BADDB;

    std::lock_guard lock(registryMutex);
    Key& root = Root();
    // A name already taken by a key or by another hive is refused.
    if (Child(root, subKey)) return ERROR_ALREADY_EXISTS;
    // The hive library opens a path: give it the descriptor's own, so that
    // it reads the file that was checked and nothing swapped in since.
    HostPlace place;
    if (!place.Open(target)) return ERROR_ACCESS_DENIED;
    const int fd = place.OpenTarget(O_RDONLY);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    // hivex is given the /proc path of the descriptor opened through HostPlace.
    hive_h* h = hivex_open(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0);
    ::close(fd);
    if (!h) return ERROR_BADDB;
    auto mounted = std::make_shared<Key>();
    mounted->name = subKey;
    HiveCopy copy;
    copy.h = h;
    const hive_node_h top = hivex_root(h);
    const bool ok = top != 0 && copy.Node(top, *mounted, 0);
    hivex_close(h);
    if (!ok) return ERROR_BADDB;
    // The token is made only once the copy has succeeded, so a failing copy mounts nothing.
    mounted->hiveUse = std::make_shared<int>(0);
    root.children.emplace(Folded(subKey), std::move(mounted));
    return ERROR_SUCCESS;
}

// Only a key mounted by RegLoadKeyW can be unloaded, and only while no handle holds its token: a
// single open key into the hive makes use_count 2 and gives ERROR_ACCESS_DENIED.
LSTATUS RegUnLoadKeyW(HKEY key, LPCWSTR subKey) {
    if (key != HKEY_LOCAL_MACHINE || !ValidHiveName(subKey)) return ERROR_INVALID_PARAMETER;
    if (!IsPrivilegeEnabled(SE_RESTORE_NAME)) return ERROR_PRIVILEGE_NOT_HELD;
    std::lock_guard lock(registryMutex);
    Key& root = Root();
    const auto it = root.children.find(Folded(subKey));
    if (it == root.children.end()) return ERROR_FILE_NOT_FOUND;
    if (!it->second->hiveUse) return ERROR_INVALID_PARAMETER;
    if (it->second->hiveUse.use_count() > 1) return ERROR_ACCESS_DENIED;
    // Erasing drops the root's reference to the hive's tree.
    root.children.erase(it);
    return ERROR_SUCCESS;
}

int OpenRegistryKeyCountForTesting() { return openKeys.load(); }

// The next Root() parses the file again; mounted hives are lost, while open handles keep their own
// subtrees.
void ReloadRegistryForTesting() {
    std::lock_guard lock(registryMutex);
    hklm.reset();
}

}  // namespace win
