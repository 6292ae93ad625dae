// The rows of a SCPI status register group (operation or questionable): five
// 16-bit registers under one node, written and read as signed decimal. The
// condition and event registers are live (zero in simulation); the enable
// register and the two transition filters keep their value in the
// simulation store. Expanded once in each group's home file, after
// `using namespace ortolm::rows;`.
#pragma once

#include "core/MemberRows.h"

#define ORTOLM_REGISTER_GROUP_ROWS(I, Node)                                              \
  ORTOLM_MEMBER_ROW(I, get_ConditionRegister, Query(Node ":COND?", kReplyShort, kZero))  \
  ORTOLM_MEMBER_ROW(I, get_EventRegister, Query(Node "?", kReplyShort, kZero))           \
  ORTOLM_MEMBER_ROW(I, get_EnableRegister, Query(Node ":ENAB?", kReplyShort, kStore))    \
  ORTOLM_MEMBER_ROW(I, put_EnableRegister, Write(Node ":ENAB %hd", kStore))              \
  ORTOLM_MEMBER_ROW(I, get_NegativeTransition, Query(Node ":NTR?", kReplyShort, kStore)) \
  ORTOLM_MEMBER_ROW(I, put_NegativeTransition, Write(Node ":NTR %hd", kStore))           \
  ORTOLM_MEMBER_ROW(I, get_PositiveTransition, Query(Node ":PTR?", kReplyShort, kStore)) \
  ORTOLM_MEMBER_ROW(I, put_PositiveTransition, Write(Node ":PTR %hd", kStore))
