#!/usr/bin/env bash
# Runs the site's browser test: installs playwright-core into tests/ when it
# is missing, then drives Debian's Chromium against the service started in a
# temporary program folder.
#
# Usage: site_browser.sh APP_DIR OUT_DIR
# Exit code 77 (skipped) when the service program or Chromium is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=${1:?usage: site_browser.sh APP_DIR OUT_DIR}
out=${2:?usage: site_browser.sh APP_DIR OUT_DIR}

if [ ! -f "$app/veltrind" ] || [ ! -x "$app/veltrind" ]; then
  echo "SKIP: the service program $app/veltrind is not built"
  exit 77
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "SKIP: /usr/bin/chromium is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec node "$here/site_browser.mjs" "$app" "$out"
