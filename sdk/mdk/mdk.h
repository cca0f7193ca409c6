// Machines include the development kit as <mdk/mdk.h> as well as <mdk.h>.
#pragma once

#include "../mdk.h"
