/*
 * Tests for vn_song_digest::songDigest on a small song. The fixture uses SongBuilder to build a
 * master and one generator connected to it. The generator has a single byte global, "Volume", and
 * a 16-tick pattern played by one event. The tests check three things: the digest queries machine
 * parameters without holding the song lock; it changes when a save would keep something different
 * but not when playback state changes; and it stays constant while another thread renders under
 * the lock.
 */
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_song_digest.h"
#include "vn_song_lock_probe.h"
#include "vn_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

class SongDigestTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    Tvn_song song;
    vn_test::SongBuilder build{song, programFolder};

    SongDigestTest() {
        socket.description.globals = {vn_test::fakeParameter(pt_byte, "Volume", 0, 254, 255, MPF_STATE, 64)};
        build.master();
        const int generator = build.generator();
        build.connect(generator, 0);
        // Arguments are tick 0, group 1 (globals), voice 0, index 0, value 32, so the pattern has
        // one stored cell that edits later in this file can change.
        build.pattern(generator, "P", 16).SetValue(0, 1, 0, 0, 32);
        build.event(generator, 0, 0, 16, 0);
        build.finish();
    }
};

TEST_F(SongDigestTest, TheDriverThreadMayRenderWhileTheDigestReads) {
    int probes = 0;
    int busy = 0;
    // The fake socket calls the probe on each parameter read. Counting the reads made while the
    // song lock is taken shows whether the digest holds the lock while it queries machines.
    socket.setGetParamProbe([&] {
        ++probes;
        busy += vn_test::songLockFree(song) ? 0 : 1;
    });
    vn_song_digest::songDigest(song);
    socket.setGetParamProbe(nullptr);
    // probes above zero shows the digest really read parameters. busy equal to zero shows none of
    // those reads happened under the lock.
    EXPECT_GT(probes, 0);
    EXPECT_EQ(busy, 0);
}

TEST_F(SongDigestTest, WhatASaveKeepsChangesTheDigestAndPlayingDoesNot) {
    const std::uint64_t saved = vn_song_digest::songDigest(song);
    EXPECT_EQ(vn_song_digest::songDigest(song), saved);

    // Playing moves the position and the machines' current values.
    song.HOSTINFO.PLAYING = true;
    song.gotoTick(5);
    // Changing the current Volume value models what playback does, so the digest must ignore it
    // just as it ignores PLAYING and the tick position.
    song.MACHINES->ITEM[1]->setParam(1, 0, 0, 100);
    EXPECT_EQ(vn_song_digest::songDigest(song), saved);

    song.MACHINES->ITEM[1]->PATTERNS->ITEM[0]->SetValue(3, 1, 0, 0, 7);
    const std::uint64_t edited = vn_song_digest::songDigest(song);
    EXPECT_NE(edited, saved);
    // A machine's place is saved state, so moving it by 0.25 must change the digest again, away
    // from the value after the pattern edit.
    song.MACHINES->ITEM[1]->X += 0.25f;
    EXPECT_NE(vn_song_digest::songDigest(song), edited);
}

// Under ThreadSanitizer: the digest reads what the driver's thread writes
// (position, values, levels) without a race.
TEST_F(SongDigestTest, ADigestTakenWhileTheSongPlaysRacesWithNothing) {
    song.HOSTINFO.PLAYING = true;
    song.HOSTINFO.RENDER = true;
    std::atomic<bool> stop{false};
    // The driver thread takes songLock for each 256-sample buffer, so the digest runs between
    // buffers, just as it would against a real audio driver.
    std::thread driver([&] {
        const vn_render::FlushDenormals denormals;
        while (!stop.load()) {
            const std::lock_guard lock(song.songLock);
            song.renderOneBuffer(256);
        }
    });
    // All 20 later digests must equal the first, even though rendering keeps moving the position
    // and values the whole time.
    const std::uint64_t first = vn_song_digest::songDigest(song);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(vn_song_digest::songDigest(song), first);
    stop = true;
    driver.join();
}

} // namespace
