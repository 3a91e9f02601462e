#!/usr/bin/env bash
# The reliability runs behind docs/reliability.md: whole upgrades (test build,
# fast clock) over lossy and faulty links between network namespaces, and a
# soak of back-to-back upgrades against one simulator. Run as root. Each
# writes its rows into docs/reliability.md and exits 1 when a row did not hold.
#
#   tools/reliability.sh                 the whole matrix, 10 runs per cell, then
#                                        the soak of 100 (about 25 minutes)
#   tools/reliability.sh links [--cells loss5,loss10,...] [--runs N] [--jobs J]
#   tools/reliability.sh soak [--runs N]
#   VEK_BUILD=<dir>                      build directory (default build)
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VEK_BUILD:-$SRC/build}

if [ "$(id -u)" != 0 ]; then
    echo "tools/reliability.sh: run as root (network namespaces, iptables)" >&2
    exit 1
fi
bash "$SRC/tools/setup.sh"
if ! { cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
       cmake --build "$BUILD" --target rescuewiz-test vekdevice delay_relay -j2 >/dev/null; }; then
    echo "tools/reliability.sh: the build failed" >&2
    exit 1
fi
export VEK_BUILD=$BUILD VEK_SOURCE=$SRC
RUN=(python3 "$SRC/tests/programs/reliability.py")
DOC=$SRC/docs/reliability.md

if [ $# -eq 0 ]; then
    status=0
    "${RUN[@]}" links --runs 10 --doc "$DOC" || status=1
    "${RUN[@]}" soak --runs 100 --doc "$DOC" || status=1
    exit $status
fi
kind=$1
shift
exec "${RUN[@]}" "$kind" --doc "$DOC" "$@"
