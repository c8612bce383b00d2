// Best of 3 for our thumbnail call and for ImageMagick's, on one file, in one run.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import { BridgeClient, halvard } from '../../native-bridge/tests/bridgeClient.mjs';

const [photo, dir] = process.argv.slice(2);
const client = new BridgeClient(halvard);
const rounds = 3;

async function ours(id) {
  const started = process.hrtime.bigint();
  const answer = await client.call(1, id, 'images.getThumbnail', [photo, 300]);
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (answer.t !== 'result') throw new Error(JSON.stringify(answer));
  const { widthPx, heightPx } = answer.value[1];
  return { ms, size: `${widthPx}x${heightPx}` };
}

function theirs() {
  const started = process.hrtime.bigint();
  const result = spawnSync('/usr/bin/convert', [photo, '-auto-orient', '-thumbnail', '300x',
                                                join(dir, 'convert-out.jpg')]);
  if (result.status !== 0) throw new Error(String(result.stderr));
  return Number(process.hrtime.bigint() - started) / 1e6;
}

let best = Infinity;
let bestYardstick = Infinity;
let size = '';
for (let i = 0; i < rounds; ++i) {
  const run = await ours(i + 1);
  size = run.size;
  best = Math.min(best, run.ms);
  bestYardstick = Math.min(bestYardstick, theirs());
}
await client.end();
console.log(`getThumbnail 6000x4000 JPEG -> ${size}: ${best.toFixed(1)} ms (best of ${rounds})`);
console.log(`convert -auto-orient -thumbnail 300x: ${bestYardstick.toFixed(1)} ms (best of ${rounds})`);
console.log(`ratio (convert / ours): ${(bestYardstick / best).toFixed(2)}x (goal: 1x or better)`);
