#include "run/run_state.h"

#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/packing_group.h"
#include "output/operator_lines.h"
#include "output/screen.h"
#include "outbound/flow_file.h"
#include "outbound/outbound.h"
#include "packet/packet_name.h"
#include "platform/directories/dos_path.h"
#include "platform/directories/held_directories.h"
#include "record/node_record.h"
#include "run/run_status.h"

void ResetRunState() {
  settings = Settings{};
  runStatus = -1;
  ResetRunTally();
  packetName.clear();
  ResetScreen();
  ArmErrorTrap();
  // Before the directories: its working files are named relative to them.
  ForgetPackingGroups();
  platform::ForgetDirectories();
  ForgetNodeRecord();
  ForgetFlowFileState();
  ForgetOutbound();
}
