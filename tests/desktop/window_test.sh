#!/usr/bin/env bash
# qvManager in a real window under Xvfb, driven with xdotool and checked from screenshots.
#
#   window_test.sh fatal PROGRAM
#   window_test.sh window PROGRAM X_CLOSE_WINDOW ARTIFACT_DIR SAMPLE_XML
#
# SAMPLE_XML is loaded into both sides through the open dialog. Every X call runs under timeout,
# so a wedged server or window fails the test instead of hanging it.
set -euo pipefail

mode=$1
program=$2
keep_shots() { :; }
fail() { echo "FAIL: $*" >&2; keep_shots; exit 1; }
note() { echo "-- $*"; }

if [ "$mode" = fatal ]; then
    set +e
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" 2>&1 >/dev/null)
    rc=$?
    set -e
    [ "$rc" -eq 1 ] || fail "exit status $rc without a display, expected 1 (stderr: $err)"
    first=$(printf '%s\n' "$err" | head -n 1)
    case "$first" in
        "qvManager: running the application failed: "?*) ;;
        *) fail "unexpected start-up failure text: $err" ;;
    esac
    note "fatal start-up: $first"
    exit 0
fi

[ "$mode" = window ] || fail "unknown mode $mode"
x_close_window=$3
artifacts=$4
sample=${5:-}
[ -f "$sample" ] || fail "no sample file at $sample"

t=$(mktemp -d)
app_pid=
xvfb_pid=
web=
cleanup() {
    if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    # A web process the test stopped would otherwise stay stopped for good.
    for p in $web; do kill -KILL "$p" 2>/dev/null || true; done
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$t"
}
trap cleanup EXIT
# A failing run leaves its screenshots and the program's output beside the artifacts.
keep_shots() {
    rm -rf "$artifacts/failed" && mkdir -p "$artifacts/failed"
    cp "$t"/*.png "$t/app.log" "$artifacts/failed/" 2>/dev/null || true
}

. "$(dirname "$0")/x_session.sh"
mkdir -p "$artifacts"
x_session_start "$t" || fail "Xvfb did not start: $(cat "$t/xvfb.log")"

X() { timeout 10 "$@"; }
shot() { X import -window root "$t/$1.png"; }
# The colour at x,y of a screenshot, e.g. "srgb(15,15,15)".
pixel() { convert "$t/$1.png" -format "%[pixel:p{$2,$3}]" info:; }
is_dark() { [ "$1" = "srgb(15,15,15)" ]; }
# The page's own background, left and right of its centred column (the window sits at 0,0).
page_painted() { shot painted && is_dark "$(pixel painted 10 520)" && is_dark "$(pixel painted 1690 900)"; }
# The shell's own close confirmation is a window of its own.
confirmation="Unexported Changes"
main_windows() { X xdotool search --onlyvisible --name '^qvManager$' 2>/dev/null || true; }
one_main_window() { [ "$(main_windows | wc -l)" -eq 1 ]; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
exited() { ! alive; }
dialog_open() { X xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
dialog_closed() { ! dialog_open "$1"; }
# A process that is gone or only waits to be reaped.
gone() { ! [ -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
helpers_gone() { for p in $helpers; do gone "$p" || return 1; done; }

start_app() {  # [working directory]
    (cd "${1:-$t/files}" && exec "$program") > "$t/app.log" 2>&1 &
    app_pid=$!
    wait_until 30 one_main_window || fail "no single visible window named qvManager: [$(main_windows)] $(cat "$t/app.log")"
    window=$(main_windows)
    # The first frame can lag the window by a second or more.
    wait_until 30 page_painted || fail "the page did not paint: $(pixel painted 10 520) at 10,520"
}

# Moves the pointer into a window found by title; with no window manager, keyboard focus follows.
point_at() {  # title
    local id
    id=$(X xdotool search --onlyvisible --name "^$1\$" | head -n 1)
    [ -n "$id" ] || fail "no window \"$1\""
    eval "$(X xdotool getwindowgeometry --shell "$id")"
    X xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
}

# Picks a file in the open or save dialog by typing its name (the dialog shows $t/files).
choose_in_dialog() {  # title name
    wait_until 20 dialog_open "$1" || fail "dialog \"$1\" did not open"
    sleep 1
    X xdotool key --clearmodifiers ctrl+l
    sleep 0.3
    X xdotool type --delay 20 "$2"
    sleep 0.5
    X xdotool key Return
    sleep 1
    if dialog_open "$1"; then X xdotool key Return; fi
    wait_until 10 dialog_closed "$1" || fail "dialog \"$1\" did not close"
}

# Number of pixels that differ between two screenshots inside a WxH+X+Y region.
changed_pixels() {  # before after region [fuzz]
    local n
    n=$(compare -metric AE -fuzz "${4:-0}%" -extract "$3" "$t/$1.png" "$t/$2.png" null: 2>&1 || true)
    echo "${n%% *}"
}
expect_change() {  # before after region what
    local n
    n=$(changed_pixels "$1" "$2" "$3")
    [ "$n" -gt 500 ] 2>/dev/null || fail "$4 did not change (${n:-?} pixels differ in $3)"
}

# Waits for the program to end and expects status 0 and no web process left behind.
expect_clean_exit() {  # what
    wait_until 20 exited || fail "still running 20 s after $1"
    set +e
    wait "$app_pid"
    local rc=$?
    set -e
    app_pid=
    [ "$rc" -eq 0 ] || fail "exit status $rc after $1, expected 0: $(cat "$t/app.log")"
    wait_until 10 helpers_gone || fail "web processes left after $1: $(ps -o pid=,comm= -p "${helpers//$'\n'/,}" || true)"
    note "$1: exit 0, web processes gone"
}
record_helpers() {
    helpers=$(pgrep -P "$app_pid" || true)
    [ -n "$helpers" ] || fail "no web processes under qvManager"
}

# The page waits for nothing: the right "Load XML" is as bright as on the empty page (every action
# button is dimmed while a call is under way, and a change seen then may be only the dimming).
page_idle() { [ "$(changed_pixels empty "$1" 110x36+1271+146 5)" -lt 10 ]; }
# Loads both samples through the open dialog and copies the left's first screen to the right.
load_both_and_copy() {
    X xdotool mousemove 850 1000
    shot empty
    X xdotool key Tab Return   # the first control of the page: the left "Load XML"
    choose_in_dialog "Open File" "Left Sample.xml"
    wait_until 20 eval 'shot left_loaded && page_idle left_loaded &&
        [ "$(changed_pixels empty left_loaded 760x600+70+130)" -gt 500 ]' ||
        fail "the left pane did not show the loaded file"

    X xdotool mousemove 1326 164 click 1 mousemove 850 1000   # right "Load XML"
    choose_in_dialog "Open File" "Right Sample.xml"
    wait_until 20 eval 'shot both_loaded && page_idle both_loaded &&
        [ "$(changed_pixels left_loaded both_loaded 760x600+870+130)" -gt 500 ]' ||
        fail "the right pane did not show the loaded file"

    X xdotool mousemove 760 446 click 1 mousemove 850 1000     # "Copy →" of the left's first screen
    # The top bar's badge turns from "Clean" to "Modified from original" (the fuzz hides the
    # badge's antialiasing, which differs between two frames of "Clean").
    wait_until 20 eval 'shot dirty && page_idle dirty && [ "$(changed_pixels both_loaded dirty 260x50+1400+25 5)" -gt 1000 ]' ||
        fail "copying a screen did not mark the project modified"
}
web_processes() { ps -o pid=,comm= --ppid "$app_pid" | awk '$2 ~ /^WebKitWebProc/ {print $1}'; }
screens_in() { grep -o '<Screen ' "$1" | wc -l; }

# The region a window covers, as WxH+X+Y.
window_region() {  # title
    local id
    id=$(X xdotool search --onlyvisible --name "^$1\$" | head -n 1)
    [ -n "$id" ] || fail "no window \"$1\""
    eval "$(X xdotool getwindowgeometry --shell "$id")"
    echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
# Presses a key until a dialog opens or closes: a button is dimmed while our dialog waits for the program.
press_until() {  # key open|closed title
    X xdotool key "$1"
    wait_until 3 "dialog_$2" "$3"
}
# ---- 1: the window and the page ----
start_app
note "window $window"
geometry=$(X xwininfo -id "$window")
width=$(awk '/^ *Width:/ {print $2}' <<< "$geometry")
height=$(awk '/^ *Height:/ {print $2}' <<< "$geometry")
[ "$width" = 1700 ] && [ "$height" = 1040 ] || fail "window is ${width}x${height}, expected 1700x1040"
# Captured first: grep -q would stop reading early and fail the pipeline through pipefail.
class=$(X xprop -id "$window" WM_CLASS)
[[ $class == *'"qvManager", "qvManager"'* ]] || fail "window class: $class"
icons=$(X xprop -id "$window" _NET_WM_ICON)
[[ $icons == *'Icon (128 x 128)'* ]] || fail "window has no 128x128 icon"
# Keyboard focus follows the pointer: there is no window manager.
X xdotool mousemove 850 1000

# ---- 2: load both sides through the open dialog, change one, and close through the confirmation ----
# The click positions are those of the editor page's layout in a 1700-pixel-wide window.
cp "$sample" "$t/files/Left Sample.xml"
cp "$sample" "$t/files/Right Sample.xml"
record_helpers

load_both_and_copy
cp "$t/dirty.png" "$artifacts/qvManager-window.png"

X "$x_close_window" "$window"
wait_until 20 dialog_open "$confirmation" || fail "closing with unexported changes asked nothing"
point_at "$confirmation"
X xdotool key Escape       # "Keep Working"
wait_until 10 dialog_closed "$confirmation" || fail "the confirmation did not go away"
alive || fail "cancelling the confirmation ended the program"
note "close guard: confirmation shown, cancel keeps the program"

# Nothing reloads the page: the context menu has no navigation entries, and no key reloads.
# A right-click on the page itself opens nothing; had it opened a menu, the right-click on the
# search field would only close that one instead of opening the field's own text menu.
X xdotool mousemove 600 50
shot before_menu
X xdotool click 3
X xdotool mousemove 264 377 click 3
# A menu is a light box of some 50000 pixels; the fuzz hides text re-rendered meanwhile.
wait_until 10 eval 'shot text_menu && [ "$(changed_pixels before_menu text_menu 300x300+264+377 10)" -gt 5000 ]' ||
    fail "no text menu for the search field: a menu on the page took the click"
[ "$(changed_pixels before_menu text_menu 300x300+600+50 10)" -lt 1000 ] ||
    fail "a context menu opened on the page itself"
X xdotool key Escape
X xdotool mousemove 264 377 click 1
X xdotool key F5 ctrl+r shift+F5 ctrl+shift+r alt+Left alt+Right BackSpace BackSpace
# Typed after the keys, so once the filter shows, the keys have been handled.
X xdotool type --delay 20 "Stage"
wait_until 10 eval 'shot after_keys && [ "$(changed_pixels dirty after_keys 740x260+90+430)" -gt 500 ]' ||
    fail "the search field did not filter the tree"
[ "$(changed_pixels dirty after_keys 260x50+1400+25 10)" -lt 100 ] ||
    fail "the page no longer shows the unexported change (it was reloaded)"
X xdotool mousemove 850 1000
note "no menu entry or key reloads the page"

X "$x_close_window" "$window"
wait_until 20 dialog_open "$confirmation" ||
    fail "the second close asked nothing (program $(alive && echo running || echo ended))"
point_at "$confirmation"
X xdotool key alt+c        # "Close Anyway"
expect_clean_exit "a confirmed close"

# ---- 3: the page's web process dies: our own dialog exports the changed side, then the page starts again ----
stopped="Page Stopped"
start_app
record_helpers
load_both_and_copy
web=$(web_processes)
[ -n "$web" ] || fail "no web process under qvManager: $(ps -o pid=,comm= --ppid "$app_pid")"
kill -KILL $web
wait_until 20 dialog_open "$stopped" || fail "no \"$stopped\" dialog after the web process died: $(cat "$t/app.log")"
# Closing the window asks first, and working on leads to that dialog, not back to the dead page.
X "$x_close_window" "$window"
wait_until 20 dialog_open "$confirmation" || fail "closing with the page dead and changes unexported asked nothing"
point_at "$confirmation"
X xdotool key Escape       # "Keep Working"
wait_until 10 dialog_closed "$confirmation" || fail "the confirmation did not go away"
alive || fail "cancelling the confirmation ended the program"
dialog_open "$stopped" || fail "\"Keep Working\" did not lead back to the \"$stopped\" dialog"

# Only the right side changed; its export is proposed under the loaded file's name.
point_at "$stopped"
region=$(window_region "$stopped")
shot before_export
wait_until 20 press_until alt+r open "Export Right XML" || fail "\"Export Right…\" opened no save dialog"
sleep 1
point_at "Export Right XML"
X xdotool key Return
wait_until 10 dialog_closed "Export Right XML" || fail "the save dialog did not close"
exported="$t/files/Right Sample_export.xml"
wait_until 20 test -s "$exported" || fail "no export at $exported: $(ls "$t/files")"
sample_screens=$(screens_in "$sample")
[ "$(screens_in "$exported")" -eq $((sample_screens + 1)) ] ||
    fail "the export holds $(screens_in "$exported") screens, expected the sample's $sample_screens and the copy"
tail -c 200 "$exported" | grep -q '</XmlState>' || fail "the export is cut off: $(tail -c 200 "$exported")"
# The dialog drops the side's button and says where it went.
wait_until 10 eval 'shot exported && [ "$(changed_pixels before_export exported "$region")" -gt 200 ]' ||
    fail "the \"$stopped\" dialog did not show the export"
cp "$t/exported.png" "$artifacts/qvManager-page-stopped.png"
note "web process killed: \"$stopped\" shown, the changed side exported from it with the copied screen"

# Restarting brings a working page back, empty; nothing is left unexported, so the close is quiet.
point_at "$stopped"
wait_until 20 press_until alt+p closed "$stopped" || fail "\"Restart Page\" did not close the dialog"
X xdotool mousemove 850 1000
wait_until 30 eval 'page_painted && [ "$(changed_pixels empty painted 1600x600+50+130 10)" -lt 500 ]' ||
    fail "the restarted page does not show both sides empty"
record_helpers
X xdotool mousemove 537 164 click 1 mousemove 850 1000   # left "Load XML"
wait_until 20 dialog_open "Open File" || fail "the restarted page cannot reach the native side"
point_at "Open File"
X xdotool key Escape
wait_until 10 dialog_closed "Open File" || fail "the open dialog did not close"
X "$x_close_window" "$window"
expect_clean_exit "a restarted page with every change exported"

# ---- 4: SIGTERM ends the program cleanly, taking its web processes with it ----
# The web process is stopped first: one busy with a large page cannot notice our end by itself.
start_app
record_helpers
web=$(web_processes)
[ -n "$web" ] || fail "no web process under qvManager: $(ps -o pid=,comm= --ppid "$app_pid")"
kill -STOP $web
kill -TERM "$app_pid"
expect_clean_exit "SIGTERM with a web process that does not answer"

# ---- 5: a path that is not UTF-8 is refused, and nothing is lost ----
# The open dialog starts in the working directory, here a folder whose name is not UTF-8.
odd=$t/files/$'\xff'
mkdir -p "$odd"
start_app "$odd"
record_helpers
cp "$sample" "$odd/Left Sample.xml"
cp "$t/painted.png" "$t/idle.png"
X xdotool mousemove 850 1000 key Tab Return
choose_in_dialog "Open File" "Left Sample.xml"
# The right "Load XML" is dimmed while the page waits; it brightens once the refusal is in
# (the fuzz hides antialiasing, not the dimming).
wait_until 20 eval 'shot refused && [ "$(changed_pixels idle refused 110x36+1271+146 5)" -lt 10 ]' ||
    fail "the page did not get over the refused path (program $(alive && echo running || echo ended))"
X xdotool mousemove 537 164 click 1 mousemove 850 1000   # left "Load XML"
wait_until 20 dialog_open "Open File" || fail "the left \"Load XML\" did not open the dialog again"
point_at "Open File"
X xdotool key Escape
wait_until 10 dialog_closed "Open File" || fail "the open dialog did not close"
note "a path that is not UTF-8 is refused; the program goes on"

# ---- 6: with nothing changed, closing the window ends the program at once ----
X "$x_close_window" "$window"
expect_clean_exit "closing a window with nothing changed"
echo "window test: all checks passed"
