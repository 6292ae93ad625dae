/* ortolm.h after a VISA header that defined the Vi types, as C++. */
#include "visa_types_first.h"

#include <ortolm/ortolm.h>

#include "HeaderValues.h"

extern "C" {
#define HEADER_VALUES ortolm_header_values_cxx_visa
#define HEADER_TYPES ortolm_header_types_cxx_visa
#define HEADER_FUNCTIONS ortolm_header_functions_cxx_visa
#include "header_checks.inc"
}
