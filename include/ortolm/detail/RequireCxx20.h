// Included first by every C++ header of the driver: without C++20 the
// including header stops here with one error instead of dozens.
// A C program includes <ortolm/ortolm.h> only.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "The ortolm C++ headers need C++20: compile with -std=c++20 (or later). A C program includes <ortolm/ortolm.h> only."
#define ORTOLM_WITHOUT_CXX20 1
#endif
