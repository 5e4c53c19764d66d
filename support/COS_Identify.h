// COS_Identify: which Windows release is installed under a configuration
// folder, read from its offline SYSTEM and SOFTWARE hives.
#pragma once

#include "PXWinTypes.h"

class COS_Identify {
public:
    virtual ~COS_Identify() = default;

    // Mounts "<ROOT_Reg>\SYSTEM" as HKLM\PX_SYS and "<ROOT_Reg>\SOFTWARE" as
    // HKLM\PX_SFT (with the backup and restore privileges), sets at most
    // one flag, and unmounts them again. The privileges end as they were.
    void IdentifyFrom(LPCTSTR ROOT_Reg);

    BOOL bVersion50 = FALSE;
    BOOL bVersion51Personal = FALSE;
    BOOL bVersion51 = FALSE;
    BOOL bVersion51MediaCenter = FALSE;
    BOOL bVersion52 = FALSE;
    BOOL bVersion60X86 = FALSE;
    BOOL bVersion52Wow64 = FALSE;
    BOOL bVersion60Other = FALSE;
    BOOL bVersion60ServerX86 = FALSE;
    BOOL bVersion60ServerOther = FALSE;
    BOOL bVersion61X86 = FALSE;
    BOOL bVersion61Other = FALSE;
};
