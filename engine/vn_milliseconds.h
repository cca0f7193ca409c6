// Millisecond stamps of the program's clock (vn_utils::timeGetMSec) as whole
// numbers, the form the transport and the heartbeat keep them in.
#pragma once

#include "vn_errors.h"
#include "vn_utils.h"

#include <cmath>
#include <cstdint>

namespace vn_milliseconds {

// A stamp or a count of milliseconds rounded, halves to even; a value that is
// not finite or beyond 64 bits raises a range error.
inline std::int64_t whole(double milliseconds) {
    const double rounded = std::nearbyint(milliseconds);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9.0e18)
        throw ERangeError();
    return static_cast<std::int64_t>(rounded);
}

// round(vn_utils::timeGetMSec()).
inline std::int64_t now() {
    return whole(vn_utils::timeGetMSec());
}

} // namespace vn_milliseconds
