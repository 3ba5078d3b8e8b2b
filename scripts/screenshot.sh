#!/usr/bin/env bash
# Takes pictures of PyxolaQuick on a private X server: the detection window, then the main window
# once a simulated pump has been switched on and detected, with the pump moving.
# Usage: scripts/screenshot.sh [folder] (default build/screenshots). Nothing of the user's own
# settings, kept sequences or ports is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"

scripts/install-deps.sh
scripts/build.sh

work=$(mktemp -d)
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT

# Without a window manager the main window takes 0.8 of the screen: 1366 x 768, a laptop's
# screen, on this one. The end-to-end tests that take pictures below use the same size.
export PYX_XVFB_SCREEN=1708x960x24
Xvfb -displayfd 3 -screen 0 "$PYX_XVFB_SCREEN" -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
export DEVOLINK_VIRTUAL_PORTS="$work/ports" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$DEVOLINK_VIRTUAL_PORTS" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
# Readers refuse a registry folder that anyone but its owner can write in.
chmod 700 "$DEVOLINK_VIRTUAL_PORTS"

# Grabs the program's largest window into a PNG file.
grab() {
  # Debian's own interpreter, which has the imaging library.
  /usr/bin/python3 - "$1" <<'PY'
import ctypes, ctypes.util, re, subprocess, sys
from PIL import Image

tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
boxes = [tuple(map(int, m.groups())) for m in
         re.finditer(r'"PyxolaQuick": \(.*?\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', tree)]
if not boxes:
    sys.exit("no PyxolaQuick window on the screen")
w, h, x, y = max(boxes, key=lambda b: b[0] * b[1])

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
display = x11.XOpenDisplay(None)
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, w, h, 0xFFFFFFFF, 2).contents
data = ctypes.string_at(image.data, image.bytes_per_line * h)
Image.frombuffer("RGB", (w, h), data, "raw", "BGRX", image.bytes_per_line, 1).save(sys.argv[1])
print(sys.argv[1])
PY
}

build/bin/PyxolaQuick &
pids+=($!)
sleep 4
grab "$out/detection-window.png"

# Clicks and types into the program's largest window through the XTest extension, at points
# relative to the window. Usage: act click X Y | act type TEXT
act() {
  /usr/bin/python3 - "$@" <<'PY'
import ctypes, ctypes.util, re, subprocess, sys, time

tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
boxes = [tuple(map(int, m.groups())) for m in
         re.finditer(r'"PyxolaQuick": \(.*?\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', tree)]
w, h, x, y = max(boxes, key=lambda b: b[0] * b[1])
x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
for f in (xtst.XTestFakeMotionEvent, xtst.XTestFakeButtonEvent, xtst.XTestFakeKeyEvent):
    f.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int] + ([ctypes.c_int, ctypes.c_ulong]
                                                                    if f is xtst.XTestFakeMotionEvent else [ctypes.c_ulong])
display = x11.XOpenDisplay(None)

def flush():
    x11.XFlush(display)
    time.sleep(0.1)

if sys.argv[1] == "click":
    xtst.XTestFakeMotionEvent(display, -1, x + int(sys.argv[2]), y + int(sys.argv[3]), 0)
    flush()
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    flush()
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    flush()
else:
    for c in sys.argv[2]:
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(c.encode()))
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
        flush()
PY
}

# Switched on after the program has started, so automatic detection connects to it; homing is
# waited for. The plunger starts a third of the way down, and a pick-up of 250 uL (10 s at V150)
# is under way when the picture is taken. The points are those of the Home tab's volume field
# and "Pickup" button in the 1366 x 768 window.
build/bin/pyxola-sim --homed --position 1000 </dev/null >"$work/simulator.txt" &
pids+=($!)
sleep 12
act click 184 487
act type 250
act click 100 542
sleep 4
grab "$out/main-window.png"

# The end-to-end tests below bring their own devices; they must not find the one above.
export DEVOLINK_VIRTUAL_PORTS="$work/e2e-ports" XDG_CONFIG_HOME="$work/e2e-config" XDG_DATA_HOME="$work/e2e-data"
mkdir -p "$DEVOLINK_VIRTUAL_PORTS" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

# The sequence recording tab as its end-to-end test leaves it: recorded rows, a loop, two
# sequences. The test brings its own X server, simulator and folders.
test_program="$PWD/build/tests/bin/tst_e2e_macropage"
(cd "$work" && PYX_SCREENSHOT_DIR="$out" "$test_program" >"$work/macropage.txt" 2>&1) \
  || { cat "$work/macropage.txt" >&2; exit 1; }
echo "$out/sequence-page.png"

# The restore entry as the next run offers a killed run's sequences, and the question on closing
# with them unexported, from their end-to-end test.
test_program="$PWD/build/tests/bin/tst_e2e_keptsequences"
(cd "$work" && PYX_SCREENSHOT_DIR="$out" "$test_program" >"$work/keptsequences.txt" 2>&1) \
  || { cat "$work/keptsequences.txt" >&2; exit 1; }
echo "$out/restore-sequences.png" "$out/close-question.png"

# The Home tab's volume chart after a pick-up, a valve turn and a dispense, on a 1366 x 768
# screen, from its end-to-end test.
test_program="$PWD/build/tests/bin/tst_e2e_volumechart"
(cd "$work" && PYX_SCREENSHOT_DIR="$out" "$test_program" >"$work/volumechart.txt" 2>&1) \
  || { cat "$work/volumechart.txt" >&2; exit 1; }
echo "$out/volume-chart.png"

# The sequence tab's run panel while an imported sequence runs, on a 1366 x 768 screen, from
# its end-to-end test.
test_program="$PWD/build/tests/bin/tst_e2e_sequencerun"
# A data folder of its own: the tests above leave kept sequences that it would offer to restore.
mkdir -p "$work/run-data"
(cd "$work" && XDG_DATA_HOME="$work/run-data" PYX_SCREENSHOT_DIR="$out" "$test_program" >"$work/sequencerun.txt" 2>&1) \
  || { cat "$work/sequencerun.txt" >&2; exit 1; }
echo "$out/sequence-run.png"

# The Settings tab connected and the firmware progress dialog mid-update, taken by their
# end-to-end test (it starts its own X server and simulator).
root=$PWD
(cd "$work" && PYX_SCREENSHOTS="$out" "$root/build/tests/bin/tst_e2e_settingspage" \
  syringeAndValveTypeReachTheDevice firmwareUpdateFromTheFileDialog >"$work/settingspage.txt" 2>&1) ||
  { cat "$work/settingspage.txt" >&2; exit 1; }
