// Symbol visibility for the functions a client of libortolm.so calls directly
// (BSTR, VARIANT, SAFEARRAY, error information, CoCreateInstance, CoInitializeEx,
// the self-registration exports). They have C linkage, so the export list in
// resources/exports.list names them plainly.
#pragma once

#ifndef ORTOLM_API
#ifdef __cplusplus
#define ORTOLM_API extern "C" __attribute__((visibility("default")))
#else
#define ORTOLM_API __attribute__((visibility("default")))
#endif
#endif
