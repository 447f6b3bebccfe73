#!/bin/sh
# Builds the Debian package with Debian's own tools in a copy of the sources
# under a scratch folder (default scratch/deb), so that the project's build
# trees stay as they are, and checks it with lintian. The .deb is left there.
set -e
for tool in dpkg-buildpackage dh fakeroot lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run make deps (as root)" >&2; exit 1; }
done
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-scratch/deb}")
version=$(sed -n 's/^project(NetShip VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
src="$out/netship-$version"
rm -rf "$out"
mkdir -p "$src"
# The files of the project as they stand, committed or not, without what git ignores.
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$src"
(cd "$src" && dpkg-buildpackage -us -uc -b)
lintian --fail-on error "$out"/netship_"$version"-*.deb
ls "$out"/*.deb
