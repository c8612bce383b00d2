#!/usr/bin/env bash
# Makes the smallest pictures the frame and thumbnail tests read, with the ffmpeg command-line
# tool, in one run: for every size W x H from 1x1 to 16x16 an H.264 movie of one frame
# (movie-WxH.mp4: 4:2:0 when both sides are even, else 4:4:4, which takes odd sides) and a PNG
# (image-WxH.png), and for the square sizes a JPEG and a GIF (image-NxN.jpg, .gif).
# One filter thread and one encoder thread an output: hundreds of threads would cost more than
# the pictures. Usage: make-tiny-pictures.sh OUTDIR. Writes into a temporary folder, then renames it into place.
set -euo pipefail
out=${1:?usage: make-tiny-pictures.sh OUTDIR}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "${out}.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
branches=()
outputs=()
add() {  # add SIZE-FILTER FILE OPTIONS...: one more output of the source, scaled
  local label="o${#branches[@]}"
  branches+=("[$label]$1[${label}s]")
  outputs+=(-map "[${label}s]" "${@:3}" -threads 1 -frames:v 1 "$work/$2")
}
for w in $(seq 1 16); do
  for h in $(seq 1 16); do
    if ((w % 2 == 0 && h % 2 == 0)); then format=yuv420p; else format=yuv444p; fi
    add "scale=$w:$h,setsar=1,format=$format" "movie-${w}x$h.mp4" -c:v libx264 -preset ultrafast
    add "scale=$w:$h,setsar=1,format=rgb24" "image-${w}x$h.png"
  done
  add "scale=$w:$w,setsar=1,format=yuvj444p" "image-${w}x$w.jpg"
  add "scale=$w:$w,setsar=1,format=rgb8" "image-${w}x$w.gif"
done
graph="[0:v]split=${#branches[@]}"
for ((i = 0; i < ${#branches[@]}; i++)); do graph+="[o$i]"; done
for branch in "${branches[@]}"; do graph+=";$branch"; done
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=16x16:rate=10:duration=0.1" \
  -filter_complex_threads 1 -filter_complex "$graph" "${outputs[@]}"
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
