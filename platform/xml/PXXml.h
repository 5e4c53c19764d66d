// The XML service: one document object per use, from GetPXXmlInterface(0).
//
// Results are HRESULT-like: 0 on success, negative on failure. Texts are
// UTF-16; GetText and GetValue hand out BSTR texts that the caller frees
// with win::SysFreeString. Every object obtained is released by its
// receiver with Release(), in any order: a node keeps its document alive.
// A node or attribute obtained before the document was loaded or created
// afresh no longer refers to anything, and every call on it fails.
//
// Paths are Windows paths, reached through the machine map. Files load as
// UTF-8 or UTF-16 (with a byte-order mark); saves write UTF-8 with a
// declaration, atomically (a temporary file "~" + name + ".<process>.<n>.tmp"
// in the same folder, held locked by its writer while it is written,
// flushed, then renamed over the target). The file put in place keeps the
// access of the one it replaces, and a new one is its owner's alone; a
// read-only file, a folder or a symbolic link is not replaced (nor written
// through). Temporary
// files for the same target that no writer holds (what killed saves left)
// are removed. A carriage return in a text is written as "&#13;", so that
// it reads back as itself, not as a line feed. SetText writes texts as XML
// 1.0 can hold them: a character it cannot (controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, unpaired surrogates) becomes
// U+FFFD. SetLiteralText stores any text so that GetText gives it back
// unchanged: an element whose text holds such a character is marked
// escaped="1" and holds each of them, and each '%', as '%' and the four
// upper-case hex digits of its UTF-16 unit ("%DC80", "%0025"); GetText of
// an element so marked turns them back (all but "%0000": no text set holds
// U+0000, which would end it for its next reader). A file larger than 64 MiB,
// one that is not well formed or one that holds a DOCTYPE does not load,
// and a failed load leaves the document empty.
//
// XPath is an absolute location path with 1-based positions
// ("/Caravel/Types/Filter[2]"); it must select an element. A malformed
// expression is a failure, like one that selects nothing.
//
// SetText("<![CDATA[" + t + "]]>") stores t as CDATA (any t, "]]>" included)
// and GetText gives back t whole. Texts that come from users go through
// SetLiteralText, which never reads them that way. GetText gives the element's own text: its
// text and CDATA children joined, or null when it has none.
#pragma once

#include "PXWinTypes.h"

constexpr HRESULT PXXML_OK = 0;
constexpr HRESULT PXXML_E_FAIL = static_cast<HRESULT>(0x80004005);        // anything else
constexpr HRESULT PXXML_E_INVALIDARG = static_cast<HRESULT>(0x80070057);  // a null or bad argument
constexpr HRESULT PXXML_E_NOTFOUND = static_cast<HRESULT>(0x80070490);  // no such node or attribute
constexpr HRESULT PXXML_E_STALE =
    static_cast<HRESULT>(0x8000000E);  // object of an earlier document

constexpr int XML_TYPE_LIBRARY = 0;

// The most a document file may hold.
constexpr ULONGLONG PXXML_MAX_FILE_BYTES = 64ull * 1024 * 1024;
// The most '<' and '=' a document file may hold, together: they bound its
// nodes and attributes, which cost far more memory than their bytes.
constexpr ULONGLONG PXXML_MAX_MARKUP = 256 * 1024;

class IPXXmlAttribute {
public:
    // The value, or null on failure.
    virtual BSTR GetValue() = 0;
    virtual HRESULT SetValue(LPCWSTR value) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IPXXmlAttribute() = default;
};

class IPXXmlNode {
public:
    // Appends a child element `name` as the last child.
    virtual HRESULT AddChild(LPCWSTR name, IPXXmlNode** child) = 0;
    virtual HRESULT GetAttribute(LPCWSTR name, IPXXmlAttribute** attribute) = 0;
    // Adds an attribute with an empty value; an attribute of that name that
    // is already there is given instead (an element never holds two).
    virtual HRESULT AddAttribute(LPCWSTR name, IPXXmlAttribute** attribute) = 0;
    // The element's own text, or null when it has none.
    virtual BSTR GetText() = 0;
    // Replaces the element's own text (its child elements stay).
    virtual HRESULT SetText(LPCWSTR text) = 0;
    // Replaces the element's own text with `text` exactly as given (no CDATA
    // convention, nothing replaced), in CDATA sections when `cdata` is TRUE:
    // GetText gives back `text` unchanged, after a save and a load too.
    virtual HRESULT SetLiteralText(LPCWSTR text, BOOL cdata) = 0;
    // The first child element named `name`; PXXML_E_NOTFOUND when there is
    // none. With GetNextSibling, repeated elements are walked once from
    // first to last, where an XPath position per element would scan all
    // the siblings before it again.
    virtual HRESULT GetChild(LPCWSTR name, IPXXmlNode** child) = 0;
    // The next sibling element with this element's name; PXXML_E_NOTFOUND
    // after the last.
    virtual HRESULT GetNextSibling(IPXXmlNode** next) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IPXXmlNode() = default;
};

class IPXXml {
public:
    virtual HRESULT Load(LPCWSTR path) = 0;
    // A new document in memory holding the root element `rootName`; `path`
    // is where Save(null) writes. Nothing is written yet.
    virtual HRESULT Create(LPCWSTR path, LPCWSTR rootName, IPXXmlNode** root) = 0;
    // Writes the document to `path`, or to the file of the last Create or
    // Load when `path` is null. A failed save leaves the file as it was. A
    // document beyond what Load accepts (PXXML_MAX_FILE_BYTES,
    // PXXML_MAX_MARKUP) is not saved.
    virtual HRESULT Save(LPCWSTR path) = 0;
    // Writes the document into `file`, a handle open for writing, from its
    // position, and flushes it: for a caller that puts the file in place
    // itself. Nothing is created, renamed or removed. The same refusals as
    // Save; a failure may leave a part written.
    virtual HRESULT SaveToFile(HANDLE file) = 0;
    virtual HRESULT GetNode(LPCWSTR xpath, IPXXmlNode** node) = 0;
    virtual HRESULT GetRootNode(IPXXmlNode** node) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IPXXml() = default;
};

// A new, empty document; null when the service is missing or `type` is not
// XML_TYPE_LIBRARY.
IPXXml* GetPXXmlInterface(int type);

// Tests: while set, GetPXXmlInterface gives null, as when the service is
// missing.
void SetXmlServiceMissingForTesting(bool missing);
