// The matte cache of a camera video outside any project, kept under the temporary folder, over
// the real pipes (a matted scrubber of halvard's, whose sweep fills the cache): where that folder
// was left open to everyone and another user planted a link in it, nothing is written through
// the link and the chunks go to a private folder of the service's own.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, lchownSync, lstatSync, mkdirSync, readdirSync,
  symlinkSync } from 'node:fs';
import { join } from 'node:path';

const { privateFolders, run, ScrubberClient } =
  await import('../../NativeScrubbing/tests/scrubberClient.mjs');
const { BridgeClient, halvard, binaryDir } =
  await import('../../../../native-bridge/tests/bridgeClient.mjs');

const work = privateFolders('matte-cache');
const kOtherUser = 65534;

// The stand-in model where halvard looks for bundled models.
const model = 'standin-matte-cache';
const modelDir = join(binaryDir, 'bin', 'arm64', 'person-matte', model);
if (!existsSync(join(modelDir, 'refiner.mlmodelc'))) {
  mkdirSync(join(binaryDir, 'bin', 'arm64', 'person-matte'), { recursive: true });
  run(join(process.env.TESSERINE_SOURCE_DIR ?? '.', 'scripts', 'make-standin-matte-model'), [modelDir]);
}

// 45 frames: two chunks.
const camera = join(work, 'camera.mp4');
run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=black:s=256x144:r=30',
  '-vf', "drawbox=x='20+60*t':y=30:w=80:h=90:color=red:t=fill", '-frames:v', '45',
  '-c:v', 'libx264', '-g', '30', '-pix_fmt', 'yuv420p', camera]);

test('a link planted in a cache root open to everyone is never written through', async (t) => {
  if (process.getuid() !== 0) {
    t.skip('planting another user\'s link needs root');
    return;
  }
  const temporary = join(work, 'tmp');
  const shared = join(temporary, `tesserine-${process.getuid()}`);
  mkdirSync(shared, { recursive: true });
  chmodSync(shared, 0o777);
  const theirs = join(work, 'theirs');
  mkdirSync(theirs);
  chownSync(theirs, kOtherUser, kOtherUser);
  symlinkSync(theirs, join(shared, 'camera-matte'));
  lchownSync(join(shared, 'camera-matte'), kOtherUser, kOtherUser);

  const client = new BridgeClient(halvard, [], { TMPDIR: temporary });
  after(() => client.end());
  const s = new ScrubberClient(client, 1, 'camera', { videoPath: camera, model },
                               'nativeScrubbing.watchMattedVideoScrubber');
  assert.deepEqual(await s.open(), { started: true });
  await s.until(() => (s.events.some((e) => e.type === 'progress' && e.storedChunkCount === 2)
    ? true : undefined), 'both chunks stored');
  s.stop();

  assert.deepEqual(readdirSync(theirs), []);
  assert.ok(lstatSync(join(shared, 'camera-matte')).isSymbolicLink(), 'the link is left as it was');
  assert.equal(lstatSync(shared).mode & 0o7777, 0o777, 'the shared root is not the service\'s to change');
  const own = readdirSync(temporary).filter((n) => n.startsWith(`tesserine-${process.getuid()}-`));
  assert.equal(own.length, 1, JSON.stringify(readdirSync(temporary)));
  const root = join(temporary, own[0], 'camera-matte');
  assert.equal(lstatSync(join(temporary, own[0])).mode & 0o7777, 0o700);
  const identities = readdirSync(root).filter((n) => n.startsWith('matte-'));
  assert.equal(identities.length, 1);
  assert.deepEqual(readdirSync(join(root, identities[0])).filter((n) => n.startsWith('chunk-')).sort(),
                   ['chunk-000000.mp4', 'chunk-000001.mp4']);
  assert.match(client.stderr, new RegExp(`${shared}: others may write in it; caching in ${join(temporary, own[0])}`));
});
