// The work modes a host passes to a machine's work call: whether the buffer
// holds input to read (WM_READ) and whether the machine is to write its output
// (WM_WRITE). Shared by the machine interface and dsplib.
#pragma once

#define WM_NOIO 0
#define WM_READ 1
#define WM_WRITE 2
#define WM_READWRITE 3
