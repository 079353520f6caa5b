# Sourced by the window test and the window benchmarks.

# A private home with no desktop session and no settings daemon, and an X server of its own on a
# free display, under directory $1: exports HOME, the XDG directories and DISPLAY, sets xvfb_pid.
# Fails (the server's output in $1/xvfb.log) when the server does not start.
x_session_start() {
    local t=$1
    export HOME=$t/home XDG_CONFIG_HOME=$t/home/.config XDG_CACHE_HOME=$t/home/.cache \
           XDG_DATA_HOME=$t/home/.local/share XDG_STATE_HOME=$t/home/.local/state XDG_RUNTIME_DIR=$t/run \
           GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XDG_SESSION_TYPE || true
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/gtk-3.0" "$t/files"
    chmod 700 "$XDG_RUNTIME_DIR"
    # File dialogs then open in the working directory instead of "Recent", so a caller types a bare
    # file name: typing a whole path races the location entry's completion.
    printf '[Settings]\ngtk-recent-files-enabled=false\n' > "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

    : > "$t/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$t/display" > "$t/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$t/display" ] && break; sleep 0.1; done
    [ -s "$t/display" ] || return 1
    export DISPLAY=:$(head -n 1 "$t/display")
}

# Polls a command until it succeeds, for at most $1 seconds.
wait_until() {
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.25
    done
}
