/*
 * Lists leftover outbound files, taking packet flavours from the node's record and telling the
 * record which names got listed.
 */
#include "netmail/waiting_files.h"

#include <string>
#include <string_view>

#include "outbound/outbound.h"
#include "output/output.h"
#include "record/node_record.h"

ListedWaiting ListWhatWaits() {
  const ListedWaiting listed = ListWaitingFiles([](std::string_view name) {
    if (const std::optional<Flavour> flavour = WaitingPacketFlavour(name)) return *flavour;
    reportLine("Flavour Not Known, Listed As Normal Mail -> " + RunOutbound().DosPathOf(name));
    return Flavour::Normal;
  });
  // Bundle copy names are passed here too; files that a busy mailer kept back are absent.
  for (const std::string& name : listed.names) RecordPacketListed(name);
  return listed;
}
