#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need
# (only what is missing), and builds and starts the program. Sourced by the
# scripts in tools/.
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
# so they can say otherwise). BONKBELL_JOBS jobs at once (all cores by default).
bonkbell_build() {
  local dir="$1"
  shift
  cmake -S "$BONKBELL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBONKBELL_WARNINGS_AS_ERRORS=ON \
    "$@" >/dev/null
  cmake --build "$dir" -j "${BONKBELL_JOBS:-$(nproc)}"
}

# bonkbell_start PROGRAM [ARGS...]: runs PROGRAM with a display and a session
# bus, starting a private Xvfb (with a compositor, so translucent windows
# render) and a private D-Bus session for it where there is none, and ends the
# shell with the program's exit status. Everything started for the program ends
# with it, also when the shell is interrupted, terminated or hung up: the
# signal is handed on to the program, and the shell waits for it to end.
bonkbell_start() {
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec "$@"
  fi
  BONKBELL_RUNTIME="$(mktemp -d /tmp/bonkbell-run.XXXXXX)"
  BONKBELL_HELPERS=()
  # Until the program runs, a signal ends the shell; the EXIT trap ends what
  # was started so far.
  trap 'bonkbell_end_helpers; rm -rf "$BONKBELL_RUNTIME"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP

  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "tools/run: no display; starting a private Xvfb (nothing will be visible on a screen)"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$BONKBELL_RUNTIME/display" 2>/dev/null &
    BONKBELL_HELPERS+=($!)
    bonkbell_await_file "$BONKBELL_RUNTIME/display" Xvfb
    export DISPLAY=":$(cat "$BONKBELL_RUNTIME/display")"
    xcompmgr >/dev/null 2>&1 &
    BONKBELL_HELPERS+=($!)
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$BONKBELL_RUNTIME/bus" &
    BONKBELL_HELPERS+=($!)
    bonkbell_await_file "$BONKBELL_RUNTIME/bus" "the D-Bus session"
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$BONKBELL_RUNTIME/bus")"
    export DBUS_SESSION_BUS_ADDRESS
  fi

  # In the background, so that the shell takes a signal at once rather than
  # once the program has ended; with the terminal as its input and Ctrl-C
  # ending it as in the foreground (an asynchronous command would ignore it).
  ( trap - INT QUIT; exec "$@" ) <&0 &
  BONKBELL_PROGRAM=$!
  trap 'kill -INT $BONKBELL_PROGRAM 2>/dev/null' INT
  trap 'kill -TERM $BONKBELL_PROGRAM 2>/dev/null' TERM
  trap 'kill -HUP $BONKBELL_PROGRAM 2>/dev/null' HUP
  # A signal ends a wait early: wait again until the program has ended.
  while kill -0 "$BONKBELL_PROGRAM" 2>/dev/null; do wait "$BONKBELL_PROGRAM" || true; done
  local status=0
  wait "$BONKBELL_PROGRAM" || status=$?
  exit "$status"
}

# Ends what bonkbell_start started besides the program, and what those started
# (the services the session bus started on demand, such as the keyring), and
# waits until all of it has ended.
bonkbell_end_helpers() {
  local ended=() pid
  for pid in "${BONKBELL_HELPERS[@]}"; do
    ended+=($(pgrep -P "$pid" || true) "$pid")
  done
  [ ${#ended[@]} -eq 0 ] && return 0
  kill "${ended[@]}" 2>/dev/null || true
  wait "${BONKBELL_HELPERS[@]}" 2>/dev/null || true
  # The services are not this shell's children: it cannot wait for them.
  for _ in $(seq 100); do
    for pid in "${ended[@]}"; do kill -0 "$pid" 2>/dev/null && { sleep 0.05; continue 2; }; done
    return 0
  done
}

# bonkbell_await_file FILE WHAT: waits up to 5 s for a helper to write FILE.
bonkbell_await_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "tools/run: $2 did not start" >&2
  exit 1
}
