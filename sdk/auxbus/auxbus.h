// The auxiliary bus: a machine sends its output to a numbered bus channel and
// other machines receive it from there. This host connects no bus, so every
// machine is answered as one that is not connected: the editor offers nothing,
// connecting fails and a receiver hears silence.
#pragma once

class CMachineInterface;

// Shows the bus's channel editor for the machine; the channel it is connected
// to afterwards, -1 for none.
inline int AB_ShowEditor(CMachineInterface* /*pmi*/, int /*channel*/) {
    return -1;
}

// Connects the machine's output to a channel; false when it is not connected.
inline bool AB_ConnectOutput(CMachineInterface* /*pmi*/, int /*channel*/) {
    return false;
}

// Ends the machine's connection to the bus.
inline void AB_Disconnect(CMachineInterface* /*pmi*/) {}

// Fills numsamples samples (2 per frame when stereo) with what arrived on the
// channel; false when nothing did, the samples then being silence.
inline bool AB_Receive(int /*channel*/, float* psamples, int numsamples, bool stereo) {
    const int count = numsamples > 0 ? (stereo ? 2 * numsamples : numsamples) : 0;
    for (int i = 0; psamples && i < count; ++i)
        psamples[i] = 0.0f;
    return false;
}
