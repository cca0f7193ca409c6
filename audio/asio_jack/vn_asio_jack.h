// The JACK driver module (vantle_asio_jack.so): an ASIO driver over the JACK
// audio server. It opens a JACK client named "Vantle" on the server that
// $JACK_DEFAULT_SERVER names (the default server without it; it never starts
// one), offers two 32-bit integer output channels at JACK's buffer size and
// sample rate, connects them to the first two physical playback ports, and
// turns each JACK period into one buffer switch of the host.
#pragma once

#include "vn_com.h"

namespace vn_asio_jack {

// {66E987F8-D9F4-4541-8927-90CA27BD8EF4}
inline constexpr vn_com::GUID CLSID_VantleJack = {
    0x66E987F8, 0xD9F4, 0x4541, {0x89, 0x27, 0x90, 0xCA, 0x27, 0xBD, 0x8E, 0xF4}};

inline constexpr const char* CLIENT_NAME = "Vantle";

} // namespace vn_asio_jack
