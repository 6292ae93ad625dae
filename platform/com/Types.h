// The scalar types under their Windows names (installed as ortolm/com/Types.h).
#pragma once

#include "ortolm/com/Types.h"
