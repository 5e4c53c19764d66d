// The engine's events, turned into messages of the front end's callback.
#include <atomic>
#include <string>

#include "PXHistory.h"
#include "PXPE.h"
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"
#include "api/guard.h"

namespace {

// The longest path text the engine can hand over (events 19, 20 and 23).
constexpr std::size_t kLongestPath = 32767;

// Sends `command` with `data` to the registered callback; the answer, or 1
// when nothing was sent.
template <class... Data>
DWORD Send(DWORD command, Data... data) {
    DWORD answer = 1;
    PXSendToFrontEnd(command, &answer, data...);
    return answer;
}

// A path the engine hands over, bounded.
CPXString EnginePath(const void* p1) {
    const auto* text = static_cast<const WCHAR*>(p1);
    std::size_t length = 0;
    while (length < kLongestPath && text[length]) ++length;
    return CPXString(std::u16string_view(text, length));
}

// What the backup leaves out, and files it would not act on, are named in
// the trace log, a line each: the front end's message carries no data.
void LogLeftOut(DWORD event, const void* p1, const void* p2) {
    if (!p1) return;
    if (event == 19 && p2) {
        const DWORD code = *static_cast<const DWORD*>(p2);
        ::SetLastError(code);  // the line ends with this reason
        PXLog.Error(u"Halvard::OnEngineEvent left out of the backup (Error %d): %s", code,
                    EnginePath(p1));
    } else if (event == 24) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        PXLog.Error(u"Halvard::OnEngineEvent another user's file in the backup folder, not acted on: %s",
                    EnginePath(p1));
    } else if (event == 23) {
        PXLog.Info(u"Halvard::OnEngineEvent symbolic link not followed: %s", EnginePath(p1));
    }
}

DWORD Bridge(DWORD event, DWORD phase, void* p1, void* p2, void* p3) {
    if (phase == 0 && (event == 19 || event == 23 || event == 24)) LogLeftOut(event, p1, p2);
    // Without a callback nothing is sent and nothing changes. The engine's
    // query then gets 1, the answer of every event that is not asked.
    if (!PXFBackup.CBfunction) return 1;

    if (phase == 0) {
        switch (event) {
        case 8:
            Send(PXDCOMMAND_CB_ENGINE_EVENT8);
            return 1;
        case 10:
            Send(PXDCOMMAND_CB_ENGINE_EVENT10);
            return 1;
        case 19:
            Send(PXDCOMMAND_CB_ENGINE_EVENT19);
            return 1;
        case 22:
            return Send(PXDCOMMAND_CB_ENGINE_QUERY22, PXCallbackDatum::Untyped(p1));
        default:
            break;
        }
    } else if (phase == 2 && event == 3) {
        if (!p1) return 1;
        const DWORD percentage = *static_cast<const DWORD*>(p1);
        // A repeat of the same percentage while the job waits for another
        // one is the front end's chance to cancel the wait: it goes through.
        const bool resent = p2 && *static_cast<const DWORD*>(p2) == PXENGINE_PROGRESS_RESENT;
        if (percentage == PXFBackup.dwLastProgress && !resent) return 1;
        PXFBackup.dwLastProgress = percentage;
        if (Send(PXDCOMMAND_CB_PROGRESS, PXCallbackDatum::Number(percentage)) != 0) return 1;
        // The front end asks to stop; a backup in the recovery environment
        // cannot be cancelled.
        CPXPE pe;
        if (!pe.IsWinPE(0)) SetCancel(TRUE);
        return 1;
    }

    switch (event) {
    case 4:
        Send(PXDCOMMAND_CB_ENGINE_EVENT4);
        break;
    case 18: {
        if (!p1 || !p2 || !p3) break;
        const DWORD value = *static_cast<const DWORD*>(p1);
        const ULONGLONG first = *static_cast<const ULONGLONG*>(p2);
        const ULONGLONG second = *static_cast<const ULONGLONG*>(p3);
        Send(PXDCOMMAND_CB_ENGINE_EVENT18, PXCallbackDatum::Number(value), PXCallbackDatum::Int64(first),
             PXCallbackDatum::Int64(second));
        break;
    }
    case 20: {
        if (!p1) break;
        Send(PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL, PXCallbackDatum::Text(EnginePath(p1)));
        break;
    }
    case 21:
        Send(PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL);
        break;
    default:
        break;
    }
    return 1;
}

}  // namespace

DWORD CPXMyCallBack::OnEngineEvent(DWORD event, DWORD phase, void* p1, void* p2, void* p3) {
    // The engine cannot take an exception from its callback.
    return PXGuard(u"Halvard::OnEngineEvent () -> Failed.", 1,
                   [&] { return Bridge(event, phase, p1, p2, p3); });
}

DWORD SetCancel(BOOL bCancel) {
    return PXGuard(u"Halvard::SetCancel () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard - SetCancel(BOOL bCancel = %s)", bCancel ? u"TRUE" : u"FALSE");
        GetHistoryInstance()->Add(u"SetCancel");
        CPXPE pe;
        if (pe.IsWinPE(0)) {
            PXLog.Info(u"Environnement RE");
        } else {
            PXLog.Info(u"Environnement Vista");
            // Called from any thread, while the run reads the flag on its own.
            std::atomic_ref<BOOL>(PXFBackup.PXBackupEngine.bCancel).store(bCancel, std::memory_order_relaxed);
        }
        return PXLog.Return(0);
    });
}
