#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Safe to run again:
# packages already present are left alone and nothing is fetched when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git clang libclang-rt-dev
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools libqt5serialport5-dev
  qtquickcontrols2-5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-dialogs
  qml-module-qtquick-extras qml-module-qtquick-templates2 qml-module-qtqml-models2
  qml-module-qt-labs-settings qml-module-qt-labs-folderlistmodel qml-module-qtgraphicaleffects
  qml-module-qttest
  xvfb xauth x11-utils libxtst6 fonts-dejavu-core
  python3 python3-pil lpc21isp socat
  libqt5charts5-dev qml-module-qtcharts
  pybind11-dev python3-dev python3-pytest python3-pyqt5
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc python3-grpcio
  python3-protobuf python3-zeroconf libavahi-client-dev avahi-daemon dbus libxml2-utils
  libssl-dev openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
