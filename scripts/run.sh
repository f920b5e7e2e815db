#!/usr/bin/env bash
# Builds Veltrin and starts the service with its default site.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
echo "Veltrin is built in build/. The service is not yet available."
