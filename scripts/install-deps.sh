#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the
# benchmarks need.  Idempotent: a second run only checks.
set -euo pipefail

native_pkgs=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev
  libtiff-dev libtiff-tools libpng-dev
  clang llvm libclang-rt-dev
  gcc-multilib g++-multilib
  imagemagick python3 python3-pil python3-numpy python3-tifffile python3-matplotlib
  libimage-exiftool-perl
  mingw-w64 g++-mingw-w64-i686 gcc-mingw-w64-i686
)
i386_pkgs=( libtiff-dev:i386 libpng-dev:i386 wine wine32:i386 )

missing=()
for p in "${native_pkgs[@]}" "${i386_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
