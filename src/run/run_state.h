// The run-wide records, put back as a run starts.
#pragma once

// Every record a run holds, as before any run: settings as before any
// configuration, the tally at nothing done, no packet name, a blank screen
// and view, no output held and no log, no failure noted and the error trap
// armed with the platform's failures handed to it, no packing group, no
// directory held or listed, no working name given, no node record, OUTBOUND
// unresolved and no stop signal: a second run in one process starts as the
// first did. The console stays: it is the process's, its kind chosen by the
// caller. A run calls it first; so does every test that works on these
// records in process.
void ResetRunState();
