// Counts the allocations that the calling thread makes between start() and
// stop(): operator new is replaced for the Gear test program (the machine
// libraries' allocations come here as well); under AddressSanitizer its
// allocator hooks count instead.
#pragma once

namespace vn_gear_test {

class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    long count() const;
};

} // namespace vn_gear_test
