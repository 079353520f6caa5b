#!/usr/bin/env bash
# The geometry preview in the real window under Xvfb: loads one document on the left, shows "All
# Selected Screens", and prints how long the canvas takes to settle after a fit, after 20 wheel
# steps and after a drag, and how long an un-tick takes to change it. Figures only, no verdict.
#
#   preview_window.sh QVMANAGER DOCUMENT.xml [SETTLE_SECONDS]
#
# Times come from probe.c, which sends the input and watches the canvas's pixels on one clock: a
# settle time is from the gesture's last event to the canvas's last change within SETTLE_SECONDS
# (default 15), an un-tick time from the click to the canvas's first and last change. Zoom ends
# close enough in for the slices' grids to be drawn; the pan is done at the fitted view. The click positions
# are those of the page's layout in the 1700 × 1040 window with only the left side loaded.
set -euo pipefail
program=$1
doc=$2
settle_ms=$((${3:-15} * 1000))
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "preview_window: $*" >&2; exit 1; }
[ -f "$doc" ] || fail "no document at $doc"

t=$(mktemp -d)
app_pid=
xvfb_pid=
cleanup() {
    if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$t"
}
trap cleanup EXIT

cc -O2 -o "$t/probe" "$here/probe.c" -lX11 -lXtst || fail "cannot build the probe"

. "$here/../../../tests/desktop/x_session.sh"
x_session_start "$t" || fail "Xvfb did not start"
# The only file in the dialog's folder, so its name completes to itself.
cp "$doc" "$t/files/preview.xml"

shot() { import -window root "$t/$1.png"; }
pixel() { convert "$t/$1.png" -format "%[pixel:p{$2,$3}]" info:; }
page_painted() { shot painted && [ "$(pixel painted 10 520)" = "srgb(15,15,15)" ]; }
dialog_open() { xdotool search --onlyvisible --name '^Open File$' >/dev/null 2>&1; }
dialog_closed() { ! dialog_open; }
# The left pane's "Screens" figure is shown once the document is in.
loaded() { shot loaded && [ "$(compare -metric AE -extract 300x60+80+200 "$t/painted.png" "$t/loaded.png" null: 2>&1 || true)" -gt 300 ] 2>/dev/null; }

(cd "$t/files" && exec "$program") > "$t/app.log" 2>&1 &
app_pid=$!
wait_until 60 page_painted || fail "the page did not paint"

coproc PROBE { "$t/probe"; }
probe() { echo "$*" >&"${PROBE[1]}"; read -r answer <&"${PROBE[0]}"; echo "$answer"; }

xdotool mousemove 850 1000 key Tab Return   # the left "Load XML"
wait_until 20 dialog_open || fail "the open dialog did not open"
sleep 1
xdotool key --clearmodifiers ctrl+l
sleep 0.3
xdotool type --delay 30 preview.xml
sleep 0.5
xdotool key Delete Return
sleep 1
if dialog_open; then xdotool key Return; fi
wait_until 20 dialog_closed || fail "the open dialog did not close"
start=$SECONDS
wait_until 600 loaded || fail "the document did not load"
echo "load: $((SECONDS - start)) s"

# To the bottom of the page, then "Input Scope": "All Selected Screens".
xdotool mousemove 1660 600
for _ in $(seq 12); do xdotool click 5; sleep 0.05; done
sleep 1
xdotool mousemove 464 152 click 1
sleep 1.5
xdotool mousemove 416 208 click 1
xdotool mousemove 1660 900
canvas="722 360 104 260"
read -r first last changes <<< "$(probe watch $canvas $((settle_ms * 2)))"
echo "all screens: last change $last ms after the choice"
# QV_WINDOW_SHOTS=DIR keeps a screenshot of the page as measured, to check the positions.
if [ -n "${QV_WINDOW_SHOTS:-}" ]; then shot all && mkdir -p "$QV_WINDOW_SHOTS" && cp "$t/all.png" "$QV_WINDOW_SHOTS/"; fi

fit() { probe click 798 279 >/dev/null; probe move 1660 900 >/dev/null; probe watch $canvas "$settle_ms" >/dev/null; }
fit
probe wheel 304 336 20 up 25 >/dev/null
probe move 1660 900 >/dev/null
read -r first last changes <<< "$(probe watch $canvas "$settle_ms")"
echo "zoom, 20 wheel steps: settled $last ms after the last step ($changes changes)"

fit
probe move 400 376 >/dev/null
xdotool mousedown 1
for i in $(seq 30); do xdotool mousemove $((400 + i * 6)) $((376 + i * 2)); sleep 0.016; done
xdotool mouseup 1
probe move 1660 900 >/dev/null
read -r first last changes <<< "$(probe watch $canvas "$settle_ms")"
echo "pan: settled $last ms after the release ($changes changes)"

# The last screen lies on top of the others: its tick list row is the list's bottom one once the
# list is scrolled to its end.
fit
xdotool mousemove 700 176
# Enough steps for the end of a list of 7,200 rows; the steps past it scroll the page, which is
# then taken to its end.
xdotool click --repeat 2000 --delay 2 5
xdotool mousemove 1660 600 click --repeat 40 --delay 20 5
sleep 1
if [ -n "${QV_WINDOW_SHOTS:-}" ]; then shot untick && cp "$t/untick.png" "$QV_WINDOW_SHOTS/"; fi
# With the page at its end the list's last row and the canvas lie 76 pixels higher.
probe click 610 152 >/dev/null
probe move 1660 900 >/dev/null
read -r first last changes <<< "$(probe watch 722 360 104 184 "$settle_ms")"
echo "untick the top screen: first change $first ms after the click, last $last ms"
