// PXFBackup: everything the front-end interface keeps from one exported call
// to the next. One object for the process, defined with the trace log in
// globals.cpp so that the language fixes the order of the two: the engine,
// then the profile record, then the engine callback object are built at
// load, then the log; at unload the log goes first (its closing block is
// written while the rest still exists) and the engine last.
//
// Nothing is locked but the backup run against the other exports
// (api/run_gate.h): the front end calls one function at a time, and the
// engine reports its events during a call that the library made.
#pragma once

#include "Halvard.h"
#include "PXBackupEngine.h"
#include "api/callback.h"
#include "profiles/ProfileRecord.h"

// The library's side of the engine's callback interface: turns the engine's
// events into messages of the front end's callback (bridge.cpp).
class CPXMyCallBack : public CPXEngineCallback {
public:
    DWORD OnEngineEvent(DWORD event, DWORD phase, void* p1, void* p2, void* p3) override;
};

struct PX_FBACKUP {
    CPXBackupEngine PXBackupEngine;
    PX_ARCHIVE_PROFILE_BACKUP PXProfile;
    // The front end's callback; null until SetCB registers one, and then
    // kept until another non-null one is registered.
    QWTLCALLBACK CBfunction = nullptr;
    CPXMyCallBack PXMyCallBack;
    // The last progress percentage sent to the front end; never reset, so a
    // run whose first value equals the last one sent does not send it again.
    DWORD dwLastProgress = 0;
};

extern PX_FBACKUP PXFBackup;

// Sends a message to the registered callback (see api/callback.h): FALSE
// and nothing sent while none is registered; else TRUE, with the front
// end's answer in *answer when asked for.
template <class... Data>
BOOL PXSendToFrontEnd(DWORD command, DWORD* answer, Data... data) {
    return PXSendCallback(PXFBackup.CBfunction, command, answer, data...);
}

// Sets the engine's cancel flag (not in the recovery environment, where a
// backup cannot be cancelled). 0.
DWORD SetCancel(BOOL bCancel);
