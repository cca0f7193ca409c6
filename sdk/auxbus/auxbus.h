// The auxiliary bus: a machine sends to a numbered input of the bus and
// receives from a numbered output; the bus calls a machine's disconnect
// callback when its connection ends. This host connects no bus: the editor
// leaves both channels unset, connecting changes nothing, a send goes nowhere,
// a receive gives silence and no callback is ever called.
#pragma once

typedef void (*AB_DisconnectCallback)(void* user);

// Lets the user pick the machine's input and output channels; *in and *out
// are left as they are when nothing is picked.
inline void AB_ShowEditor(int* /*in*/, int* /*out*/, char const* /*name*/, AB_DisconnectCallback /*cb*/,
                          void* /*user*/) {}

// Sends numsamples samples to input channel in.
inline void AB_Send(int /*in*/, float* /*psamples*/, int /*numsamples*/) {}

// Fills numsamples samples with what output channel out carries.
inline void AB_Receive(int /*out*/, float* psamples, int numsamples) {
    for (int i = 0; psamples && i < numsamples; ++i)
        psamples[i] = 0.0f;
}

// Connects the machine to input channel in (or output channel out) under
// name; cb(user) is called when the connection ends.
inline void AB_ConnectInput(int /*in*/, char const* /*name*/, AB_DisconnectCallback /*cb*/, void* /*user*/) {}
inline void AB_ConnectOutput(int /*out*/, char const* /*name*/, AB_DisconnectCallback /*cb*/,
                             void* /*user*/) {}

// Ends every connection made with user.
inline void AB_Disconnect(void* /*user*/) {}
