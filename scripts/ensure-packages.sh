#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# The build and the tests share one build tree, so both need the same set.
set -euo pipefail
want=(cmake make g++ pkg-config zlib1g-dev libdeflate-dev libpng-dev libgtest-dev googletest
      libbenchmark-dev icoutils g++-mingw-w64-i686-posix libz-mingw-w64-dev
      wine wine32:i386 xvfb x11-apps imagemagick fonts-dejavu-core liblnk-utils
      e2fsprogs util-linux passwd osslsigncode openssl locales)

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
