#!/usr/bin/env bash
# Builds Veltrin with its program folder (build/app), installs the service
# "VeltrinService" with the service manager and starts it.
#
# The service manager keeps its state in $SCM_ROOT: /var/lib/scm for root,
# build/scm for anyone else (unless SCM_ROOT is set).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build

app=$PWD/build/app
program=$app/veltrind
scm=$PWD/build/platform/scm/scm
if [ "$(id -u)" -eq 0 ]; then
  export SCM_ROOT=${SCM_ROOT:-/var/lib/scm}
else
  export SCM_ROOT=${SCM_ROOT:-$PWD/build/scm}
fi

# Minimal seed documents where the site brings none.
mkdir -p "$app/config" "$app/veltrin" "$app/user"
[ -f "$app/config/configinit.xml" ] ||
  printf '<xConfig>\r\n  <ServiceProviderPort>9555</ServiceProviderPort>\r\n</xConfig>\r\n' >"$app/config/configinit.xml"
[ -f "$app/veltrin/baseinit.xml" ] || printf '<xBase/>\r\n' >"$app/veltrin/baseinit.xml"
[ -f "$app/user/userinit.xml" ] ||
  printf '<xUser>\r\n  <User>\r\n    <USER>admin</USER>\r\n    <PASSWORD>veltrin</PASSWORD>\r\n    <NAME>Administrator</NAME>\r\n    <ADMIN/>\r\n  </User>\r\n</xUser>\r\n' \
    >"$app/user/userinit.xml"

registry=$SCM_ROOT/services/VeltrinService.svc
state() { "$scm" query VeltrinService 2>/dev/null | sed -n 's/^STATE: [0-9]* //p'; }

# A registration of another program file (another checkout) makes way.
if [ -f "$registry" ] && ! grep -qxF "CommandLine=\"$program\"" "$registry"; then
  echo "Replacing the service registered for $(sed -n 's/^CommandLine=//p' "$registry")"
  if [ "$(state)" != STOPPED ]; then
    "$program" /STOP /SILENT
    "$scm" wait VeltrinService STOPPED 60
  fi
  "$program" /UNINSTALL /SILENT
fi
if [ ! -f "$registry" ]; then
  "$program" /INSTALL /SILENT
fi

case "$(state)" in
  RUNNING) echo "The service was running already." ;;
  START_PENDING | CONTINUE_PENDING) ;;  # on its way up: a start would be refused
  PAUSED) "$program" /RESUME /SILENT ;;
  *)
    "$scm" wait VeltrinService STOPPED 60 >/dev/null 2>&1 || true
    "$program" /START /SILENT
    ;;
esac
if ! "$scm" wait VeltrinService RUNNING 30 2>/dev/null; then
  echo "The service did not start. Its log says:" >&2
  tail -n 5 "$app/$(date +%Y%m%d).log" >&2 || true
  exit 1
fi

# The port and the first login, as the documents give them.
config=$app/config/config.xml
[ -f "$config" ] || config=$app/config/configinit.xml
port=$(sed -n 's:.*<ServiceProviderPort>[[:space:]]*\([0-9]*\)[[:space:]]*</ServiceProviderPort>.*:\1:p' "$config" | head -n 1)
port=${port:-9555}
seed=$PWD/site/user/userinit.xml
[ -f "$seed" ] || seed=$app/user/userinit.xml
login=$(sed -n 's:.*<USER>\(.*\)</USER>.*:\1:p' "$seed" | head -n 1)
password=$(sed -n 's:.*<PASSWORD>\(.*\)</PASSWORD>.*:\1:p' "$seed" | head -n 1)

cat <<TEXT

Veltrin is running: http://localhost:$port/veltrin/
Log in as "$login" with the password "$password" (the administrator of a new
installation, from user/userinit.xml; once changed, your own password counts).

Stop it:            SCM_ROOT=$SCM_ROOT $program /STOP
Start it again:     SCM_ROOT=$SCM_ROOT $program /START
Remove the service: SCM_ROOT=$SCM_ROOT $program /UNINSTALL
Its state:          SCM_ROOT=$SCM_ROOT $scm query VeltrinService
Daily log:          $app/YYYYMMDD.log
TEXT
if [ "$SCM_ROOT" = /var/lib/scm ]; then
  cat <<TEXT
Start it with the system (systemd):
  cp build/platform/scm/veltrin-scm.service /etc/systemd/system/ && systemctl enable veltrin-scm.service
TEXT
fi
