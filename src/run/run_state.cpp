/*
 * Returns each process-wide record to its starting state, mostly through the reset its owner
 * provides, with settings simply replaced by a fresh value. RunNetShip calls it ahead of
 * everything else that touches these records.
 */
#include "run/run_state.h"

#include "config/settings.h"
#include "errors/error_trap.h"
#include "netmail/packing_group.h"
#include "output/console_view.h"
#include "output/log_channel.h"
#include "output/operator_lines.h"
#include "output/output.h"
#include "output/screen.h"
#include "outbound/outbound.h"
#include "packet/packet_name.h"
#include "platform/directories/directory.h"
#include "platform/directories/dos_path.h"
#include "platform/directories/held_directories.h"
#include "platform/failure_report.h"
#include "platform/files/working_name.h"
#include "platform/process/stop_signals.h"
#include "record/node_record.h"

void ResetRunState() {
  settings = Settings{};
  ResetRunTally();
  ForgetPacketNames();
  ResetScreen();
  ForgetView();
  ForgetHeldOutput();
  ForgetLogChannel();
  platform::ForgetFailures();
  ArmErrorTrap();
  // Before the directories: its working files are named relative to them.
  ForgetPackingGroups();
  platform::ForgetListing();
  platform::ForgetDirectories();
  platform::ForgetWorkingNames();
  ForgetNodeRecord();
  ForgetOutbound();
  // This drops a stop noted earlier, which is why RunNetShip calls the reset before it installs
  // its handlers.
  platform::ForgetStopSignal();
}
