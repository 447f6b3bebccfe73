#!/bin/sh
# Installs the Debian packages the tests need, when they are missing.
set -e
packages="cmake g++ make liburing-dev libgtest-dev faketime tmux crashmail binkd clang libclang-rt-14-dev groff-base man-db time debhelper dpkg-dev fakeroot lintian git strace mandoc systemd-container debootstrap"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -ne 0 ]; then
  echo "run as root to install:$missing" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
