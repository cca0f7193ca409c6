// vantle_cmd: plays a song file (the first argument) or the demo song.
#include "vn_console.h"

int main(int argc, char** argv) {
    return vn_console::run(argc, argv);
}
