// Render order and tick stepping of the song.
#include "vn_atomic.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <mutex>

// Builds the render order by scheduling, pass after pass, each machine whose pending count is
// zero. A node's RENDER is the machine's index, and its DISPATCH lists the (machine j, connection
// c) pairs whose FROMMACHINE is that machine. Example: machine 0 has no connections and machine 1
// has one connection from 0, so pending is {0, 1}. The first pass schedules 0, drops pending[1] to
// 0 and, later in the same pass, schedules 1.
void Tvn_song::createRenderTree() {
    const std::int32_t n = MACHINES->NUM;
    vn_utils::put(1, "createRenderTree: " + std::to_string(n) + " machines...");
    std::vector<std::unique_ptr<Tvn_renderTree_node>> tree;
    std::vector<std::int32_t> pending(static_cast<size_t>(n));
    std::vector<bool> waiting(static_cast<size_t>(n), true);
    // pending[i] starts at the number of connections machine i holds and falls by one as each
    // connection's source machine is scheduled.
    for (std::int32_t i = 0; i < n; ++i)
        pending[i] = MACHINES->ITEM[i]->CONS->NUM;
    std::int32_t smallest = n;
    bool scheduled = true;
    // Passes repeat while the last one scheduled anything; a machine whose count never reaches
    // zero is never scheduled and gets no node.
    while (scheduled) {
        scheduled = false;
        for (std::int32_t i = 0; i < n; ++i) {
            if (pending[i] < smallest)
                smallest = pending[i];
            if (!waiting[i] || pending[i] != 0)
                continue;
            auto node = std::make_unique<Tvn_renderTree_node>();
            node->RENDER = i;
            // waiting keeps a machine whose count stays at zero from being scheduled again in
            // later passes.
            waiting[i] = false;
            scheduled = true;
            for (std::int32_t j = 0; j < n; ++j) {
                const Tvn_connections& connections = *MACHINES->ITEM[j]->CONS;
                for (std::int32_t c = 0; c < connections.NUM; ++c) {
                    if (connections.ITEM[c]->FROMMACHINE == i) {
                        --pending[j];
                        node->DISPATCH.push_back({j, c});
                    }
                }
            }
            tree.push_back(std::move(node));
        }
    }
    if (smallest > 0)
        vn_utils::put(66, "createRenderTree: Could not completely solve the connections... "
                          "(loops? ping-pong-connections?)");
    {
        // The swap under the song lock replaces the whole order in one step; the old nodes, now in
        // tree, are destroyed after the lock is released.
        const Tvn_songLock lock(*this);
        RENDERTREE.swap(tree);
    }
    vn_utils::put(1, "createRenderTree: finished creating render-tree.");
}

// Playing machines get gotoTick_before with the wrapped new tick, then every sequence jumps, then
// playing machines get gotoTick_after with the tick they left.
void Tvn_song::gotoTick(std::uint32_t newTick) {
    const Tvn_songLock lock(*this);
    const std::uint32_t old = static_cast<std::uint32_t>(loadRelaxed(HOSTINFO.TICKPOS));
    // Wrap at the loop end by whole loop lengths; a loop needs an end above its begin.
    const std::int64_t begin = loadRelaxed(HOSTINFO.TICKLOOPBEGIN);
    const std::int64_t end = loadRelaxed(HOSTINFO.TICKLOOPEND);
    std::int64_t tick = newTick;
    if (begin >= 0 && end > begin && tick >= end) {
        const std::int64_t length = end - begin;
        // Example: begin 100, end 200, tick 250 give length 100 and 250 - 100 * (50 / 100 + 1) =
        // 150; a tick of exactly 200 becomes 100.
        tick -= length * ((tick - end) / length + 1);
    }
    newTick = static_cast<std::uint32_t>(tick);
    storeRelaxed(HOSTINFO.TICKPOS, static_cast<std::int32_t>(newTick));
    storeRelaxed(HOSTINFO.POSINTICK, 0);
    addRealtimeTick();

    // Nodes whose RENDER is not a current machine index are passed over in all three passes.
    auto machineAt = [this](const std::unique_ptr<Tvn_renderTree_node>& node) -> Tvn_machine* {
        if (!node || node->RENDER < 0 || node->RENDER >= MACHINES->NUM)
            return nullptr;
        return MACHINES->ITEM[node->RENDER].get();
    };
    const bool playing = loadRelaxed(HOSTINFO.PLAYING);
    if (playing)
        for (const auto& node : RENDERTREE)
            if (Tvn_machine* machine = machineAt(node))
                machine->gotoTick_before(newTick);
    for (const auto& node : RENDERTREE)
        if (Tvn_machine* machine = machineAt(node))
            machine->SEQUENCES->gotoTick(newTick);
    if (playing)
        for (const auto& node : RENDERTREE)
            if (Tvn_machine* machine = machineAt(node))
                machine->gotoTick_after(old);
    if (Tvn_notify_event hook = onMasterTick.load(std::memory_order_acquire))
        hook(this);
}
