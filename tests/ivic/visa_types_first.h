/* A stand-in for a VISA type header as VISA libraries ship it: the Vi types
 * and the common macros, defined before ortolm.h is included. */
#ifndef __VISATYPE_HEADER__
#define __VISATYPE_HEADER__

typedef unsigned int ViUInt32;
typedef signed int ViInt32;
typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef unsigned char ViUInt8;
typedef signed char ViInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;
typedef float ViReal32;
typedef double ViReal64;
typedef ViUInt16 ViBoolean;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef ViChar* ViString;
typedef ViString ViRsrc;
typedef const ViChar* ViConstString;
#define _VI_CONST_STRING_DEFINED
typedef signed long long ViInt64;
typedef unsigned long long ViUInt64;
#define _VI_INT64_UINT64_DEFINED

#define VI_NULL (0)
#define VI_TRUE (1)
#define VI_FALSE (0)
#define VI_SUCCESS (0L)
#define VI_ERROR (-2147483647L - 1)

/* A VISA function over the same types, as a VISA header declares them. */
#ifdef __cplusplus
extern "C" {
#endif
ViStatus viClose(ViObject vi);
#ifdef __cplusplus
}
#endif

#endif
