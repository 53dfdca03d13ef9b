#!/usr/bin/env bash
# Builds the Debian packages and checks them as the distribution's own tools do, then installs
# them on this machine and starts what they installed: the relay by its unit's own command line
# (there is no systemd as PID 1 here), the app under Xvfb until its main window shows.
# Needs root for dpkg. Packages that were not installed before are removed again at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
python=/usr/bin/python3

if [ "$(id -u)" != 0 ]; then
  echo "package-check: skipped: installing the packages needs root"
  exit 0
fi

step() { echo "package-check: $*"; }
fail() {
  echo "package-check: FAILED: $*" >&2
  exit 1
}

work=$(mktemp -d /tmp/lumora-package-check.XXXXXX)
state=$(mktemp -d /tmp/lumora-relay-state.XXXXXX)  # the relay's, outside root's own folder
pids=()
installed_here=()
cleanup() {
  local pid
  # Each started program leads its own process group, so helpers it spawned go with it.
  for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ ${#installed_here[@]} -gt 0 ]; then
    dpkg --purge "${installed_here[@]}" >/dev/null || echo "package-check: could not remove ${installed_here[*]}" >&2
  fi
  rm -rf "$work" "$state"
}
trap cleanup EXIT

step "building the packages"
make --no-print-directory package BUILD="$build" >"$work/package.log" 2>&1 || {
  tail -40 "$work/package.log"
  fail "make package"
}
app_deb=$(ls "$build"/packages/lumora_*.deb)
relay_deb=$(ls "$build"/packages/lumora-relay_*.deb)

step "lintian"
lintian_rc=0
lintian --fail-on error "$app_deb" "$relay_deb" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$lintian_rc" = 0 ] || fail "lintian found errors"

step "shared-library dependencies"
# dpkg-shlibdeps names what the binary links, RtMidi for MIDI among them.
dpkg-deb -f "$app_deb" Depends | grep -q 'librtmidi6' || fail "the app package does not depend on librtmidi6"

# The files as packaged, not as built.
dpkg-deb -x "$app_deb" "$work/app"
dpkg-deb -x "$relay_deb" "$work/relay"
desktop="$work/app/usr/share/applications/com.tarvel.lumora.desktop"
step "desktop-file-validate"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
# Invite links open the app: the entry takes lumora: URLs, handed to it as %u.
grep -qx 'MimeType=x-scheme-handler/lumora;' "$desktop" || fail "the desktop entry does not handle lumora: links"
grep -qx 'Exec=lumora %u' "$desktop" || fail "the desktop entry does not pass the link to the app"
step "appstreamcli validate"
appstreamcli validate --no-net "$work/app/usr/share/metainfo/com.tarvel.lumora.metainfo.xml" ||
  fail "the AppStream metadata does not validate"
for size in 16 24 32 48 64 128 256 512; do
  icon="$work/app/usr/share/icons/hicolor/${size}x${size}/apps/com.tarvel.lumora.png"
  file -b "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "icon $icon is not a $size x $size RGBA PNG"
done

step "installing"
for p in lumora lumora-relay; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || installed_here+=("$p")
done
if ! dpkg -i "$app_deb" "$relay_deb" >"$work/dpkg.log" 2>&1; then
  # Only Debian's own mirrors are asked for what the packages depend on.
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q --no-install-recommends >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "the packages do not install"
  }
fi
unit=$(dpkg -L lumora-relay | grep '/systemd/system/lumora-relay.service$')

step "gio mime x-scheme-handler/lumora"
# As a desktop session sees the installed entry: the system's data folders, a fresh home.
mkdir -p "$work/mime-home"
handlers=$(env -i PATH=/usr/bin:/bin HOME="$work/mime-home" XDG_DATA_DIRS=/usr/local/share:/usr/share \
  gio mime x-scheme-handler/lumora 2>&1) || true
grep -q 'com\.tarvel\.lumora\.desktop' <<<"$handlers" || {
  echo "$handlers"
  fail "gio does not name the installed app for lumora: links"
}

step "systemd-analyze verify"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"

step "starting the relay by its unit's command line"
# An administrator's drop-in in a scratch folder: any free port, the rest as the unit has it.
printf '[Service]\nEnvironment="LUMORA_RELAY_ARGS=--listen 127.0.0.1 --port 0"\n' >"$work/port.conf"
# The state folder as systemd makes it for the unit's dynamic user: its own, mode 0700.
name=$(sed -n 's/^StateDirectory=//p' "$unit")
[ -n "$name" ] || fail "the unit has no state folder"
state_dir="$state/$name"
chmod 0755 "$state"  # like /var/lib
install -d -m 0700 -o nobody -g nogroup "$state_dir"
mapfile -d '' command < <("$python" tools/unit_command.py "$unit" "$work/port.conf" --set STATE_DIRECTORY="$state_dir")
[ "${command[0]}" = /usr/bin/lumora-relay ] || fail "the unit runs ${command[0]}"
# As the unit does: not root, a clean environment, and the descriptor limit it sets where this
# machine allows it.
limit=(prlimit --nofile=65536:65536)
"${limit[@]}" true 2>/dev/null || limit=()
(cd / && exec setsid "${limit[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
  env -i PATH=/usr/bin:/bin "${command[@]}") >"$work/relay.out" 2>"$work/relay.err" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/relay.out")
  [ -n "$port" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/relay.err"; fail "the installed relay did not start"; }
"$python" - "$port" <<'PY' || { cat "$work/relay.err"; fail "the installed relay does not keep and hand back a record"; }
import json, sys, urllib.request
base = f"http://127.0.0.1:{sys.argv[1]}/api/desk?d=" + "ab" * 16
# an envelope of the app's shape: version, 12-byte nonce in hex, sealed text in base64
envelope = {"v": 1, "n": "00" * 12, "c": "c2VhbGVk"}
req = urllib.request.Request(base, data=json.dumps(envelope).encode(), method="POST",
                             headers={"Content-Type": "application/json"})
assert json.load(urllib.request.urlopen(req, timeout=10)) == {"q": 1}
got = json.load(urllib.request.urlopen(base + "&after=0", timeout=10))
assert [(r["q"], r["e"]) for r in got["records"]] == [(1, envelope)], got
# the landing page of its invite links, under its own policy
page = urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/lab/desk-live", timeout=10)
assert page.headers["Content-Type"].startswith("text/html"), page.headers
assert page.headers["Content-Security-Policy"].startswith("default-src 'none'"), page.headers
assert b"Open in Lumora" in page.read()
PY
[ -n "$(find "$state_dir" -type f -user nobody)" ] || fail "the relay wrote nothing into its state folder"

step "starting the installed app under Xvfb"
home="$work/home"
mkdir -p "$home" "$work/runtime"
chmod 0700 "$work/runtime"
setsid Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
[ "$display" != ":" ] || fail "Xvfb did not start"
setsid env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime" \
  dbus-run-session -- lumora >"$work/app.log" 2>&1 &
pids+=($!)
# The window is looked up by the class the desktop entry names, as a dock matches it.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
window=
for _ in $(seq 300); do
  window=$(DISPLAY="$display" xdotool search --onlyvisible --class "^$wm_class\$" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  cat "$work/app.log"
  for w in $(DISPLAY="$display" xdotool search --onlyvisible --name . 2>/dev/null); do
    DISPLAY="$display" xprop -id "$w" WM_CLASS WM_NAME
  done
  fail "the installed app showed no main window of class $wm_class"
fi
props=$(DISPLAY="$display" xprop -id "$window")
grep -q '^_NET_WM_NAME(UTF8_STRING) = "Lumora"$' <<<"$props" || fail "the window of class $wm_class is not the main window"
grep -q '^_NET_WM_ICON(CARDINAL) = ' <<<"$props" || fail "the main window has no icon"
step "main window $window: $(grep '^WM_CLASS' <<<"$props")"

step "all checks passed"
