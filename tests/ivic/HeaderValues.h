/* The constants of ortolm.h as each compilation of the header sees them: one
 * table per way of compiling (strict C99, C99 after a VISA header, C++ after a
 * VISA header), ended by a row with a null name. */
#ifndef ORTOLM_TESTS_IVIC_HEADER_VALUES_H
#define ORTOLM_TESTS_IVIC_HEADER_VALUES_H

struct OrtolmHeaderValue {
  const char* name;
  long long value;
};

/* The sizes and signedness of the Vi types, as each compilation sees them. */
struct OrtolmHeaderTypes {
  unsigned session, status, boolean, int32, int64, real64, attr, int16;
  int statusSigned, sessionUnsigned, booleanUnsigned;
};

#ifdef __cplusplus
extern "C" {
#endif
extern const struct OrtolmHeaderValue ortolm_header_values_c99[];
extern const struct OrtolmHeaderValue ortolm_header_values_c99_visa[];
extern const struct OrtolmHeaderValue ortolm_header_values_cxx_visa[];
extern const struct OrtolmHeaderTypes ortolm_header_types_c99;
extern const struct OrtolmHeaderTypes ortolm_header_types_c99_visa;
extern const struct OrtolmHeaderTypes ortolm_header_types_cxx_visa;
#ifdef __cplusplus
}
#endif

#endif
