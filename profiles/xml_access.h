// Owners for the XML service's objects, so that every document, node and
// text is released on every path, and the one way the manager reads an
// element's text.
#pragma once

#include <functional>
#include <memory>

#include "strings/PXString.h"
#include "support/PX_LOG.h"
#include "win/oleaut.h"
#include "xml/PXXml.h"

namespace profile_xml {

struct Release {
    void operator()(IPXXml* p) const { p->Release(); }
    void operator()(IPXXmlNode* p) const { p->Release(); }
    void operator()(IPXXmlAttribute* p) const { p->Release(); }
};
using Document = std::unique_ptr<IPXXml, Release>;
using Node = std::unique_ptr<IPXXmlNode, Release>;
using Attribute = std::unique_ptr<IPXXmlAttribute, Release>;

// A BSTR freed (and wiped) when it goes.
class Text {
public:
    explicit Text(BSTR text) : text_(text) {}
    ~Text() { win::SysFreeString(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    explicit operator bool() const { return text_ != nullptr; }
    CPXString Get() const {
        return CPXString(std::u16string_view(text_, win::SysStringLen(text_)));
    }

private:
    BSTR text_;
};

inline Document NewDocument() { return Document(GetPXXmlInterface(XML_TYPE_LIBRARY)); }

// A document for loading or saving a profile; null after the error line
// that both write when the service is missing.
inline Document NewProfileDocument() {
    Document doc = NewDocument();
    if (!doc) {
        ::SetLastError(0);
        PXLog.Error(u"CPXProfilManager - LoadProfiles => Failed to get xml interface");
    }
    return doc;
}

inline Node GetNode(IPXXml* doc, LPCWSTR xpath) {
    IPXXmlNode* node = nullptr;
    if (doc->GetNode(xpath, &node) < 0) return Node();
    return Node(node);
}

// The first child element of `parent` named `name`, and the next element
// after `node` with its name; null when there is none. A walk over children
// with these costs one step each.
inline Node FirstChild(IPXXmlNode* parent, LPCWSTR name) {
    IPXXmlNode* child = nullptr;
    if (!parent || parent->GetChild(name, &child) < 0) return Node();
    return Node(child);
}

inline Node NextSibling(IPXXmlNode* node) {
    IPXXmlNode* next = nullptr;
    if (!node || node->GetNextSibling(&next) < 0) return Node();
    return Node(next);
}

// The text of the element at `xpath`: TRUE with `out` set when the element
// exists and has a text; FALSE (out untouched) otherwise.
inline bool ReadText(IPXXml* doc, LPCWSTR xpath, CPXString& out) {
    Node node = GetNode(doc, xpath);
    if (!node) return false;
    Text text(node->GetText());
    if (!text) return false;
    out = text.Get();
    return true;
}

// Adds child `name` under `parent`; null when it could not be added, with
// the service's code in `result`.
inline Node AddChild(IPXXmlNode* parent, LPCWSTR name, HRESULT& result) {
    result = PXXML_E_INVALIDARG;
    if (!parent) return Node();
    IPXXmlNode* child = nullptr;
    result = parent->AddChild(name, &child);
    if (result < 0) return Node();
    return Node(child);
}

inline Node AddChild(IPXXmlNode* parent, LPCWSTR name) {
    HRESULT ignored;
    return AddChild(parent, name, ignored);
}

// Adds the attribute `name` to `node`; null when it could not be added.
inline Attribute AddAttribute(IPXXmlNode* node, LPCWSTR name) {
    if (!node) return Attribute();
    IPXXmlAttribute* attribute = nullptr;
    if (node->AddAttribute(name, &attribute) < 0) return Attribute();
    return Attribute(attribute);
}

// One filter of a profile file: the texts of its FilterName, Param1 and
// Value ("" for an element that is missing or has no text).
struct StoredFilter {
    CPXString name, kind, value;
};

// Calls `each` for i = 1, 2, ... as long as "/Caravel/Types/Filter[i]"
// selects an element, with the texts that "/Caravel/Types/Filter[i]/
// FilterName", ".../Param1" and ".../Value" select, in one walk of the
// children: a query per filter would scan every sibling before it again.
void ForEachStoredFilter(IPXXml* doc, const std::function<void(const StoredFilter&)>& each);

}  // namespace profile_xml
