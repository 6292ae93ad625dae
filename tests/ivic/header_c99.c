/* ortolm.h alone, as strict C99. */
#include <ortolm/ortolm.h>

#include "HeaderValues.h"

#define HEADER_VALUES ortolm_header_values_c99
#define HEADER_TYPES ortolm_header_types_c99
#define HEADER_FUNCTIONS ortolm_header_functions_c99
#include "header_checks.inc"
