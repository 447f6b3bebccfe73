#include "netmail/scan_netmail.h"

void ScanNetmail() {}
