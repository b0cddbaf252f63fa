#!/usr/bin/env bash
# Installs the solvane package into a clean Debian 12 root with apt and checks it as
# a user would find it: apt resolves the dependencies, every library of the binaries
# is there, solvane-cli runs, man finds the pages, the desktop entry, icons and
# completion are where the desktop and bash look for them; then the package is
# purged again.
#   test-package-install.sh [DEB]   (default: build/release/solvane_<version>_amd64.deb,
#                                    made by scripts/test-package.sh)
# When solvane-server_<version>_amd64.deb lies next to DEB, it is installed and checked
# too: its system user, its settings file and its libraries.
# Runs as root (chroot, mounts). The root is made with mmdebstrap from Debian's mirror
# and kept as a tarball in the cache folder (SOLVANE_TEST_ROOT_CACHE, by default
# /var/cache/solvane-test-root), with the downloaded packages and apt's lists (renewed
# after a day), so that later runs download little.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(solvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(readlink -f "${1:-build/release/solvane_${version}_amd64.deb}")
[ -s "$deb" ] || { echo "test-package-install: $deb is missing; run scripts/test-package.sh first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "test-package-install: needs root (chroot and mounts)" >&2; exit 1; }
command -v mmdebstrap >/dev/null || { echo "test-package-install: mmdebstrap is missing (scripts/install-deps.sh)" >&2; exit 1; }

cache=${SOLVANE_TEST_ROOT_CACHE:-/var/cache/solvane-test-root}
base=$cache/bookworm-base.tar
mirror=http://deb.debian.org/debian
mkdir -p "$cache/archives/partial" "$cache/lists"
start=$SECONDS
stamp() { echo "[$((SECONDS - start)) s] $*"; }

if [ ! -s "$base" ]; then
  stamp "making the Debian 12 root (mmdebstrap, once)"
  # man-db so that man can be asked; nothing else beyond apt's minimal system.
  mmdebstrap --variant=apt --include=man-db bookworm "$base.part" \
    "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
  mv "$base.part" "$base"
fi

root=$(mktemp -d /var/tmp/solvane-root.XXXXXX)
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
stamp "unpacking the root into $root"
tar -xf "$base" -C "$root"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount --bind "$cache/archives" "$root/var/cache/apt/archives" && mounted=("$root/var/cache/apt/archives" "${mounted[@]}")
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"; }

if [ -n "$(find "$cache/lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null)" ]; then
  stamp "apt lists from the cache"
  cp -a "$cache/lists/." "$root/var/lib/apt/lists/"
else
  stamp "apt-get update"
  in_root apt-get update -q
  rm -rf "${cache:?}/lists" && mkdir -p "$cache/lists"
  cp -a "$root/var/lib/apt/lists/." "$cache/lists/"
fi

server_deb=$(dirname "$deb")/solvane-server_${version}_amd64.deb
debs=("$deb")
[ -s "$server_deb" ] && debs+=("$server_deb")
cp "${debs[@]}" "$root/tmp/"
names=()
for d in "${debs[@]}"; do names+=("./$(basename "$d")"); done
stamp "apt-get install ${names[*]}"
in_root bash -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${names[*]}"

failures=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
stamp "checks in the root"
check "solvane is installed" test "$(in_root dpkg-query -W -f='${Status}' solvane)" = "install ok installed"
missing=$(in_root ldd /usr/bin/solvane /usr/bin/solvane-cli | grep 'not found' || true)
check "every library of solvane and solvane-cli is installed${missing:+: $missing}" test -z "$missing"
got=$(in_root solvane-cli --version)
echo "\$ solvane-cli --version"
echo "$got"
check "solvane-cli --version prints $version" test "$got" = "$version"
got=$(in_root solvane-cli classify @name)
echo "\$ solvane-cli classify @name"
echo "$got"
check "solvane-cli classify @name finds a handle" \
  test "$got" = '{"input":"@name","target":{"kind":"Handle","value":"name"}}'
for page in solvane-cli solvane; do
  got=$(in_root man -w "$page" || true)
  echo "\$ man -w $page"
  echo "$got"
  check "man -w $page finds the installed page" test "$got" = "/usr/share/man/man1/$page.1.gz"
done
rendered=$(in_root bash -c 'MANWIDTH=80 man solvane-cli 2>&1 | head -n 8' | tr -s ' ')
check "man solvane-cli renders" grep -q 'solvane-cli - find the channel ID' <<<"$rendered"
check "the desktop entry is in /usr/share/applications" \
  test -f "$root/usr/share/applications/app.solvane.desktop.desktop"
for icon in 32x32/apps/app.solvane.desktop.png 128x128/apps/app.solvane.desktop.png \
            256x256/apps/app.solvane.desktop.png scalable/apps/app.solvane.desktop.svg; do
  check "icon /usr/share/icons/hicolor/$icon" test -s "$root/usr/share/icons/hicolor/$icon"
done
check "the AppStream metadata is in /usr/share/metainfo" \
  test -f "$root/usr/share/metainfo/app.solvane.desktop.metainfo.xml"
check "the bash completion is where bash-completion loads it" \
  test -f "$root/usr/share/bash-completion/completions/solvane-cli"

if [ -s "$server_deb" ]; then
  user=$(in_root getent passwd solvane-server || true)
  echo "\$ getent passwd solvane-server"
  echo "$user"
  check "the system user solvane-server exists, without a login shell" \
    grep -Eq '^solvane-server:x:[0-9]{1,3}:.*:/usr/sbin/nologin$' <<<"$user"
  check "/etc/default/solvane-server is installed as a conffile" \
    grep -qx /etc/default/solvane-server <(in_root dpkg-query -W -f='${Conffiles}\n' solvane-server | awk 'NF {print $1}')
  missing=$(in_root ldd /usr/bin/solvane-server | grep 'not found' || true)
  check "every library of solvane-server is installed${missing:+: $missing}" test -z "$missing"
  check "the unit is where systemd looks for it" test -f "$root/usr/lib/systemd/system/solvane-server.service"
  stamp "apt-get purge solvane-server"
  in_root bash -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q solvane-server' >/dev/null
  check "purging removes /etc/default/solvane-server" test ! -e "$root/etc/default/solvane-server"
fi
stamp "apt-get purge solvane"
in_root bash -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q solvane' >/dev/null
left=$(in_root bash -c 'ls /usr/bin/solvane /usr/bin/solvane-cli /usr/share/applications/app.solvane.desktop.desktop /usr/share/doc/solvane 2>/dev/null' || true)
check "purging removes the package's files${left:+ (left: $left)}" test -z "$left"

stamp "done"
if [ "$failures" -ne 0 ]; then
  echo "test-package-install: $failures check(s) failed"
  exit 1
fi
echo "test-package-install: all checks passed"
