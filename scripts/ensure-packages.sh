#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet.
# Quick when everything is present: it asks dpkg first and runs apt only for what is missing.
set -euo pipefail
missing=()
for pkg in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
((${#missing[@]} == 0)) && exit 0
echo "Installing Debian packages: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Some packages are daemons the tests start themselves (tinyproxy) on a loopback port of their
# own; installing them must not start them as system services. Debian asks policy-rc.d before it
# starts one: while none says otherwise, a temporary one refuses.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# A service the package enabled for the next boot stays off too.
for pkg in "${missing[@]}"; do
    if [[ $pkg == tinyproxy ]]; then
        $SUDO systemctl disable tinyproxy >/dev/null 2>&1 || true
    fi
done
