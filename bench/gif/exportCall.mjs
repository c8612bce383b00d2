// Times one gifEncoding.encode call over the real pipes, as the application makes it: every
// frame of a raw rgb24 clip is put on a palimar BGRA surface first, then halvard is started and
// asked for a balanced GIF whose palette samples every frame (as gif_bench does).
//   node exportCall.mjs INPUT.rgb WIDTH HEIGHT FPS OUTPUT.gif
// Prints "seconds=<wall time of the call, halvard's start included> bytes=<n> frames=<n>".
import { readFileSync } from 'node:fs';

import { ExportSession, fillPlanes, makeSurface } from
  '../../halvard/Features/VideoEncoding/tests/exportClient.mjs';

const [input, w, h, fps, output] = process.argv.slice(2);
const width = Number(w);
const height = Number(h);
const raw = readFileSync(input);
const frameBytes = width * height * 3;
const count = Math.floor(raw.length / frameBytes);
const surfaces = [];
for (let f = 0; f < count; f++) {
  const rgb = raw.subarray(f * frameBytes, (f + 1) * frameBytes);
  const bgra = new Uint8Array(width * height * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    bgra[j] = rgb[i + 2];
    bgra[j + 1] = rgb[i + 1];
    bgra[j + 2] = rgb[i];
    bgra[j + 3] = 255;
  }
  surfaces.push(makeSurface('bgra', width, height, fillPlanes([bgra])));
}
const job = { outputPath: output, widthPx: width, heightPx: height, framesPerSecond: Number(fps),
              frameCount: count, paletteFrameCount: count, quality: 'balanced', loops: true };
const start = process.hrtime.bigint();
const session = new ExportSession('gifEncoding.encode', job,
  ({ position }) => ({ value: surfaces[position].value }), { progress: false });
const reply = await session.answer;
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
await session.end();
for (const s of surfaces) s.release();
if (reply.t !== 'result') {
  console.error('gifEncoding.encode failed:', JSON.stringify(reply.error));
  process.exit(1);
}
console.log(`seconds=${seconds.toFixed(3)} bytes=${reply.value.bytes} frames=${reply.value.writtenFrameCount}`);
