// BSTR texts: UTF-16 texts with their length in front, as the XML service
// hands them out. Every BSTR received is freed with SysFreeString.
#pragma once

#include "PXWinTypes.h"

namespace win {

// A copy of `text` (up to its terminator). Null for a null text or when
// memory runs out.
BSTR SysAllocString(LPCWSTR text);

// A copy of `length` units of `text` (which may hold zeros), terminated.
// With a null text the units are zeros. Null when memory runs out.
BSTR SysAllocStringLen(LPCWSTR text, UINT length);

// The number of units of the text (without the terminator); 0 for null.
UINT SysStringLen(BSTR text);

// Frees a text from SysAllocString; null is allowed and does nothing. The
// units are zeroed first, as a text may hold a secret.
void SysFreeString(BSTR text);

}  // namespace win
