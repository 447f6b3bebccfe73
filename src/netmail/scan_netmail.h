// The working step of a run: lists, orders, reads and dispatches the stored
// messages of the NetMail directory.
#pragma once

void ScanNetmail();
