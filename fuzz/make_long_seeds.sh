#!/usr/bin/env bash
# Writes the fuzz target's long seeds into the folder given as $1: inputs of
# 64 KiB and more that reach the 16-bit edges, which the main run's inputs
# (at most 4096 bytes) never do. The operations are those of server_fuzzer.cpp.
#   long_chat       chat bodies of 65535 bytes, and either side of the longest
#                   line that keeps its whole text: the line is cut to fit
#   oversize_frame  a frame of 65535 body bytes arriving in two pieces,
#                   then a small frame behind it
#   backlog         a receiver that stops reading while another speaker sends
#                   24 lines of 64 KiB: more than 1 MiB piles up for it even
#                   after the socket buffers have taken their share
set -euo pipefail
out="$1"
mkdir -p "$out"

bytes() { printf "$@"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
fill() { head -c "$1" /dev/zero | tr '\0' "$2"; }
zeros() { head -c "$1" /dev/zero; }
# A login body for a name of at most 30 bytes: 00 00 01 01 00 00 00, the name
# field, the password and its zero.
login() { bytes '\x00\x00\x01\x01\x00\x00\x00%s' "$1"; zeros $((30 - ${#1})); bytes 'pw\x00'; }
# Op 3: a well-formed frame through slot $1's client end (1 length byte).
frame_login() { bytes "\\x$(printf %02x $((0x60 | $1)))\\x28"; login "$2"; }
# Op 1: a chat body of $2 bytes dispatched for slot $1 (2 length bytes).
direct_chat() { bytes "\\x$(printf %02x $((0x20 | $1)))"; le16 "$2"; bytes '\x09\x00\x00\x00'; fill $(($2 - 4)) x; }
tick() { bytes '\x80'; }

{
  frame_login 0 Anna; frame_login 1 Bert
  direct_chat 0 65535
  # "Bert": the longest whole text is 65533 - 10 - 4 bytes, in a body of 4 more.
  direct_chat 1 65523; direct_chat 1 65524
  tick
} >"$out/long_chat"

{
  frame_login 0 Anna
  # Op 2: raw bytes through slot 0's client end: FF FF announces a 65535-byte
  # chat body; all but its last two bytes come first.
  bytes '\x40'; le16 65535; bytes '\xFF\xFF\x09\x00\x00\x00'; fill 65529 y
  bytes '\x40'; le16 2; bytes 'zz'
  bytes '\x60\x06\x09\x00\x00\x00ok'
  tick
} >"$out/oversize_frame"

{
  frame_login 0 Anna; frame_login 1 Bert
  bytes '\xC1\x02'  # op 6 on slot 1: stop reading
  for _ in $(seq 24); do direct_chat 0 65535; done
  tick
} >"$out/backlog"
