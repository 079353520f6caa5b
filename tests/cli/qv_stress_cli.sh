#!/usr/bin/env bash
# One qv_stress command-line case: qv_stress_cli.sh <qv_stress> <case> <fixtures dir>
set -u
bin=$1
case_name=$2
fixtures=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

fail() { echo "FAIL [$case_name]: $*" >&2; exit 1; }

# Runs qv_stress with the given arguments; leaves status, out and err behind.
run() {
    "$bin" "$@" >"$tmp/stdout.txt" 2>"$tmp/stderr.txt"
    status=$?
    [ -s "$tmp/stdout.txt" ] && fail "standard output is not empty: $(cat "$tmp/stdout.txt")"
    return 0
}

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1; stderr: $(cat "$tmp/stderr.txt")"; }
expect_err() { [ "$(cat "$tmp/stderr.txt")" = "$1" ] || fail "stderr was '$(cat "$tmp/stderr.txt")', expected '$1'"; }

usage='qv_stress usage:
  --profile <fast|balanced|deep>
  --seed <u64>
  --template <path>
  --docs <n>
  --pairs <n>
  --ops-per-pair <n>
  --invalid-rate <0..1>
  --out-dir <path>
  --replay <case.json>
  --minimize'

case $case_name in
usage_text)
    run --help
    expect_status 0
    [ "$(wc -c <"$tmp/stderr.txt")" -eq 212 ] || fail "usage is $(wc -c <"$tmp/stderr.txt") bytes"
    printf '%s\n' "$usage" | cmp -s - "$tmp/stderr.txt" || fail "usage text differs: $(cat "$tmp/stderr.txt")"
    ;;
help_anywhere)
    run --docs 0 -h
    expect_status 0
    expect_err "$usage"
    run --bogus --help
    expect_status 0
    expect_err "$usage"
    run --HELP
    expect_status 1
    expect_err "qv_stress failed: Unknown flag '--HELP'. Use --help to see supported flags."
    ;;
help_in_value_position)
    run --template -h
    expect_status 0
    expect_err "$usage"
    ;;
bad_seed)
    run --seed x
    expect_status 1
    expect_err "qv_stress failed: Invalid --seed value 'x'.: invalid digit found in string"
    ;;
unknown_flag)
    run --seed=5
    expect_status 1
    expect_err "qv_stress failed: Unknown flag '--seed=5'. Use --help to see supported flags."
    ;;
replay_checks_flags_first)
    run --replay case.json --docs 0
    expect_status 1
    expect_err "qv_stress failed: --docs must be > 0"
    ;;
missing_template)
    run --template missing.xml --docs 1
    expect_status 1
    grep -q "^qv_stress failed: Unable to parse template $tmp/missing.xml: I/O error: " "$tmp/stderr.txt" ||
        fail "stderr: $(cat "$tmp/stderr.txt")"
    [ "$(wc -l <"$tmp/stderr.txt")" -eq 1 ] || fail "more than one line: $(cat "$tmp/stderr.txt")"
    ;;
default_run)
    # The shipped template, the fast profile and the default seed; a passing run writes no case.
    run
    expect_status 0
    grep -Eqx 'Stress run complete profile=fast seed=10508078 docs=40 pairs=100 attempted=[0-9]+ succeeded=[0-9]+' \
        "$tmp/stderr.txt" || fail "stderr: $(cat "$tmp/stderr.txt")"
    ;;
replay_round_trip)
    # A failing run (a screen outside the screen list cannot be copied), then its replay.
    run --template "$fixtures/stray_screen.xml" --docs 3 --pairs 40 --seed 7 --invalid-rate 0 --out-dir out
    expect_status 1
    head -n1 "$tmp/stderr.txt" | grep -Eq "^qv_stress failed: Stress failure on pair [0-9]+ step [0-9]+\. Artifacts: $tmp/out/[0-9]+_7$" ||
        fail "stderr: $(cat "$tmp/stderr.txt")"
    message=$(sed -n 2p "$tmp/stderr.txt")
    dir=$(head -n1 "$tmp/stderr.txt" | sed 's/.*Artifacts: //')
    [ -f "$dir/case.json" ] || fail "no case.json in $dir"
    run --replay "$dir/case.json"
    expect_status 0
    grep -Eqx 'Replay reproduced=true step=[0-9]+ comparedSteps=[0-9]+' <(head -n1 "$tmp/stderr.txt") ||
        fail "stderr: $(cat "$tmp/stderr.txt")"
    [ "$(sed -n 2p "$tmp/stderr.txt")" = "$message" ] || fail "replay message '$(sed -n 2p "$tmp/stderr.txt")' vs '$message'"
    # A broken case is an error line and status 1.
    printf '{}' >"$dir/case.json"
    run --replay "$dir/case.json"
    expect_status 1
    grep -q "^qv_stress failed: failed to parse case file $dir/case.json: " "$tmp/stderr.txt" || fail "stderr: $(cat "$tmp/stderr.txt")"
    ;;
replay_refuses_bad_trace_item)
    # A trace of a million zeros is refused at its first item.
    { printf '{\n  "operationTrace": ['; yes '0,' | head -n 1000000 | tr -d '\n'; printf '0]\n}'; } >case.json
    run --replay case.json
    expect_status 1
    expect_err "qv_stress failed: failed to parse case file $tmp/case.json: invalid type: integer \`0\`, expected struct OperationTraceItem at line 2 column 22"
    ;;
invalid_utf8_argument)
    run --template "$(printf 'a\xffb')"
    expect_status 1
    grep -q '^qv_stress failed: Argument 2 is not valid UTF-8' "$tmp/stderr.txt" || fail "stderr: $(cat "$tmp/stderr.txt")"
    ;;
*)
    fail "unknown case"
    ;;
esac
exit 0
