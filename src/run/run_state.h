// The run-wide records, put back as a run starts.
#pragma once

// Settings as before any configuration, the run's status at "nothing done"
// and its tally at nothing,
// no packet name yet, a blank screen model, and the error trap armed with
// the platform's failures handed to it. A run calls it first; so does every
// test that works on these records in process.
void ResetRunState();
