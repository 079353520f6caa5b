# Sourced by the bridge's CLI tests: a work directory removed on exit, and checks of answer lines
# (the array `out`) that count failures instead of stopping at the first.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check INDEX PREFIX [SUBSTRING...]: answer line INDEX starts with PREFIX and contains each SUBSTRING.
check() {
  local i=$1 prefix=$2 line=${out[$1]-<no line>}
  shift 2
  [[ $line == "$prefix"* ]] || fail "line $i: want prefix $prefix, got ${line:0:300}"
  for sub in "$@"; do
    [[ $line == *"$sub"* ]] || fail "line $i: want $sub in ${line:0:300}"
  done
}
