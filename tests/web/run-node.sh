#!/bin/sh
# The WebAssembly player under node against the Linux program (node_render.js says how).
#   run-node.sh WEB_BUILD TINYSONG TINYSONG_PACK WORK_DIR SHARED_MODULES DUMP_ROWS BUILTIN_IMAGE
web=$1
here=$(dirname "$0")
if [ ! -f "$web/site/tinysong-player-song.wasm" ]; then
  echo "skipped: no WebAssembly player in $web (make web builds it)"
  exit 77
fi
if ! command -v node >/dev/null; then
  echo "skipped: no node (make web installs Debian's nodejs)"
  exit 77
fi
exec node "$here/node_render.js" "$web/site/tinysong.js" "$web/site/tinysong-player-song.wasm" "$2" "$3" "$4" "$5" "$6" "$7"
