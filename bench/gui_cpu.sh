#!/usr/bin/env bash
# CPU use of the interactive program under Xvfb at the default update rate:
# the GUI thread and the whole process, with the demo song stopped and then
# playing (F5), each measured from /proc/<pid>/task/*/stat over SECONDS.
#   bench/gui_cpu.sh <program folder> [seconds, default 30]
set -euo pipefail
folder=$(cd "$1" && pwd)
seconds=${2:-30}
display=:$((90 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$gui" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true' EXIT
sleep 2
export DISPLAY=$display VANTLE_REGISTRY=
(cd "$folder" && exec ./vantle_gui) >/dev/null 2>&1 &
gui=$!
sleep 10 # start-up: the heartbeat's first tick loads the demo song

# Clock ticks used so far: by the GUI thread (task id = process id), and by all threads.
ticks() {
    local gui_ticks=0 all=0 task fields
    for task in /proc/"$gui"/task/*; do
        fields=$(sed 's/.*) //' "$task/stat" 2>/dev/null) || continue
        set -- $fields
        all=$((all + ${12} + ${13}))
        [ "${task##*/}" = "$gui" ] && gui_ticks=$((${12} + ${13}))
    done
    echo "$gui_ticks $all"
}

measure() {
    local before after hz
    hz=$(getconf CLK_TCK)
    read -r g0 a0 <<<"$(ticks)"
    sleep "$seconds"
    read -r g1 a1 <<<"$(ticks)"
    awk -v g=$((g1 - g0)) -v a=$((a1 - a0)) -v hz="$hz" -v s="$seconds" -v what="$1" \
        'BEGIN { printf "%-8s GUI thread %5.1f %% of a core, whole process %5.1f %%\n", what, 100 * g / hz / s, 100 * a / hz / s }'
}

measure stopped
# No window manager: focus the main window by hand, then press F5.
window=$(xdotool search --onlyvisible --pid "$gui" --name "Vantle" | head -1)
xdotool windowfocus --sync "$window" key F5
sleep 2
measure playing
