#!/usr/bin/env bash
# Pictures of every window of rescuewiz.exe and flashwiz.exe under Wine on a
# virtual display, cropped to the window, into docs/screens/ (the README's
# gallery). It runs the Wine path tests with VEK_SCREENS set, which also
# takes the pictures only a long run gives (the wide success dialog, after
# the VEK7x7g's 125 s restart wait): about 6 minutes. As root; builds what
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VEK_BUILD:-$root/build}
if [ ! -f "$build/windows/rescuewiz.exe" ] || [ ! -x "$build/vekdevice" ]; then
  bash tools/setup.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$build" -j2
fi
out=$root/docs/screens
mkdir -p "$out"
rm -f "$out"/*.png
export VEK_SCREENS=$out VEK_BUILD=$build VEK_SOURCE=$root
python3 tests/programs/test_wine_rescuewiz.py & rescuewiz=$!
python3 tests/programs/test_wine_flashwiz.py & flashwiz=$!
status=0
wait "$rescuewiz" || status=1
wait "$flashwiz" || status=1
# every picture the README shows was taken again
for name in $(grep -o 'docs/screens/[a-z0-9-]*\.png' README.md | sort -u); do
  [ -f "$name" ] || { echo "screens: $name was not taken" >&2; status=1; }
done
ls "$out"
exit "$status"
