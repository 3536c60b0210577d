#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the window's run time need
# (only those missing).
set -euo pipefail
PKGS=(build-essential cmake pkg-config
      qtbase5-dev libqt5svg5-dev qttools5-dev qttools5-dev-tools
      libasio-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev libjsoncpp-dev
      zlib1g-dev libminizip-dev libsystemd-dev libacl1-dev libgtest-dev libgmock-dev libbenchmark-dev
      7zip iproute2 libcap2-bin dbus-daemon fonts-wqy-microhei qttranslations5-l10n xvfb openssl
      curl python3)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
