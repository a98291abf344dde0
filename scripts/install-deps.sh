#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need.
# Does nothing when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev libsqlcipher-dev libzip-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  xvfb xauth fonts-dejavu-core desktop-file-utils libglib2.0-bin
  qt6-pdf-dev fonts-liberation2
  hunspell libhunspell-dev hunspell-de-de libhyphen-dev hyphen-de
  libsane-dev libtiff-dev libtiff-tools qpdf
  libcurl4-openssl-dev python3-pyftpdlib
  breeze-icon-theme libqt6svg6
  libfreexl-dev python3-dbfread shapelib
  clang libclang-rt-14-dev
  qt6-multimedia-dev qt6-image-formats-plugins
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      # The checkout's path quoted for the user's shell: a blank, an "&" or
      # a quote in it stays part of the folder's name. su keeps the folder
      # it was called in, so root's command names no path at all.
      echo "Installing packages needs root, and this system has no sudo. Run once as root:" >&2
      printf "  cd %q && su -c 'bash scripts/install-deps.sh'\n" "$(cd "$(dirname "$0")/.." && pwd)" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
