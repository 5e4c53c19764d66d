// Sending a message to the front end's callback: the one way every sender
// of the library (exports, event bridge, profile manager) calls it.
//
// A message is a command identifier and up to five data. The helper passes
// the data first, in the order given, and fills the remaining pairs with
// (null, PXDTYPE_NONE). Numbers are sent as pointers to copies held by the
// helper for the length of the call, so the front end never sees (or
// changes) the sender's own variables; a null or empty text is sent as a
// pointer to "", never as null. While no callback is registered nothing is
// sent.
//
// Header only, so that the profile store can send through it too.
#pragma once

#include <array>
#include <cstddef>

#include "Halvard.h"

class PXCallbackDatum {
public:
    // A 0-terminated UTF-16 text (PXDTYPE_TEXT).
    static PXCallbackDatum Text(LPCWSTR text) {
        PXCallbackDatum d(PXDTYPE_TEXT);
        d.pointer_ = const_cast<WCHAR*>(text && *text ? text : u"");
        return d;
    }
    // A switch or result code (PXDTYPE_FLAG).
    static PXCallbackDatum Flag(DWORD value) { return Value32(PXDTYPE_FLAG, value); }
    // A count or percentage (PXDTYPE_NUMBER).
    static PXCallbackDatum Number(DWORD value) { return Value32(PXDTYPE_NUMBER, value); }
    // A 64-bit value (PXDTYPE_INT64).
    static PXCallbackDatum Int64(ULONGLONG value) {
        PXCallbackDatum d(PXDTYPE_INT64);
        d.value64_ = value;
        return d;
    }
    // Somebody else's datum, passed on as it came (PXDTYPE_NONE).
    static PXCallbackDatum Untyped(void* pointer) {
        PXCallbackDatum d(PXDTYPE_NONE);
        d.pointer_ = pointer;
        return d;
    }

    DWORD Type() const { return type_; }
    // Where the datum lies; for numbers, the helper's own copy.
    void* Data() {
        if (type_ == PXDTYPE_FLAG || type_ == PXDTYPE_NUMBER) return &value32_;
        if (type_ == PXDTYPE_INT64) return &value64_;
        return pointer_;
    }

private:
    explicit PXCallbackDatum(DWORD type) : type_(type) {}
    static PXCallbackDatum Value32(DWORD type, DWORD value) {
        PXCallbackDatum d(type);
        d.value32_ = value;
        return d;
    }

    DWORD type_;
    void* pointer_ = nullptr;
    DWORD value32_ = 0;
    ULONGLONG value64_ = 0;
};

// Sends `command` with `data` to `callback`. FALSE when no callback is
// registered (nothing sent, *answer untouched); otherwise TRUE, with the
// front end's answer in *answer when asked for.
template <class... Data>
BOOL PXSendCallback(QWTLCALLBACK callback, DWORD command, DWORD* answer, Data... data) {
    static_assert(sizeof...(Data) <= 5, "a message carries five data at most");
    if (!callback) return FALSE;
    const PXCallbackDatum none = PXCallbackDatum::Untyped(nullptr);
    std::array<PXCallbackDatum, 5> pairs{none, none, none, none, none};
    std::size_t next = 0;
    ((pairs[next++] = data), ...);
    const DWORD result =
        callback(command, pairs[0].Data(), pairs[0].Type(), pairs[1].Data(), pairs[1].Type(),
                 pairs[2].Data(), pairs[2].Type(), pairs[3].Data(), pairs[3].Type(),
                 pairs[4].Data(), pairs[4].Type());
    if (answer) *answer = result;
    return TRUE;
}
