#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, skipping packages
# that are already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  tshark wireshark-common
  libssl-dev openssl
  asn1c
  zlib1g-dev libminizip-dev
  libudev-dev
  unzip python3
  libxml2-utils
  clang libclang-rt-14-dev
  gpsd
  gpsd-clients
  gcovr
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether ordinary users may capture; the tests only read files.
if printf '%s\n' "${missing[@]}" | grep -qx 'wireshark-common'; then
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo_cmd[@]}" debconf-set-selections
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
