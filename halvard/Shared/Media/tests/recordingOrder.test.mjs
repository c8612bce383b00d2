// Recordings as they are found, scrubbed over the real pipes by a scrubber of halvard's (the
// shared media reader under it): a playlist that lists its segments last first, and movies whose
// headers say 1 s or 0 s over 4 s of frames. Every frame is indexed, and the first and the last
// land on demand.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { lyingMovie, reversedPlaylist } from './hostileRecordings.mjs';

const { privateFolders, run, ScrubberClient } =
  await import('../../../Features/NativeScrubbing/tests/scrubberClient.mjs');
const { BridgeClient, halvard } = await import('../../../../native-bridge/tests/bridgeClient.mjs');

const work = privateFolders('recording-order');

// 4 s of 320x180 at 30 frames a second, a key frame a second, no B-frames.
const movie = join(work, 'movie.mp4');
run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=30:d=4',
  '-c:v', 'libx264', '-bf', '0', '-g', '30', '-pix_fmt', 'yuv420p', movie]);

const client = new BridgeClient(halvard);
after(() => client.end());
let effects = 0;

// Whether `frame` lands once demanded; false once the scrubber has restarted its stream 200
// times without landing it (a scrubber that cannot start at the frame restarts for good).
async function lands(s, frame) {
  s.demand(frame);
  for (;;) {
    s.pump();
    if (s.cached.has(frame)) return true;
    const { value } = await s.stats();
    if (value.streamRestartCount >= 200) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('every frame of a reversed playlist and of movies with lying headers lands', async () => {
  const files = [reversedPlaylist(movie, join(work, 'reversed')),
                 lyingMovie(movie, join(work, 'one-second.mp4'), 1),
                 lyingMovie(movie, join(work, 'no-second.mp4'), 0)];
  for (const file of files) {
    const s = new ScrubberClient(client, ++effects, `s${effects}`, { videoPath: file });
    assert.deepEqual(await s.open(), { started: true }, file);
    assert.equal(s.opened.frameCount, 120, file);
    assert.equal(s.opened.frameTimesMs[0], 0, file);
    assert.equal(await lands(s, 0), true, `frame 0 of ${file}`);
    assert.equal(await lands(s, 119), true, `frame 119 of ${file}`);
    s.stop();
  }
});
