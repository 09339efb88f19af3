#!/bin/sh
# size-report.sh SITE: the bytes of the player a web production ships (its WebAssembly module
# and the JavaScript module), raw and compressed as a server sends them (gzip -9) and as an
# intro packs them (xz -9e); then the studio page's own files.
site=$1
line() {
  printf '  %-26s %9d raw %9d gzip -9 %9d xz -9e\n' "$1" "$(cat $2 | wc -c)" "$(cat $2 | gzip -9 -n | wc -c)" "$(cat $2 | xz -9e | wc -c)"
}
echo "make web: the player for web productions ($site):"
line tinysong-player.wasm "$site/tinysong-player.wasm"
line tinysong.js "$site/tinysong.js"
line "both" "$site/tinysong-player.wasm $site/tinysong.js"
if [ -f "$site/index.html" ]; then
  echo "make web: the studio page and the rest of the site (open $site/index.html, or make web-serve):"
  for f in "$site"/*; do
    case "$f" in */tinysong-player.wasm|*/tinysong.js) continue ;; esac
    line "$(basename "$f")" "$f"
  done
fi
