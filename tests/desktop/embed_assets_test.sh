#!/usr/bin/env bash
# The asset generator embeds index.html and exactly the files it loads, and fails loudly on a
# page it cannot embed. Usage: embed_assets_test.sh QV_EMBED_ASSETS
set -euo pipefail
gen=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$t/dist/assets"
cat > "$t/dist/index.html" <<'HTML'
<!doctype html><html><head>
<script type="module" crossorigin src="/assets/index-Ab12.js"></script>
<link rel="stylesheet" crossorigin href="./assets/index-Cd34.css">
</head><body><div id="root"></div></body></html>
HTML
echo 'console.log(1)' > "$t/dist/assets/index-Ab12.js"
echo 'body{}' > "$t/dist/assets/index-Cd34.css"
echo 'stale' > "$t/dist/assets/index-Old0.js"   # left over from an earlier page build
printf '\x89PNG\r\n\x1a\n' > "$t/icon.png"

"$gen" "$t/out.cpp" --page "$t/dist" --icon "/icons/32x32.png=$t/icon.png" || fail "generator failed on a good page"
grep -q '{"/index.html", "text/html", asset_0,' "$t/out.cpp" || fail "index.html row missing"
grep -q '"/assets/index-Ab12.js", "text/javascript"' "$t/out.cpp" || fail "script row missing"
grep -q '"/assets/index-Cd34.css", "text/css"' "$t/out.cpp" || fail "stylesheet row missing"
grep -q 'index-Old0' "$t/out.cpp" && fail "a file the page does not load was embedded"
grep -q 'page_count = 3;' "$t/out.cpp" || fail "page table should hold three files"
grep -q '"/icons/32x32.png", "image/png"' "$t/out.cpp" || fail "icon row missing"
grep -q 'icon_count = 1;' "$t/out.cpp" || fail "icon table should hold one file"

# A page whose script is missing, or a file of unknown type, fails the build and says why;
# the earlier table stays as it was.
cp "$t/out.cpp" "$t/good.cpp"
rm "$t/dist/assets/index-Ab12.js"
if "$gen" "$t/out.cpp" --page "$t/dist" 2> "$t/err"; then fail "missing script was not reported"; fi
grep -q 'index-Ab12.js' "$t/err" || fail "error does not name the missing file: $(cat "$t/err")"
cmp -s "$t/out.cpp" "$t/good.cpp" || fail "a failed run changed the table"

echo 'x' > "$t/dist/assets/index-Ab12.js"
if "$gen" "$t/out.cpp" --page "$t/dist" --icon "/icons/a.bmp=$t/icon.png" 2> "$t/err"; then fail "unknown type accepted"; fi
grep -q '/icons/a.bmp' "$t/err" || fail "error does not name the file of unknown type: $(cat "$t/err")"

if "$gen" "$t/out.cpp" --page "$t/nowhere" 2> "$t/err"; then fail "missing dist accepted"; fi
grep -q 'index.html' "$t/err" || fail "error does not name index.html: $(cat "$t/err")"
echo "embed_assets: all checks passed"
