#!/usr/bin/env bash
# Installs the build into a scratch prefix and validates what a desktop reads there: the desktop
# entry, the metainfo and its launchable, and the icons.
# usage: validate_install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
shopt -s nullglob
desktop=("$prefix"/share/applications/*.desktop)
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
[ ${#desktop[@]} -eq 1 ] || fail "expected one desktop entry, found ${#desktop[@]}"
[ ${#metainfo[@]} -eq 1 ] || fail "expected one metainfo file, found ${#metainfo[@]}"

# desktop-file-validate exits 0 on warnings; any output counts as a failure here.
out=$(desktop-file-validate "${desktop[0]}" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --no-color "${metainfo[0]}" || fail "appstreamcli validate"
# The tree check also finds the desktop entry the metainfo launches and the icons it names.
appstreamcli validate-tree --no-net --no-color "$prefix" || fail "appstreamcli validate-tree"
echo "ok: $(basename "${desktop[0]}") $(basename "${metainfo[0]}")"
