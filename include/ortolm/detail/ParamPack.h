// Parameter-pack helpers of the interface member lists.
//
// A member row of a list names its parameters as one parenthesised pack of
// (type, name) pairs together with the number of pairs:
//     M(ctx, IIviDCPwrOutput, Measure, 2, (IviDCPwrMeasurementTypeEnum, MeasurementType, double*, val))
// ORTOLM_PDECL_##N Pack gives the declaration list "T1 n1, T2 n2", ORTOLM_PARGS_##N the
// argument list "n1, n2", ORTOLM_PCDECL_##N the declaration list with a leading
// comma (empty for no parameters), ORTOLM_PCARGS_##N the same with a leading comma (empty for
// no parameters), ORTOLM_PNAMES_##N the names as string literals and ORTOLM_PTYPES_##N
// the types. Generated for up to 12 parameters.
#pragma once

// Each family rewrites a pack by position: in every row, odd arguments are types and even
// arguments are names, and the families differ only in which tokens they keep and how they
// separate them. Writing the family name with the count pasted on, directly before the pack, turns
// the pack's own parentheses into the macro's argument list. The count must therefore equal the
// number of pairs, because a wrong one is a preprocessor error about the argument count. For no
// parameters the pack is (), and this row expands to nothing.
#define ORTOLM_PDECL_0()
// The preprocessor splits the pack at every comma outside parentheses, so a type such as
// std::pair<int, int> would arrive as two arguments and needs an alias first. The type is also
// placed whole before the name, so array and function pointer types need an alias too: int[4] with
// a would give int[4] a, which is no declaration.
#define ORTOLM_PDECL_1(T1, n1) T1 n1
// Two pairs are four arguments: (IviDCPwrMeasurementTypeEnum, MeasurementType, double*, val)
// becomes IviDCPwrMeasurementTypeEnum MeasurementType, double* val.
#define ORTOLM_PDECL_2(T1, n1, T2, n2) T1 n1, T2 n2
#define ORTOLM_PDECL_3(T1, n1, T2, n2, T3, n3) T1 n1, T2 n2, T3 n3
#define ORTOLM_PDECL_4(T1, n1, T2, n2, T3, n3, T4, n4) T1 n1, T2 n2, T3 n3, T4 n4
#define ORTOLM_PDECL_5(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5
#define ORTOLM_PDECL_6(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6
#define ORTOLM_PDECL_7(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7
#define ORTOLM_PDECL_8(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8
#define ORTOLM_PDECL_9(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9
#define ORTOLM_PDECL_10(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9, T10 n10
#define ORTOLM_PDECL_11(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9, T10 n10, T11 n11
// Twelve pairs, 24 arguments, is the upper end. With a count of 13 the pasted name matches no
// macro and stays in the source as an ordinary identifier followed by the pack, so a longer row
// needs a new line in each family it is used with.
#define ORTOLM_PDECL_12(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11, T12, n12) T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9, T10 n10, T11 n11, T12 n12

// This family serves lists that already have a fixed first parameter. The comma belongs to the
// expansion because this empty case must leave none behind; a comma written at the point of use
// would dangle here and be doubled in the other rows.
#define ORTOLM_PCDECL_0()
// For example, f(int first ORTOLM_PCDECL_1(double, x)) becomes f(int first , double x).
#define ORTOLM_PCDECL_1(T1, n1) , T1 n1
#define ORTOLM_PCDECL_2(T1, n1, T2, n2) , T1 n1, T2 n2
#define ORTOLM_PCDECL_3(T1, n1, T2, n2, T3, n3) , T1 n1, T2 n2, T3 n3
#define ORTOLM_PCDECL_4(T1, n1, T2, n2, T3, n3, T4, n4) , T1 n1, T2 n2, T3 n3, T4 n4
#define ORTOLM_PCDECL_5(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5
#define ORTOLM_PCDECL_6(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6
#define ORTOLM_PCDECL_7(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7
#define ORTOLM_PCDECL_8(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8
#define ORTOLM_PCDECL_9(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9
#define ORTOLM_PCDECL_10(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9, T10 n10
#define ORTOLM_PCDECL_11(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9, T10 n10, T11 n11
#define ORTOLM_PCDECL_12(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11, T12, n12) , T1 n1, T2 n2, T3 n3, T4 n4, T5 n5, T6 n6, T7 n7, T8 n8, T9 n9, T10 n10, T11 n11, T12 n12

// Taking the call arguments from the same pack as the declaration keeps their order and number in
// step. The names come out as plain expressions with no move or forward, so a by-value parameter
// of a move-only type cannot be passed on this way.
#define ORTOLM_PARGS_0()
#define ORTOLM_PARGS_1(T1, n1) n1
// All arguments are substituted at once, so parameters that are themselves called n1 or n2 do no
// harm: (int, n2, int, n1) gives n2, n1.
#define ORTOLM_PARGS_2(T1, n1, T2, n2) n1, n2
#define ORTOLM_PARGS_3(T1, n1, T2, n2, T3, n3) n1, n2, n3
#define ORTOLM_PARGS_4(T1, n1, T2, n2, T3, n3, T4, n4) n1, n2, n3, n4
#define ORTOLM_PARGS_5(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5) n1, n2, n3, n4, n5
#define ORTOLM_PARGS_6(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6) n1, n2, n3, n4, n5, n6
#define ORTOLM_PARGS_7(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7) n1, n2, n3, n4, n5, n6, n7
#define ORTOLM_PARGS_8(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8) n1, n2, n3, n4, n5, n6, n7, n8
#define ORTOLM_PARGS_9(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9) n1, n2, n3, n4, n5, n6, n7, n8, n9
#define ORTOLM_PARGS_10(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10) n1, n2, n3, n4, n5, n6, n7, n8, n9, n10
#define ORTOLM_PARGS_11(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11) n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11
#define ORTOLM_PARGS_12(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11, T12, n12) n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12

// Counterpart of ORTOLM_PCDECL for the call: it follows a fixed first argument and again adds no
// comma when the pack is empty.
#define ORTOLM_PCARGS_0()
#define ORTOLM_PCARGS_1(T1, n1) , n1
// With (int, a, int, b), call(obj ORTOLM_PCARGS_2(int, a, int, b)) becomes call(obj , a, b).
#define ORTOLM_PCARGS_2(T1, n1, T2, n2) , n1, n2
#define ORTOLM_PCARGS_3(T1, n1, T2, n2, T3, n3) , n1, n2, n3
#define ORTOLM_PCARGS_4(T1, n1, T2, n2, T3, n3, T4, n4) , n1, n2, n3, n4
#define ORTOLM_PCARGS_5(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5) , n1, n2, n3, n4, n5
#define ORTOLM_PCARGS_6(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6) , n1, n2, n3, n4, n5, n6
#define ORTOLM_PCARGS_7(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7) , n1, n2, n3, n4, n5, n6, n7
#define ORTOLM_PCARGS_8(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8) , n1, n2, n3, n4, n5, n6, n7, n8
#define ORTOLM_PCARGS_9(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9) , n1, n2, n3, n4, n5, n6, n7, n8, n9
#define ORTOLM_PCARGS_10(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10) , n1, n2, n3, n4, n5, n6, n7, n8, n9, n10
#define ORTOLM_PCARGS_11(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11) , n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11
#define ORTOLM_PCARGS_12(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11, T12, n12) , n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12

// Nothing is produced here, not even an empty string. Used as the initialiser of an array without
// a stated size, it leaves empty braces, from which C++ cannot deduce a length.
#define ORTOLM_PNAMES_0()
// The # operator takes the name as it is spelled when it reaches this macro, without expanding it
// further.
#define ORTOLM_PNAMES_1(T1, n1) #n1
// The comma keeps the literals apart, since adjacent string literals would be joined into one.
// (int, a, double*, val) gives "a", "val".
#define ORTOLM_PNAMES_2(T1, n1, T2, n2) #n1, #n2
#define ORTOLM_PNAMES_3(T1, n1, T2, n2, T3, n3) #n1, #n2, #n3
#define ORTOLM_PNAMES_4(T1, n1, T2, n2, T3, n3, T4, n4) #n1, #n2, #n3, #n4
#define ORTOLM_PNAMES_5(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5) #n1, #n2, #n3, #n4, #n5
#define ORTOLM_PNAMES_6(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6) #n1, #n2, #n3, #n4, #n5, #n6
#define ORTOLM_PNAMES_7(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7) #n1, #n2, #n3, #n4, #n5, #n6, #n7
#define ORTOLM_PNAMES_8(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8) #n1, #n2, #n3, #n4, #n5, #n6, #n7, #n8
#define ORTOLM_PNAMES_9(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9) #n1, #n2, #n3, #n4, #n5, #n6, #n7, #n8, #n9
#define ORTOLM_PNAMES_10(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10) #n1, #n2, #n3, #n4, #n5, #n6, #n7, #n8, #n9, #n10
#define ORTOLM_PNAMES_11(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11) #n1, #n2, #n3, #n4, #n5, #n6, #n7, #n8, #n9, #n10, #n11
#define ORTOLM_PNAMES_12(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11, T12, n12) #n1, #n2, #n3, #n4, #n5, #n6, #n7, #n8, #n9, #n10, #n11, #n12

// An empty result still fits a template argument list: std::tuple<ORTOLM_PTYPES_0()> is
// std::tuple<>.
#define ORTOLM_PTYPES_0()
// The type is kept exactly as written, so pointers, references and const survive: (const double&,
// x) gives const double&.
#define ORTOLM_PTYPES_1(T1, n1) T1
#define ORTOLM_PTYPES_2(T1, n1, T2, n2) T1, T2
#define ORTOLM_PTYPES_3(T1, n1, T2, n2, T3, n3) T1, T2, T3
#define ORTOLM_PTYPES_4(T1, n1, T2, n2, T3, n3, T4, n4) T1, T2, T3, T4
#define ORTOLM_PTYPES_5(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5) T1, T2, T3, T4, T5
#define ORTOLM_PTYPES_6(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6) T1, T2, T3, T4, T5, T6
#define ORTOLM_PTYPES_7(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7) T1, T2, T3, T4, T5, T6, T7
#define ORTOLM_PTYPES_8(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8) T1, T2, T3, T4, T5, T6, T7, T8
#define ORTOLM_PTYPES_9(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9) T1, T2, T3, T4, T5, T6, T7, T8, T9
#define ORTOLM_PTYPES_10(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10) T1, T2, T3, T4, T5, T6, T7, T8, T9, T10
#define ORTOLM_PTYPES_11(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11) T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11
// Macro parameters are matched as whole tokens, so T1 is not replaced inside T10, T11 or T12. Pair
// 12 sits at arguments 23 and 24, and this row keeps the first of them.
#define ORTOLM_PTYPES_12(T1, n1, T2, n2, T3, n3, T4, n4, T5, n5, T6, n6, T7, n7, T8, n8, T9, n9, T10, n10, T11, n11, T12, n12) T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12
