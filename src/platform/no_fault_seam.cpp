// The installed program's side of the fault seam: no fault is ever armed, so
// every file operation goes straight to the system. Only the test programs
// link the real seam.
#include "platform/fault_seam.h"

namespace platform {

int TakeFault(FileOp, std::string_view) { return 0; }

}  // namespace platform
