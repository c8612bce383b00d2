#!/usr/bin/python3
# Makes a talking portrait for the camera delay measurement: a still portrait whose lower lip and
# chin drop by a speech-like envelope (a gap opening under the upper lip), and a microphone file
# whose tone follows the same envelope LEAD_MS earlier, over a faint noise floor.
# Usage: make-talking-face.py PORTRAIT.jpg OUT_CAMERA.mp4 OUT_MICROPHONE.wav LEAD_MS SECONDS
import math
import random
import struct
import subprocess
import sys
import wave

import numpy as np

portrait, camera, microphone = sys.argv[1:4]
lead_ms, seconds = float(sys.argv[4]), float(sys.argv[5])
W, H, FPS, RATE = 512, 600, 30, 16000
# The mouth line and the region below it that drops (the portrait's lower lip and chin).
MOUTH_Y, CHIN_Y, LEFT, RIGHT, MAX_DROP = 276, 346, 200, 325, 12

rng = random.Random(7)
bumps = []  # (start s, length s, height)
t = 0.3
while t < seconds + 1:
    length = rng.uniform(0.12, 0.28)
    bumps.append((t, length, rng.uniform(0.5, 1.0)))
    t += length + rng.uniform(0.05, 0.35)


def envelope(time):
    for start, length, height in bumps:
        if start <= time < start + length:
            return height * math.sin(math.pi * (time - start) / length) ** 2
    return 0.0


raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', portrait, '-f', 'rawvideo', '-pix_fmt',
                      'rgb24', '-'], check=True, capture_output=True).stdout
still = np.frombuffer(raw, dtype=np.uint8).reshape(H, W, 3)
encoder = subprocess.Popen(['ffmpeg', '-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24',
                            '-s', f'{W}x{H}', '-r', str(FPS), '-i', '-', '-c:v', 'libx264',
                            '-preset', 'veryfast', '-crf', '18', '-pix_fmt', 'yuv420p', camera],
                           stdin=subprocess.PIPE)
for n in range(int(seconds * FPS)):
    drop = int(round(MAX_DROP * envelope(n / FPS)))
    frame = still.copy()
    if drop:
        region = still[MOUTH_Y:CHIN_Y - drop, LEFT:RIGHT]
        frame[MOUTH_Y + drop:CHIN_Y, LEFT:RIGHT] = region
        frame[MOUTH_Y:MOUTH_Y + drop, LEFT + 25:RIGHT - 25] = (45, 20, 25)
    encoder.stdin.write(frame.tobytes())
encoder.stdin.close()
if encoder.wait() != 0:
    sys.exit('ffmpeg failed')

with wave.open(microphone, 'wb') as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    frames = bytearray()
    for i in range(int(seconds * RATE)):
        time = i / RATE
        level = envelope(time + lead_ms / 1000) * 0.5 * math.sin(2 * math.pi * 220 * time)
        level += rng.uniform(-0.002, 0.002)
        frames += struct.pack('<h', int(max(-1, min(1, level)) * 32767))
    out.writeframes(bytes(frames))
