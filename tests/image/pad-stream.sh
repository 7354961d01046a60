#!/bin/sh
# Pads a stream with zero bytes, which the decoder never reads, so that the
# image ends on a 32-byte boundary and the gap before loader_globals is empty.
# usage: pad-stream.sh NM PROBE_ELF IN OUT
set -eu
nm=$1 probe=$2 in=$3 out=$4
start=$("$nm" "$probe" | awk '$3 == "stream_start" { print substr($1, length($1) - 7) }')
size=$(wc -c < "$in")
pad=$(( (32 - (0x$start + size) % 32) % 32 ))
{ cat "$in"; head -c "$pad" /dev/zero; } > "$out"
