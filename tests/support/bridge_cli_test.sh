#!/usr/bin/env bash
# Drives qv_command_bridge with a script of requests and checks the answer lines.
# usage: bridge_cli_test.sh BRIDGE FIXTURE_DIR CASE
set -u
bridge=$1 fixtures=$2 case=$3
. "$(dirname "$0")/bridge_check.sh"

run_bridge() {
  "$bridge" < "$work/requests" > "$work/answers"
  status=$?
  mapfile -t out < "$work/answers"
}

case $case in
session)
  cat > "$work/requests" <<REQ
{"cmd":"parse_xml","args":{"side":"left","filePath":"$fixtures/left.xml"}}
{"cmd":"parse_xml","args":{"side":"right","filePath":"$fixtures/right.xml"}}
{"cmd":"copy_node","args":{"operation":{"source":{"side":"left","kind":"screen","uniqueId":"101"},"targetSide":"right","collisionPolicy":"autoRenameRemap"}}}
{"cmd":"copy_slice_input_mask","args":{"operation":["left","201","right","601",false]}}
{"cmd":"undo","args":{"side":"right"}}
{"cmd":"redo","args":{"side":"right"}}
{"cmd":"save_as","args":{"side":"right","outputPath":"$work/out.xml"}}
{"cmd":"validate_side","args":{"side":"left"}}
{"cmd":"undo","args":{"side":"left"}}
REQ
  run_bridge
  check 0 "{\"ok\":{\"side\":\"left\",\"filePath\":\"$fixtures/left.xml\"," '"dirty":false}}'
  check 1 "{\"ok\":{\"side\":\"right\",\"filePath\":\"$fixtures/right.xml\"," '"screens":1,'
  check 2 '{"ok":{"target":{"side":"right",' '"screens":2,' '"dirty":true},"result":{"applied":true,' '"101":'
  check 3 '{"ok":{"target":{"side":"right",' '"result":{"applied":true,"warnings":[],'
  check 4 '{"ok":{"side":"right",' '"dirty":true}'
  check 5 '{"ok":{"side":"right",' '"hasInputMask":"true"' '"dirty":true}'
  check 6 "{\"ok\":{\"side\":\"right\",\"path\":\"$work/out.xml\",\"dirty\":false,\"warnings\":["
  check 7 '{"ok":{"warnings":['
  check 8 '{"err":"Validation failed: Nothing to undo"}'
  ((${#out[@]} == 9)) || fail "want 9 answer lines, got ${#out[@]}"
  head -c 39 "$work/out.xml" | grep -qx '<?xml version="1.0" encoding="UTF-8"?>' ||
    fail "export does not begin with the declaration"
  ;;
rejections)
  # Blank lines are not requests and get no answer.
  cat > "$work/requests" <<'REQ'
{"cmd":"frobnicate","args":{}}

{"cmd":"parse_xml","args":{"side":"Left","filePath":"x.xml"}}
{"cmd":"parse_xml","args":{"side":"left","filePath":"/nonexistent/qv.xml"}}
{"cmd":"copy_slice_input_mask","args":{"operation":{"sourceSide":"left","sourceSliceUniqueId":"1","targetSide":"left","targetSliceUniqueId":"2","allowOverwrite":true}}}
{"cmd":"save_as","args":{"side":"left","outputPath":"/tmp/never.xml"}}
{"cmd":
{"args":{}}
["parse_xml"]
{"cmd":"validate_side"}
REQ
  run_bridge
  check 0 '{"err":"Command frobnicate not found"}'
  check 1 '{"err":"Invalid argument `side` for command `parse_xml`: unknown variant `Left`, expected `left` or `right`"}'
  check 2 '{"err":"I/O error: No such file or directory (os error 2)"}'
  check 3 '{"err":"Validation failed: Input mask paste target must be on the opposite side."}'
  check 4 '{"err":"Document not loaded for side"}'
  check 5 '{"err":"Invalid request: '
  check 6 '{"err":"Invalid request: `cmd` must be a string"}'
  check 7 '{"err":"Invalid request: not a JSON object"}'
  check 8 '{"err":"Invalid argument `side` for command `validate_side`: missing required argument"}'
  ((${#out[@]} == 9)) || fail "want 9 answer lines, got ${#out[@]}"
  ;;
empty)
  : > "$work/requests"
  run_bridge
  ((${#out[@]} == 0)) || fail "want no answer lines, got ${#out[@]}"
  ;;
nested)
  # Arguments nested 100,000 deep get the argument rejection, not a stack overflow.
  open=$(printf '%*s' 100000 '' | tr ' ' '[') close=$(printf '%*s' 100000 '' | tr ' ' ']')
  printf '{"cmd":"undo","args":{"side":%s%s}}\n' "$open" "$close" > "$work/requests"
  run_bridge
  check 0 '{"err":' 'side' 'undo'
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac

((status == 0)) || fail "bridge exited with $status"
((failures == 0))
