// Symbol visibility of the client runtime (installed as ortolm/com/Export.h).
#pragma once

#include "ortolm/com/Export.h"
