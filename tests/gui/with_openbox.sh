#!/usr/bin/env bash
# with_openbox.sh PROGRAM [ARGS...]: runs PROGRAM on an X server of its own
# (a free display, 1920 × 1080) managed by openbox, as a desktop would
# manage the program's window, and ends both afterwards.
set -u
if [ -z "${TIVORA_UNDER_XVFB:-}" ]; then
  export TIVORA_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# openbox names itself on the root window once it manages the screen.
for _ in $(seq 400); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
