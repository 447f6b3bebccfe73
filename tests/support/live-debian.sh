#!/bin/sh
# What the live-systemd tests boot, made once and kept under the build tree:
#   live-debian.sh root CACHE   a minimal Debian, debootstrapped from this
#                               machine's own apt source and release, with
#                               systemd, binkd and the libraries the package
#                               links (liburing2); prints its directory
#   live-debian.sh deb CACHE    the package of the sources as they stand
#                               (make deb), built again only when they
#                               changed; prints the directory holding it
# Tests running side by side wait for each other on a lock.
set -e
what=$1
cache=$(realpath -m "$2")
mkdir -p "$cache"
exec 9>"$cache/$what.lock"
flock 9
case "$what" in
root)
  # A root for each list of packages: one made with another list is not
  # taken for this one.
  include=systemd,systemd-sysv,dbus,adduser,binkd,liburing2
  root="$cache/debian-$(echo "$include" | sha1sum | cut -c1-8)"
  if [ ! -d "$root" ]; then
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    rm -rf "$root.new"
    debootstrap --variant=minbase --include="$include" \
      "$suite" "$root.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
    mv "$root.new" "$root"
  fi
  echo "$root"
  ;;
deb)
  src=$(cd "$(dirname "$0")/../.." && pwd)
  sum=$(cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - 2>/dev/null |
    sha1sum | cut -c1-16)
  out="$cache/deb-$sum"
  if ! ls "$out"/*.deb >/dev/null 2>&1; then
    # Earlier sources' packages, once no boot of this test run can still use them.
    find "$cache" -maxdepth 1 -name 'deb-*' -mmin +120 -exec rm -rf {} +
    make -C "$src" deb DEB_DIR="$out" >"$cache/deb.log" 2>&1 || { tail -n 30 "$cache/deb.log" >&2; exit 1; }
  fi
  echo "$out"
  ;;
*)
  echo "usage: live-debian.sh root|deb CACHE" >&2
  exit 64
  ;;
esac
