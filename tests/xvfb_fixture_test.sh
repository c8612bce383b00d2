#!/bin/sh
# The Xvfb fixture's revive: a live server is left as it is; one that has ended (here killed with
# SIGKILL, as a crash would end it) is started again with what it was started with, and its end is
# told on standard error.
set -eu
fixture="$(dirname "$0")/fixtures/x11/xvfb-fixture.sh"
state=$(mktemp -d)/x11
trap 'sh "$fixture" stop "$state"; rm -rf "$(dirname "$state")"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sh "$fixture" start "$state" 320x200 --wm
first=$(cat "$state/xvfb.pid")
sh "$fixture" revive "$state" 2>"$state.err"
[ "$(cat "$state/xvfb.pid")" = "$first" ] || fail "a live server was started again"
[ ! -s "$state.err" ] || fail "revive of a live server said: $(cat "$state.err")"

kill -KILL "$first"
# Two tests may revive one display at once: it is started again once.
sh "$fixture" revive "$state" 2>"$state.err1" & sh "$fixture" revive "$state" 2>"$state.err2" &
wait
[ "$(cat "$state.err1" "$state.err2" | grep -c 'has ended')" = 1 ] ||
  fail "not told once that the server ended: $(cat "$state.err1" "$state.err2")"
[ "$(cat "$state/xvfb.pid")" != "$first" ] || fail "the ended server was not started again"
DISPLAY=$(cat "$state/display") xdpyinfo | grep -q 'dimensions: *320x200 ' ||
  fail "the new server is not the fixture's 320x200 display"
DISPLAY=$(cat "$state/display") xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
  fail "the new server has no window manager"
echo "revive: left a live server alone, started an ended one again once"
