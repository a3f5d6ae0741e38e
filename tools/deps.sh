#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need.
# Sourced by tools/test and tools/run; installs only what is missing.
BONKBELL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev libqt6opengl6-dev
  qt6-qpa-plugins qt6-image-formats-plugins
  qcoro-qt6-dev libsecret-1-dev libsecret-tools libicu-dev nlohmann-json3-dev libsimdjson-dev
  libssl-dev zlib1g-dev libx11-dev libxext-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool xcompmgr trayer imagemagick xclip jwm
  dbus dbus-x11 gnome-keyring sox fonts-dejavu-core locales desktop-file-utils
)

bonkbell_install_deps() {
  local missing=()
  local p
  for p in "${BONKBELL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "tools: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The tests pin en_US.UTF-8; make sure the C library knows it.
bonkbell_ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  fi
}

# Our own builds fail on a warning in our code (a caller's arguments come after,
# so they can say otherwise).
bonkbell_build() {
  local dir="$1"
  shift
  cmake -S "$BONKBELL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBONKBELL_WARNINGS_AS_ERRORS=ON \
    "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
