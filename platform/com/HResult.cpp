/*
 * Throws an HRESULT as a CHrException, which HrFromException turns back.
 */
#include "platform/com/HResult.h"

void ThrowHr(HRESULT hr) { throw CHrException(hr); }
