// A front end's callback for the tests: it copies every message it
// receives (the data are valid only during the call) and answers as the
// test says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Halvard.h"

namespace halvard::testing {

// One pair of a message, copied.
struct RecordedDatum {
    DWORD type = 0;
    bool null = true;          // the data pointer was null
    std::u16string text;       // PXDTYPE_TEXT
    DWORD value = 0;           // PXDTYPE_FLAG, PXDTYPE_NUMBER
    ULONGLONG value64 = 0;     // PXDTYPE_INT64
    const void* pointer = nullptr;  // the pointer itself, for PXDTYPE_NONE
};

struct RecordedMessage {
    DWORD command = 0;
    RecordedDatum data[5];

    // The number of pairs that carry something (type not 0 or pointer not
    // null), counted from the first.
    int Count() const {
        int n = 0;
        while (n < 5 && (data[n].type != PXDTYPE_NONE || !data[n].null)) ++n;
        return n;
    }
};

class Recorder {
public:
    // The one recorder of the process (a callback is a plain function).
    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }
    static QWTLCALLBACK Callback() { return &Record; }

    std::vector<RecordedMessage> messages;
    // The answer to each message; 1 when not set.
    std::function<DWORD(const RecordedMessage&)> answer;

    void Clear() { messages.clear(); }
    std::vector<DWORD> Commands() const {
        std::vector<DWORD> commands;
        for (const RecordedMessage& m : messages) commands.push_back(m.command);
        return commands;
    }

private:
    static DWORD Record(DWORD command, void* p1, DWORD t1, void* p2, DWORD t2, void* p3, DWORD t3,
                        void* p4, DWORD t4, void* p5, DWORD t5) {
        RecordedMessage m;
        m.command = command;
        void* pointers[5] = {p1, p2, p3, p4, p5};
        const DWORD types[5] = {t1, t2, t3, t4, t5};
        for (int i = 0; i < 5; ++i) {
            RecordedDatum& d = m.data[i];
            d.type = types[i];
            d.null = pointers[i] == nullptr;
            d.pointer = pointers[i];
            if (d.null) continue;
            switch (d.type) {
            case PXDTYPE_TEXT:
                d.text = static_cast<const char16_t*>(pointers[i]);
                break;
            case PXDTYPE_FLAG:
            case PXDTYPE_NUMBER:
                d.value = *static_cast<const DWORD*>(pointers[i]);
                break;
            case PXDTYPE_INT64:
                d.value64 = *static_cast<const ULONGLONG*>(pointers[i]);
                break;
            default:
                break;
            }
        }
        Recorder& r = Get();
        r.messages.push_back(m);
        return r.answer ? r.answer(m) : 1;
    }
};

}  // namespace halvard::testing
