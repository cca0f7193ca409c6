/*
 * Tests the parameter-change queue: values leave in the order they entered, and a full queue holds
 * SLOTS changes and refuses more until one is popped. Repeated rounds make every slot get reused.
 * Several pushing threads with one popping thread lose no change and keep each sender's order.
 */
#include "vn_param_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Builds a change with only voice and value set, leaving the other fields at their defaults.
Tvn_paramChange valueChange(std::uint8_t voice, std::int32_t value) {
    Tvn_paramChange change;
    change.voice = voice;
    change.value = value;
    return change;
}

TEST(ParamQueueTest, ValuesComeOutInOrderAndAFullQueueRefusesUntilOneIsTaken) {
    Tvn_paramQueue queue;
    Tvn_paramChange out;
    EXPECT_FALSE(queue.pop(out));
    // Several rounds, so that every slot is used again.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < Tvn_paramQueue::SLOTS; ++i)
            ASSERT_TRUE(queue.push(valueChange(0, static_cast<std::int32_t>(i))));
        // After SLOTS pushes the queue is full. One pop then frees room for exactly one more push.
        EXPECT_FALSE(queue.push(valueChange(0, -1)));
        ASSERT_TRUE(queue.pop(out));
        EXPECT_EQ(out.value, 0);
        EXPECT_TRUE(queue.push(valueChange(0, -2)));
        for (std::size_t i = 1; i < Tvn_paramQueue::SLOTS; ++i) {
            ASSERT_TRUE(queue.pop(out));
            EXPECT_EQ(out.value, static_cast<std::int32_t>(i));
        }
        ASSERT_TRUE(queue.pop(out));
        EXPECT_EQ(out.value, -2);
        EXPECT_FALSE(queue.pop(out));
    }
}

TEST(ParamQueueTest, SendersOnSeveralThreadsLoseNothingAndKeepTheirOrder) {
    Tvn_paramQueue queue;
    constexpr int SENDERS = 3;
    constexpr int VALUES = 20000;
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s)
        senders.emplace_back([&queue, s] {
            for (int v = 0; v < VALUES; ++v)
                while (!queue.push(valueChange(static_cast<std::uint8_t>(s), v)))
                    std::this_thread::yield();
        });
    std::vector<std::int32_t> next(SENDERS, 0);
    int received = 0;
    bool ordered = true;
    while (received < SENDERS * VALUES) {
        Tvn_paramChange out;
        if (!queue.pop(out)) {
            std::this_thread::yield();
            continue;
        }
        // next holds the value expected next from each sender.
        ordered = ordered && out.value == next[out.voice];
        next[out.voice] = out.value + 1;
        ++received;
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_TRUE(ordered);
    // Each sender's last value is VALUES - 1, so every entry of next ends at VALUES.
    EXPECT_EQ(next, std::vector<std::int32_t>(SENDERS, VALUES));
    Tvn_paramChange out;
    EXPECT_FALSE(queue.pop(out));
}

} // namespace
