#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Solvane needs.
# Idempotent: when everything is already present it returns without touching apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  libpcre2-dev libgumbo-dev libicu-dev nlohmann-json3-dev libbrotli-dev
  libcpp-httplib-dev libsodium-dev minisign
  libboost-dev libboost-system-dev libcli11-dev libhiredis-dev redis-server
  libwebkit2gtk-4.1-dev libgtk-3-dev
  librsvg2-bin icnsutils
  xvfb xauth dbus dbus-x11 xdotool xclip x11-utils imagemagick
  chromium fonts-dejavu-core
  desktop-file-utils appstream lintian dpkg-dev fakeroot man-db bash-completion mmdebstrap
  nodejs npm
  wrk haproxy nghttp2-server
  clang-format clang-tidy-16
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from outside Debian's packages on a prepared machine;
# they count as present when the commands exist.
filtered=()
for p in "${missing[@]}"; do
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 || filtered+=("$p") ;;
    npm) command -v npm >/dev/null 2>&1 || filtered+=("$p") ;;
    *) filtered+=("$p") ;;
  esac
done

if [ "${#filtered[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${filtered[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${filtered[@]}"
