#!/usr/bin/env bash
# The real window's actions on a large document, timed from the user's input (the dialog's Return
# or the click) to the settled window, under Xvfb with xdotool and screenshots, as the window test
# drives it; memory from /proc. Prints a table of figures; it checks nothing and fails only when
# the window cannot be driven.
#
#   window_bench.sh PROGRAM TOOLS_DIR SAMPLE_XML [--screens N] [--runs N] [--keep DIR] [--loads]
#
# TOOLS_DIR holds qv_make_doc and x_settle (build/default/bench/window); --screens 160 gives a
# tenth of the large document (1,600 screens, 62 MB). --keep DIR keeps the program's output and
# the screenshots of a failure. --loads times only the large document's loads into both sides.
# QV_WINDOW_BENCH_ARGS holds more options.
# A settled window shows the action's outcome with every button bright again and stays so for a
# second; an action's time is that of the first frame of it (screenshots every few tens of ms).
set -euo pipefail

program=$(realpath "$1")
tools=$(realpath "$2")
make_doc=$tools/qv_make_doc
x_settle=$tools/x_settle
sample=$(realpath "$3")
shift 3
# The build target passes its options this way.
read -r -a extra <<< "${QV_WINDOW_BENCH_ARGS:-}"
set -- "${extra[@]}" "$@"
screens=1600
runs=3
keep=
loads_only=
while (($#)); do
    case $1 in
        --screens) screens=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        --loads) loads_only=1; shift ;;
        *) echo "window_bench: unknown option $1" >&2; exit 2 ;;
    esac
done
fail() { echo "window_bench: $*" >&2; [ -z "$keep" ] || cp "$t"/*.ppm "$t"/*.log "$keep/" 2>/dev/null || true; exit 1; }
note() { echo "-- $*" >&2; }

t=$(mktemp -d)
app_pid=
xvfb_pid=
cleanup() {
    if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$t"
}
trap cleanup EXIT
[ -z "$keep" ] || mkdir -p "$keep"

# The window test's setting: a private home, no desktop session, dialogs open in the working directory.
. "$(dirname "$0")/../../tests/desktop/x_session.sh"
x_session_start "$t" || fail "Xvfb did not start: $(cat "$t/xvfb.log")"

big=$t/files/big.xml
"$make_doc" "$big" "$screens" >&2
big_bytes=$(stat -c %s "$big")
cp "$big" "$t/files/Left Big.xml"
mv "$big" "$t/files/Right Big.xml"
cp "$sample" "$t/files/Left Sample.xml"
cp "$sample" "$t/files/Right Sample.xml"
sample_bytes=$(stat -c %s "$sample")

X() { timeout 10 "$@"; }
now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
wait_until() {  # seconds command...
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.05
    done
}
shot() { X "$x_settle" shot "$t/$1.ppm"; }
changed_pixels() {  # before after region [fuzz]
    local n
    n=$(compare -metric AE -fuzz "${4:-0}%" -extract "$3" "$t/$1.ppm" "$t/$2.ppm" null: 2>&1 || true)
    echo "${n%% *}"
}
is_dark() { [ "$1" = "srgb(15,15,15)" ]; }
pixel() { convert "$t/$1.ppm" -format "%[pixel:p{$2,$3}]" info:; }
page_painted() { shot painted && is_dark "$(pixel painted 10 520)" && is_dark "$(pixel painted 1690 900)"; }
main_windows() { X xdotool search --onlyvisible --name '^qvManager$' 2>/dev/null || true; }
one_main_window() { [ "$(main_windows | wc -l)" -eq 1 ]; }
dialog_open() { X xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
dialog_closed() { ! dialog_open "$1"; }
# The right "Load XML" as bright as on the empty page: no call is under way.
page_idle() { [ "$(changed_pixels empty "$1" 110x36+1271+146 5)" -lt 10 ]; }
web_pid() { ps -o pid=,comm= --ppid "$app_pid" | awk '$2 ~ /^WebKitWebProc/ {print $1; exit}'; }
status_mb() {  # pid field
    awk -v f="$2:" '$1 == f {printf "%.0f", $2 * 1024 / 1e6}' "/proc/$1/status" 2>/dev/null
}
# The peak resident size starts again from the current one (Linux 4.0 and later).
reset_peak() { echo 5 > "/proc/$app_pid/clear_refs"; }

start_app() {
    (cd "$t/files" && exec "$program") > "$t/app.log" 2>&1 &
    app_pid=$!
    wait_until 30 one_main_window || fail "no window: $(cat "$t/app.log")"
    wait_until 30 page_painted || fail "the page did not paint"
    X xdotool mousemove 850 1000
    # The background is painted before the controls: wait for the right "Load XML", then for a
    # frame that stays.
    wait_until 30 eval 'shot empty && ! is_dark "$(pixel empty 1326 164)"' || fail "the page shows no controls"
    wait_until 30 eval 'cp "$t/empty.ppm" "$t/prev.ppm" && sleep 0.3 && shot empty &&
        [ "$(changed_pixels prev empty 1700x1040+0+0 5)" -lt 50 ]' || fail "the empty page does not settle"
}
stop_app() {
    kill -TERM "$app_pid" 2>/dev/null || true
    wait_until 20 eval '! kill -0 "$app_pid" 2>/dev/null' || kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    if [ -n "$keep" ]; then cat "$t/app.log" >> "$keep/app.log"; fi
}

# Waits until the window shows a change from the shot named $1 in region $2, with the page idle,
# and stays so for a second; sets settled_at to the time of the first frame of that state.
quiet_ms=1000
settle() {  # before region
    settled_at=$("$x_settle" wait "$t/$1.ppm" "$t/empty.ppm" "$2" "$quiet_ms" 120 "$t/settled.ppm")
}

results=$t/results   # lines: what run seconds 0 peak-MB before-MB
record() { echo "$1 $run $2 ${3:-0} ${4:-} ${5:-}" >> "$results"; }

# Clicks at x,y (or presses keys) and times it to the settled window; the peak of the qvManager
# process is read then.
act() {  # name before-shot region x y
    local before_mb t0
    before_mb=$(status_mb "$app_pid" VmRSS)
    reset_peak
    t0=$(now)
    X xdotool mousemove "$4" "$5" click 1 mousemove 850 1000
    settle "$2" "$3" || fail "$1 did not settle"
    record "$1" "$(since "$t0" "$settled_at")" 0 "$(status_mb "$app_pid" VmHWM)" "$before_mb"
    cp "$t/settled.ppm" "$t/$1.ppm"
    last=$1
}

# Opens the dialog with a click at x,y (timed until it shows), types the file name, and times its
# Return to the settled window. A Return that only closes the location entry's completion is not
# the one timed.
load() {  # name x y file region
    local t0 before_mb
    cp "$t/$last.ppm" "$t/before_load.ppm"
    t0=$(now)
    X xdotool mousemove "$2" "$3" click 1 mousemove 850 1000
    wait_until 20 dialog_open "Open File" || fail "$1: no open dialog"
    record "$1_dialog" "$(since "$t0" "$(now)")"
    sleep 1
    X xdotool key --clearmodifiers ctrl+l
    sleep 0.3
    X xdotool type --delay 20 "$4"
    sleep 0.7
    before_mb=$(status_mb "$app_pid" VmRSS)
    reset_peak
    t0=$(now)
    X xdotool key Return
    if ! wait_until 1 dialog_closed "Open File"; then
        t0=$(now)
        X xdotool key Return
    fi
    wait_until 10 dialog_closed "Open File" || fail "$1: the open dialog did not close"
    settle before_load "$5" || fail "$1 did not settle"
    record "$1" "$(since "$t0" "$settled_at")" 0 "$(status_mb "$app_pid" VmHWM)" "$before_mb"
    cp "$t/settled.ppm" "$t/$1.ppm"
    last=$1
}
last=empty

# Where the page's controls are in a 1700-pixel-wide window (the window sits at 0,0).
left_pane=760x600+70+130
right_pane=760x600+870+130
window_all=1700x1040+0+0
left_load=(537 164)
right_load=(1326 164)
right_export=(1427 164)
right_undo=(1508 164)
right_redo=(1579 164)
left_first_screen_copy=(765 446)
left_first_slice_copy=(766 482)
left_search=(270 376)

# Exports the right side through the save dialog (its proposed name), timing its Return to the
# complete file and to the settled window.
export_right() {
    local t0 before_mb file="$t/files/Right Big_export.xml"
    rm -f "$file"
    X xdotool mousemove "${right_export[@]}" click 1 mousemove 850 1000
    wait_until 20 dialog_open "Export Right XML" || fail "no save dialog"
    sleep 1
    before_mb=$(status_mb "$app_pid" VmRSS)
    reset_peak
    t0=$(now)
    X xdotool key Return
    wait_until 120 test -e "$file" || fail "no export at $file"
    # The file appears under its name only once it is complete: it is written beside it and renamed.
    record export_file_complete "$(since "$t0" "$(now)")"
    tail -c 100 "$file" | grep -q '</XmlState>' || fail "the export is cut off"
    settle "$last" "$window_all" || fail "export did not settle"
    record export "$(since "$t0" "$settled_at")" 0 "$(status_mb "$app_pid" VmHWM)" "$before_mb"
    cp "$t/settled.ppm" "$t/export.ppm"
    last=export
}

# The web process's size before a search in the left tree, with its results, and once they are
# cleared (right away and after a few seconds, when the collector has had its chance).
search_memory() {
    local web
    web=$(web_pid)
    [ -n "$web" ] || fail "no web process"
    record web_rss_before_search 0 0 "$(status_mb "$web" VmRSS)"
    X xdotool mousemove "${left_search[@]}" click 1
    local t0
    t0=$(now)
    X xdotool type --delay 0 "Slice 1"
    X xdotool mousemove 850 1000
    settle "$last" "$left_pane" || fail "the search did not settle"
    record search "$(since "$t0" "$settled_at")" 0
    record web_rss_with_results 0 0 "$(status_mb "$web" VmRSS)"
    cp "$t/settled.ppm" "$t/searched.ppm"
    X xdotool mousemove "${left_search[@]}" click 1 key ctrl+a BackSpace
    X xdotool mousemove 850 1000
    t0=$(now)
    settle searched "$left_pane" || fail "clearing the search did not settle"
    record search_cleared "$(since "$t0" "$settled_at")" 0
    record web_rss_after_clear 0 0 "$(status_mb "$web" VmRSS)"
    sleep 5
    record web_rss_after_clear_5s 0 0 "$(status_mb "$web" VmRSS)"
    cp "$t/settled.ppm" "$t/search_cleared.ppm"
    last=search_cleared
}

for run in $(seq "$runs"); do
    if [ -n "$loads_only" ]; then
        note "run $run: loading the large document ($big_bytes bytes)"
        start_app
        last=empty
        load load_left_first "${left_load[@]}" "Left Big.xml" "$left_pane"
        load load_right "${right_load[@]}" "Right Big.xml" "$right_pane"
        stop_app
        continue
    fi
    note "run $run: the sample ($sample_bytes bytes)"
    start_app
    last=empty
    load sample_load_left_first "${left_load[@]}" "Left Sample.xml" "$left_pane"
    load sample_load_right "${right_load[@]}" "Right Sample.xml" "$right_pane"
    # The other file, so that the pane shows a change (its path).
    load sample_load_left_again "${left_load[@]}" "Right Sample.xml" "$left_pane"
    stop_app

    note "run $run: the large document ($big_bytes bytes)"
    start_app
    last=empty
    load load_left_first "${left_load[@]}" "Left Big.xml" "$left_pane"
    load load_right "${right_load[@]}" "Right Big.xml" "$right_pane"
    act copy_screen "$last" "$window_all" "${left_first_screen_copy[@]}"
    act undo copy_screen "$window_all" "${right_undo[@]}"
    act redo undo "$window_all" "${right_redo[@]}"
    act copy_slice redo "$window_all" "${left_first_slice_copy[@]}"
    # The same screen again: the first copy after the loads once cost far more than later ones.
    act copy_screen_again copy_slice "$window_all" "${left_first_screen_copy[@]}"
    export_right
    search_memory
    load load_left_again "${left_load[@]}" "Right Big.xml" "$left_pane"
    stop_app
done

# One row per measured figure: the range over the runs.
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
echo "window benchmark: large document $(mb "$big_bytes") MB ($screens screens), sample $sample_bytes bytes, $runs run(s)"
awk -v big="$big_bytes" -v small="$sample_bytes" '
    function range(lo, hi, f) { return sprintf(f, lo) == sprintf(f, hi) ? sprintf(f, lo) : sprintf(f "-" f, lo, hi) }
    {
        k = $1
        if (!(k in n)) { order[++keys] = k; n[k] = 0 }
        n[k]++
        v = $3 + 0; if (n[k] == 1 || v < tlo[k]) tlo[k] = v; if (n[k] == 1 || v > thi[k]) thi[k] = v
        if ($5 != "") {
            p = $5 + 0; if (!(k in plo) || p < plo[k]) plo[k] = p; if (!(k in phi) || p > phi[k]) phi[k] = p
        }
        if ($6 != "") {
            b = $6 + 0; if (!(k in blo) || b < blo[k]) blo[k] = b; if (!(k in bhi) || b > bhi[k]) bhi[k] = b
            d = $5 - $6; if (!(k in glo) || d < glo[k]) glo[k] = d; if (!(k in ghi) || d > ghi[k]) ghi[k] = d
        }
    }
    END {
        printf "%-26s %12s %11s %11s %11s %12s\n", "figure", "seconds", "peak MB", "before MB", "peak/file", "growth/file"
        for (i = 1; i <= keys; i++) {
            k = order[i]
            size = k ~ /^sample_/ ? small : big
            secs = k ~ /^web_rss/ ? "" : range(tlo[k], thi[k], "%.2f")
            peak = k in plo ? range(plo[k], phi[k], "%.0f") : ""
            before = k in blo ? range(blo[k], bhi[k], "%.0f") : ""
            ratio = growth = ""
            if ((k in plo) && (k in blo)) {
                ratio = range(plo[k] * 1e6 / size, phi[k] * 1e6 / size, "%.1f")
                growth = range(glo[k] * 1e6 / size, ghi[k] * 1e6 / size, "%.2f")
            }
            printf "%-26s %12s %11s %11s %11s %12s\n", k, secs, peak, before, ratio, growth
        }
    }' "$results"
