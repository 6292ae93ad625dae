/* ortolm.h after a VISA header that defined the Vi types, as strict C99. */
#include "visa_types_first.h"

#include <ortolm/ortolm.h>

#include "HeaderValues.h"

#define HEADER_VALUES ortolm_header_values_c99_visa
#define HEADER_TYPES ortolm_header_types_c99_visa
#define HEADER_FUNCTIONS ortolm_header_functions_c99_visa
#include "header_checks.inc"
