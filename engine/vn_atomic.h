// Relaxed atomic access to plain fields that the GUI and the driver's thread
// share (host-info fields, pattern cells).
#pragma once

#include <atomic>

template <typename T>
inline T loadRelaxed(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
inline void storeRelaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
