// Reports of faults that hosted machines raise on the audio driver's thread go
// through the log ring (vn_utils::postReport) and are written by the logging
// thread, so that a report that waits for the user (level 66) never holds up the
// sound.
#pragma once

#include "vn_utils.h"

namespace vn_machinefault {

// Reports what is queued on the calling thread (an offline render after each buffer).
inline void flush() {
    vn_utils::flushLog();
}

} // namespace vn_machinefault
