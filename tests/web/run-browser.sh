#!/bin/sh
# The studio page in headless Chromium (browser_studio.js says what it checks). Screenshots land
# in WORK_DIR.
#   run-browser.sh WEB_BUILD TINYSONG TINYSONG_PACK WORK_DIR S3M
web=$1
here=$(dirname "$0")
if [ ! -f "$web/site/index.html" ]; then
  echo "skipped: no studio page in $web (make web builds it)"
  exit 77
fi
if [ ! -f "$5" ]; then
  echo "skipped: $5 is missing (the S3M songs of the shared folder beside the repository)"
  exit 77
fi
for tool in node "${CHROMIUM:-chromium}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: no $tool (make test installs Debian's nodejs and chromium)"
    exit 77
  fi
done
rm -rf "$4/profile"
exec node "$here/browser_studio.js" "$web/site" "$2" "$3" "$4" "$5"
