#!/bin/sh
# Compresses a raw kernel into the embedded stream. The stream's address comes
# from the loader linked without it, so the encoder can tell whether the
# work_area behind the finished image still fits in the board's RAM.
# usage: compress-kernel.sh NM PROBE_ELF ENCODER [ENCODER ARGS...]
set -eu
nm=$1 probe=$2 encoder=$3
shift 3
start=$("$nm" "$probe" | awk '$3 == "stream_start" { print substr($1, length($1) - 7) }')
[ -n "$start" ] || { echo "compress-kernel: no stream_start in $probe" >&2; exit 1; }
exec "$encoder" --stream-start "0x$start" "$@"
