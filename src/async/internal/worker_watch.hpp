// Between a blocking job's hand-off and the runtime's workers: whether the worker thread
// that runs this handler should skip its watch for more work before it sleeps. Internal to
// the async component.
#pragma once

namespace verided::async::internal {

// The current handler handed a long blocking job to a blocking thread.
void note_long_job_handed_off();

// Whether the last handler on this thread did so; clears the note.
bool take_long_job_handed_off();

}  // namespace verided::async::internal
