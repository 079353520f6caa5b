#!/usr/bin/env bash
# Runs qv_command_bridge under an address-space limit that a large document does not fit in:
# the load is refused with the out-of-memory text, the bridge goes on answering, and the other
# side keeps its unexported change, which still validates, exports and undoes.
# usage: bridge_oom_test.sh BRIDGE QV_LARGE_DOC FIXTURE_DIR SANITIZED(0|1) LIMIT_MB
set -u
bridge=$1 generator=$2 fixtures=$3 sanitized=$4 limit_mb=$5
if [[ $sanitized == 1 ]]; then
  echo "SKIP: the sanitizers reserve more address space than any limit this test could set"
  exit 77
fi
command -v prlimit > /dev/null || { echo "SKIP: prlimit is not installed"; exit 77; }
. "$(dirname "$0")/bridge_check.sh"

# The out-of-memory tests' generated document, the one the C++ tests load.
"$generator" "$work/large.xml" out-of-memory || { echo "FAIL: the large document was not written" >&2; exit 1; }

cat > "$work/requests" <<REQ
{"cmd":"parse_xml","args":{"side":"left","filePath":"$fixtures/left.xml"}}
{"cmd":"parse_xml","args":{"side":"right","filePath":"$fixtures/right.xml"}}
{"cmd":"copy_node","args":{"operation":{"source":{"side":"right","kind":"screen","uniqueId":"501"},"targetSide":"left","collisionPolicy":"autoRenameRemap"}}}
{"cmd":"parse_xml","args":{"side":"right","filePath":"$work/large.xml"}}
{"cmd":"validate_side","args":{"side":"left"}}
{"cmd":"save_as","args":{"side":"left","outputPath":"$work/left-out.xml"}}
{"cmd":"copy_node","args":{"operation":{"source":{"side":"right","kind":"screen","uniqueId":"501"},"targetSide":"left","collisionPolicy":"autoRenameRemap"}}}
{"cmd":"undo","args":{"side":"left"}}
{"cmd":"undo","args":{"side":"left"}}
{"cmd":"undo","args":{"side":"left"}}
REQ
prlimit --as=$((limit_mb << 20)) "$bridge" < "$work/requests" > "$work/answers" 2> "$work/stderr"
status=$?
mapfile -t out < "$work/answers"

((status == 0)) || fail "bridge ended with status $status: $(head -c 300 "$work/stderr")"
check 2 '{"ok":{"target":{"side":"left",' '"dirty":true}'
check 3 '{"err":"Out of memory in command `parse_xml`: the memory available ran out before it finished"}'
# The left side as the copy left it: unexported, valid, exported whole.
check 4 '{"ok":{"warnings":['
check 5 "{\"ok\":{\"side\":\"left\",\"path\":\"$work/left-out.xml\",\"dirty\":false,"
grep -q 'value="Stage"' "$work/left-out.xml" || fail "the export lacks the copied screen"
# The right side still holds its small document: it is copied from once more.
check 6 '{"ok":{"target":{"side":"left",' '"dirty":true}'
# Both copies undo, and the first undo after the export marks the side changed again.
check 7 '{"ok":{"side":"left",' '"dirty":true}'
check 8 '{"ok":{"side":"left",' '"dirty":true}'
check 9 '{"err":"Validation failed: Nothing to undo"}'
((${#out[@]} == 10)) || fail "want 10 answer lines, got ${#out[@]}"
((failures == 0)) || exit 1
echo "PASS"
