#!/usr/bin/env bash
# The noise-removal driver end to end: an identity network gives back the mono mix of a stereo
# file as 48 kHz stereo float, sample for sample; errors print as the bridge sends them.
set -euo pipefail
RUN=$1 MAKE=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

layout=$("$MAKE" --content identity "$T/identity.safetensors")
nanLayout=$("$MAKE" --content nan "$T/nan.safetensors")
# 100000 frames: a tone on the left, noise on the right.
sox -n -r 48000 -c 2 -b 16 "$T/in.wav" synth 100000s sine 440 whitenoise vol 0.5
"$RUN" --weights "$T/identity.safetensors" --layout "$layout" "$T/in.wav" "$T/out.wav"
sox "$T/in.wav" -t f32 -e floating-point "$T/in.f32"
sox "$T/out.wav" -t f32 "$T/out.f32"
[ "$(soxi -r "$T/out.wav")" = 48000 ] && [ "$(soxi -c "$T/out.wav")" = 2 ]
[ "$(soxi -e "$T/out.wav")" = "Floating Point PCM" ]
/usr/bin/python3 - "$T/in.f32" "$T/out.f32" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], "<f4").reshape(-1, 2)
y = np.fromfile(sys.argv[2], "<f4").reshape(-1, 2)
assert len(y) == len(x) == 100000, (len(x), len(y))
assert (y[:, 0] == y[:, 1]).all(), "channels differ"
err = np.abs(y[:, 0] - x.mean(1)).max()
assert err < 1e-4, err
PY

expect_failure() {  # expected stderr line, then the arguments
  local want=$1; shift
  local got
  if got=$("$RUN" "$@" 2>&1); then echo "succeeded: $*" >&2; exit 1; fi
  [ "$got" = "$want" ] || { echo "got: $got"; echo "want: $want"; exit 1; } >&2
}
expect_failure "SpeechModelError: otherWeights(file://$T/identity.safetensors, layout: $layout)" \
  --weights "$T/identity.safetensors" "$T/in.wav" "$T/x.wav"
expect_failure "SpeechModelError: maskNotFinite" \
  --weights "$T/nan.safetensors" --layout "$nanLayout" "$T/in.wav" "$T/x.wav"
sox -n -r 44100 -c 2 "$T/in44.wav" synth 0.5 sine 440
expect_failure "AudioChainError: wrongSampleRate(44100 Hz, 48000 Hz)" \
  --weights "$T/identity.safetensors" --layout "$layout" "$T/in44.wav" "$T/x.wav"
printf 'x' > "$T/short.safetensors"
expect_failure \
  "MLXError: MLX Error: [load_safetensors] File is too short for a header length in $T/short.safetensors" \
  --weights "$T/short.safetensors" "$T/in.wav" "$T/x.wav"
[ ! -e "$T/x.wav" ] && [ ! -e "$T/x.wav.partial" ]
echo ok
