#include "core/app.h"

namespace lumarth::core {

int app_run(int, char**) { return 0; }

}  // namespace lumarth::core
