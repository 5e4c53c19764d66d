#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "win/filesecurity.h"
#include "win/heldfile.h"
#include "win/oleaut.h"
#include "win/process.h"
#include "win/text.h"
#include "win/volume.h"
#include "win/win.h"
#include "xml/PXXml.h"
#include "xml/text_form.h"

namespace {

std::atomic<bool> g_missing{false};

constexpr std::u16string_view kCdataOpen = u"<![CDATA[";
constexpr std::u16string_view kCdataClose = u"]]>";

// The document and the generation of its content: Load and Create start a
// new generation, and objects of an earlier one refuse every call, since
// the nodes they pointed to are gone.
struct DocState {
    pugi::xml_document doc;
    std::uint64_t generation = 0;
    std::u16string path;  // for Save(null)
};

std::string Utf8(LPCWSTR text) {
    return win::Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
}

// A text as XML 1.0 can hold it: every character that it cannot (controls
// other than tab, line feed and carriage return, U+FFFE, U+FFFF) becomes
// U+FFFD, as an unpaired surrogate does in the conversion to UTF-8. Written
// as a character reference such a character would still make the file one
// that strict readers refuse.
std::u16string XmlChars(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF)
            c = 0xFFFD;
    }
    return out;
}

BSTR ToBstr(std::string_view utf8) {
    const std::u16string text = win::Utf8ToUtf16(utf8);
    return win::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Element and attribute names as XML allows them (ASCII rules, anything
// beyond ASCII accepted): the file must stay well formed.
bool IsXmlName(std::u16string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        const bool start = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
                           c == u':' || c >= 0x80;
        const bool rest = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!start && !(i > 0 && rest)) return false;
    }
    return true;
}

bool IsText(const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// What an attribute or node object shares: the document it belongs to, the
// generation it was made in, and deletion on its last release.
template <class Interface>
class Tracked : public Interface {
public:
    ULONG Release() override {
        delete this;
        return 0;
    }

protected:
    explicit Tracked(std::shared_ptr<DocState> state)
        : state_(std::move(state)), generation_(state_->generation) {}
    bool Live() const { return generation_ == state_->generation; }

    std::shared_ptr<DocState> state_;

private:
    std::uint64_t generation_;
};

class Attribute final : public Tracked<IPXXmlAttribute> {
public:
    Attribute(std::shared_ptr<DocState> state, pugi::xml_attribute attribute)
        : Tracked(std::move(state)), attribute_(attribute) {}

    BSTR GetValue() override {
        try {
            if (!Live()) return nullptr;
            return ToBstr(attribute_.value());
        } catch (...) {
            return nullptr;
        }
    }

    HRESULT SetValue(LPCWSTR value) override {
        try {
            if (!Live()) return PXXML_E_STALE;
            const std::u16string text = XmlChars(value ? value : u"");
            return attribute_.set_value(win::Utf16ToUtf8(text).c_str()) ? PXXML_OK : PXXML_E_FAIL;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

private:
    pugi::xml_attribute attribute_;
};

class Node final : public Tracked<IPXXmlNode> {
public:
    Node(std::shared_ptr<DocState> state, pugi::xml_node node)
        : Tracked(std::move(state)), node_(node) {}

    HRESULT AddChild(LPCWSTR name, IPXXmlNode** child) override {
        try {
            if (child) *child = nullptr;
            if (!child || !name || !IsXmlName(name)) return PXXML_E_INVALIDARG;
            if (!Live()) return PXXML_E_STALE;
            pugi::xml_node added = node_.append_child(pugi::node_element);
            if (!added) return PXXML_E_FAIL;
            if (!added.set_name(Utf8(name).c_str())) {
                node_.remove_child(added);
                return PXXML_E_FAIL;
            }
            *child = new Node(state_, added);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT GetAttribute(LPCWSTR name, IPXXmlAttribute** attribute) override {
        try {
            if (attribute) *attribute = nullptr;
            if (!attribute || !name) return PXXML_E_INVALIDARG;
            if (!Live()) return PXXML_E_STALE;
            pugi::xml_attribute found = node_.attribute(Utf8(name).c_str());
            if (!found) return PXXML_E_NOTFOUND;
            *attribute = new Attribute(state_, found);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT AddAttribute(LPCWSTR name, IPXXmlAttribute** attribute) override {
        try {
            if (attribute) *attribute = nullptr;
            if (!attribute || !name || !IsXmlName(name)) return PXXML_E_INVALIDARG;
            if (!Live()) return PXXML_E_STALE;
            const std::string utf8 = Utf8(name);
            pugi::xml_attribute found = node_.attribute(utf8.c_str());
            if (!found) found = node_.append_attribute(utf8.c_str());
            if (!found) return PXXML_E_FAIL;
            *attribute = new Attribute(state_, found);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    BSTR GetText() override {
        try {
            if (!Live()) return nullptr;
            std::string text;
            bool any = false;
            for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
                if (!IsText(c)) continue;
                text += c.value();
                any = true;
            }
            if (!any) return nullptr;
            if (!Escaped()) return ToBstr(text);
            const std::u16string plain = xml_text::Unescape(win::Utf8ToUtf16(text));
            return win::SysAllocStringLen(plain.data(), static_cast<UINT>(plain.size()));
        } catch (...) {
            return nullptr;
        }
    }

    HRESULT SetText(LPCWSTR text) override {
        try {
            if (!Live()) return PXXML_E_STALE;
            const std::u16string chars = XmlChars(text ? text : u"");
            std::u16string_view t(chars);
            bool cdata = false;
            if (t.size() >= kCdataOpen.size() + kCdataClose.size() && t.starts_with(kCdataOpen) &&
                t.ends_with(kCdataClose)) {
                t = t.substr(kCdataOpen.size(), t.size() - kCdataOpen.size() - kCdataClose.size());
                cdata = true;
            }
            return PutText(t, cdata, false);
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT SetLiteralText(LPCWSTR text, BOOL cdata) override {
        try {
            if (!Live()) return PXXML_E_STALE;
            const std::u16string_view t(text ? text : u"");
            if (!xml_text::NeedsEscape(t)) return PutText(t, cdata != FALSE, false);
            return PutText(xml_text::Escape(t), cdata != FALSE, true);
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT GetChild(LPCWSTR name, IPXXmlNode** child) override {
        try {
            if (child) *child = nullptr;
            if (!child || !name) return PXXML_E_INVALIDARG;
            if (!Live()) return PXXML_E_STALE;
            const std::string wanted = Utf8(name);
            pugi::xml_node found = node_.child(wanted.c_str());
            while (found && found.type() != pugi::node_element)
                found = found.next_sibling(wanted.c_str());
            if (!found) return PXXML_E_NOTFOUND;
            *child = new Node(state_, found);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT GetNextSibling(IPXXmlNode** next) override {
        try {
            if (next) *next = nullptr;
            if (!next) return PXXML_E_INVALIDARG;
            if (!Live()) return PXXML_E_STALE;
            pugi::xml_node found = node_.next_sibling(node_.name());
            while (found && found.type() != pugi::node_element)
                found = found.next_sibling(node_.name());
            if (!found) return PXXML_E_NOTFOUND;
            *next = new Node(state_, found);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

private:
    bool Escaped() const {
        const pugi::xml_attribute mark = node_.attribute(kEscapedName.c_str());
        return mark && win::Utf8ToUtf16(mark.value()) == xml_text::kEscapedValue;
    }

    // Replaces the element's own text by `t` (characters XML 1.0 holds),
    // ahead of its child elements, as character data or CDATA sections, and
    // marks the element as holding the escaped form or not.
    HRESULT PutText(std::u16string_view t, bool cdata, bool escaped) {
        for (pugi::xml_node c = node_.first_child(); c;) {
            const pugi::xml_node next = c.next_sibling();
            if (IsText(c)) node_.remove_child(c);
            c = next;
        }
        node_.remove_attribute(kEscapedName.c_str());
        if (escaped) {
            pugi::xml_attribute mark = node_.append_attribute(kEscapedName.c_str());
            if (!mark || !mark.set_value(win::Utf16ToUtf8(xml_text::kEscapedValue).c_str()))
                return PXXML_E_FAIL;
        }
        pugi::xml_node before = node_.first_child();
        for (const auto& [isCdata, piece] : xml_text::Pieces(t, cdata)) {
            if (!isCdata && piece.empty()) continue;
            const pugi::xml_node_type type = isCdata ? pugi::node_cdata : pugi::node_pcdata;
            pugi::xml_node added =
                before ? node_.insert_child_before(type, before) : node_.append_child(type);
            if (!added || !added.set_value(win::Utf16ToUtf8(piece).c_str())) return PXXML_E_FAIL;
        }
        return PXXML_OK;
    }

    static inline const std::string kEscapedName = win::Utf16ToUtf8(xml_text::kEscapedAttribute);

    pugi::xml_node node_;
};

class Document final : public IPXXml {
public:
    Document() : state_(std::make_shared<DocState>()) {}

    HRESULT Load(LPCWSTR path) override {
        try {
            Restart();
            if (!path) return PXXML_E_INVALIDARG;
            std::string bytes;
            if (!ReadFile(path, bytes) || !WithinMarkupLimit(bytes)) return PXXML_E_FAIL;
            const unsigned flags =
                pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
            const pugi::xml_parse_result result =
                state_->doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_auto);
            if (!result || !WellFormedProlog()) {
                // pugixml keeps what it parsed before the error; nothing of a
                // document that did not load may be found.
                state_->doc.reset();
                return PXXML_E_FAIL;
            }
            state_->path = path;
            return PXXML_OK;
        } catch (...) {
            state_->doc.reset();
            return PXXML_E_FAIL;
        }
    }

    HRESULT Create(LPCWSTR path, LPCWSTR rootName, IPXXmlNode** root) override {
        try {
            if (root) *root = nullptr;
            if (!root || !rootName || !IsXmlName(rootName)) return PXXML_E_INVALIDARG;
            Restart();
            pugi::xml_node element = state_->doc.append_child(Utf8(rootName).c_str());
            if (!element) return PXXML_E_FAIL;
            state_->path = path ? path : u"";
            *root = new Node(state_, element);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT Save(LPCWSTR path) override {
        try {
            const std::u16string target = path ? std::u16string(path) : state_->path;
            if (target.empty()) return PXXML_E_INVALIDARG;
            std::string bytes;
            if (!Serialize(bytes)) return PXXML_E_FAIL;
            return WriteAtomically(target, bytes) ? PXXML_OK : PXXML_E_FAIL;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT SaveToFile(HANDLE file) override {
        try {
            if (file == nullptr || file == INVALID_HANDLE_VALUE) return PXXML_E_INVALIDARG;
            std::string bytes;
            if (!Serialize(bytes)) return PXXML_E_FAIL;
            return WriteAll(file, bytes) && win::FlushFileBuffers(file) ? PXXML_OK : PXXML_E_FAIL;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT GetNode(LPCWSTR xpath, IPXXmlNode** node) override {
        try {
            if (node) *node = nullptr;
            if (!node || !xpath) return PXXML_E_INVALIDARG;
            pugi::xml_node found;
            try {
                const pugi::xpath_query query(Utf8(xpath).c_str());
                if (!query) return PXXML_E_INVALIDARG;
                found = query.evaluate_node(state_->doc).node();
            } catch (const pugi::xpath_exception&) {
                return PXXML_E_INVALIDARG;  // a malformed expression
            }
            if (!found || found.type() != pugi::node_element) return PXXML_E_NOTFOUND;
            *node = new Node(state_, found);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    HRESULT GetRootNode(IPXXmlNode** node) override {
        try {
            if (node) *node = nullptr;
            if (!node) return PXXML_E_INVALIDARG;
            pugi::xml_node root = state_->doc.document_element();
            if (!root) return PXXML_E_NOTFOUND;
            *node = new Node(state_, root);
            return PXXML_OK;
        } catch (...) {
            return PXXML_E_FAIL;
        }
    }

    ULONG Release() override {
        delete this;
        return 0;
    }

private:
    class StringWriter final : public pugi::xml_writer {
    public:
        explicit StringWriter(std::string& out) : out_(out) {}
        void write(const void* data, size_t size) override {
            out_.append(static_cast<const char*>(data), size);
        }

    private:
        std::string& out_;
    };

    // The document as a file holds it; false for one that Load would refuse
    // (it is never written, so that what lies at the target stays readable).
    bool Serialize(std::string& bytes) const {
        if (!state_->doc.document_element()) return false;
        StringWriter writer(bytes);
        state_->doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
        CarriageReturnsAsReferences(bytes);
        return bytes.size() <= PXXML_MAX_FILE_BYTES && WithinMarkupLimit(bytes);
    }

    static bool WriteAll(HANDLE file, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
            DWORD written = 0;
            if (!win::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) ||
                written != chunk)
                return false;
            done += written;
        }
        return true;
    }

    // pugixml writes a carriage return of character data as it is, which
    // a parser reads back as a line feed. Every one the output holds lies
    // in character data (attribute values get references, names and
    // indentation hold none, and no CDATA section holds one: those loaded
    // had their line ends made line feeds, those set are cut around them),
    // where the reference stands for it exactly. In UTF-8 the byte 0x0D is
    // never part of another character.
    static void CarriageReturnsAsReferences(std::string& bytes) {
        if (bytes.find('\r') == std::string::npos) return;
        std::string out;
        out.reserve(bytes.size() + 64);
        for (const char c : bytes) {
            if (c == '\r') {
                out += "&#13;";
            } else {
                out += c;
            }
        }
        bytes.swap(out);
    }

    void Restart() {
        ++state_->generation;
        state_->doc.reset();
        state_->path.clear();
    }

    // One root element and no DOCTYPE: a DTD could declare entities, and a
    // document that needs one is not read at all.
    bool WellFormedProlog() const {
        int elements = 0;
        for (pugi::xml_node c = state_->doc.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_doctype) return false;
            if (c.type() == pugi::node_element) ++elements;
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return false;
        }
        return elements == 1;
    }

    // Every file the library reads is small, but one within the byte limit
    // can still hold millions of empty elements, each costing the parser
    // tens of bytes more than its own few. Every node needs a '<' or lies
    // between two of them, every attribute needs a '=', and those bytes
    // appear in each of the encodings the parser reads: counting them bounds
    // what a load can hold before it is parsed.
    static bool WithinMarkupLimit(const std::string& bytes) {
        const auto marks = std::count(bytes.begin(), bytes.end(), '<') +
                           std::count(bytes.begin(), bytes.end(), '=');
        return static_cast<ULONGLONG>(marks) <= PXXML_MAX_MARKUP;
    }

    static bool ReadFile(LPCWSTR path, std::string& bytes) {
        HANDLE file = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                       win::OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool ok = false;
        win::LARGE_INTEGER size{};
        if (win::GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
            static_cast<ULONGLONG>(size.QuadPart) <= PXXML_MAX_FILE_BYTES) {
            // Read to the end, but never past the limit: the file may grow
            // (one byte more than its size shows that it did).
            bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
            std::size_t have = 0;
            DWORD got = 0;
            while (have < bytes.size() &&
                   win::ReadFile(
                       file, bytes.data() + have,
                       static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1 << 20)),
                       &got, nullptr) &&
                   got > 0) {
                have += got;
            }
            ok = have <=
                 static_cast<std::size_t>(size.QuadPart);  // a file that grew meanwhile is not read
            bytes.resize(have);
        }
        win::CloseHandle(file);
        return ok;
    }

    // Whether `name` is a temporary file of a save to `prefix` ("~" + target
    // name + "."): prefix, digits, ".", digits, ".tmp".
    static bool IsTemporaryOf(std::u16string_view name, std::u16string_view prefix) {
        constexpr std::u16string_view kSuffix = u".tmp";
        if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(kSuffix))
            return false;
        const std::u16string_view middle =
            name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
        const std::size_t dot = middle.find(u'.');
        if (dot == 0 || dot == std::u16string_view::npos || dot + 1 == middle.size()) return false;
        for (std::size_t i = 0; i < middle.size(); ++i)
            if (i != dot && (middle[i] < u'0' || middle[i] > u'9')) return false;
        return true;
    }

    // Temporary files of saves to the same target that no writer holds any
    // more (a save killed half-way leaves its own) go before this one
    // starts. A writer of any process, host or PID namespace holds its own
    // until it is renamed: the lock, not the process number, tells.
    static void RemoveLeftovers(const std::u16string& folder, const std::u16string& name) {
        const std::u16string prefix = u"~" + name + u".";
        win::WIN32_FIND_DATAW data{};
        HANDLE find = win::FindFirstFileW((folder + prefix + u"*.tmp").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            if (IsTemporaryOf(data.cFileName, prefix))
                win::DeleteUnheldFile((folder + data.cFileName).c_str());
        } while (win::FindNextFileW(find, &data));
        win::FindClose(find);
    }

    // The access of the file put at `target`: that of the file it replaces,
    // or its owner's alone for a new one. False (and nothing to write) for a
    // target that is not replaced: a read-only file (the rename would refuse
    // it, and the temporary file must stay deletable), a folder, or a
    // symbolic link, which a save neither writes through nor takes the mode
    // of.
    static bool AccessToGive(const std::u16string& target, win::SECURITY_DESCRIPTOR& access) {
        access = win::OwnerOnlySecurityDescriptor();
        const DWORD attributes = win::GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND;
        }
        DWORD needed = 0;
        if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
            win::GetFileSecurityW(target.c_str(), win::DACL_SECURITY_INFORMATION, &access,
                                  sizeof(access), &needed) &&
            (access.Mode & 0200))
            return true;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }

    // A temporary file beside the target, held by this save while it is
    // written, flushed and renamed over the target: a reader sees the old
    // file or the new one, never a part.
    static bool WriteAtomically(const std::u16string& target, const std::string& bytes) {
        static std::atomic<unsigned> counter{0};
        const std::size_t cut = target.find_last_of(u"\\/");
        const std::u16string folder = cut == std::u16string::npos ? u"" : target.substr(0, cut + 1);
        const std::u16string name = cut == std::u16string::npos ? target : target.substr(cut + 1);
        win::SECURITY_DESCRIPTOR access{};
        if (!AccessToGive(target, access)) return false;
        RemoveLeftovers(folder, name);
        std::u16string temp;
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
            const std::string suffix = "." + std::to_string(win::GetCurrentProcessId()) + "." +
                                       std::to_string(counter++) + ".tmp";
            temp = folder + u"~" + name + win::Utf8ToUtf16(suffix);
            file = win::CreateHeldFile(temp.c_str(), win::GENERIC_WRITE | win::DELETE);
            if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
        }
        if (file == INVALID_HANDLE_VALUE) return false;
        // The access is given before anything is written into the file.
        bool ok = win::SetFileSecurityWhereKept(temp.c_str(), &access);
        ok = ok && WriteAll(file, bytes) && win::FlushFileBuffers(file);
        // A temporary file that is gone (or another in its place) is never
        // made again: the save fails.
        if (ok && !win::IsFileAtPath(file, temp.c_str())) {
            ok = false;
            ::SetLastError(ERROR_FILE_NOT_FOUND);
        }
        // Renamed while still held, so that no cleaner takes it meanwhile.
        ok = ok && win::MoveFileExW(temp.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING);
        if (!ok) {
            const DWORD error = ::GetLastError();
            win::DeleteHeldFile(file);
            ::SetLastError(error);
        }
        ok = win::CloseHandle(file) && ok;
        return ok;
    }

    std::shared_ptr<DocState> state_;
};

}  // namespace

IPXXml* GetPXXmlInterface(int type) {
    if (type != XML_TYPE_LIBRARY || g_missing.load()) return nullptr;
    return new (std::nothrow) Document();
}

void SetXmlServiceMissingForTesting(bool missing) { g_missing.store(missing); }
