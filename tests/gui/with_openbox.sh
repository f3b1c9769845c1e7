#!/usr/bin/env bash
# with_openbox.sh PROGRAM [ARGS...]: runs PROGRAM on an X server of its own
# (1920 × 1080, on a display the server picks free itself, so tests run side
# by side never share one) managed by openbox, as a desktop would manage the
# program's window, and ends both afterwards.
set -u
work="$(mktemp -d /tmp/tivora-openbox-XXXXXX)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
read -r number <"$work/display"
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${number:-}" ]; then
  echo "with_openbox.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# openbox names itself on the root window once it manages the screen.
for _ in $(seq 400); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
"$@"
