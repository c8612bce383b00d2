// The smallest movies and images, every size from 1x1 to 16x16 (make-tiny-pictures.sh), asked
// for frames and thumbnails over the real pipes, all at once from one halvard: every call is
// answered with a picture of its size and the service lives on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { binaryDir } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { AnalysisService } from './analysisClient.mjs';

const pictures = join(binaryDir, 'fixtures', 'tiny-pictures');
const sides = [...Array(16).keys()].map((i) => i + 1);
const sizes = sides.flatMap((w) => sides.map((h) => [w, h]));

// The size a PNG's or a JPEG's own header gives.
function headerSize(bytes) {
  if (bytes.readUInt32BE(0) === 0x89504e47) return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  for (let at = 2; at + 9 < bytes.length; at += 2 + bytes.readUInt16BE(at + 2)) {
    if (bytes[at + 1] >= 0xc0 && bytes[at + 1] <= 0xc2) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
  }
  return null;
}

test('frames and thumbnails of every size from 1x1 to 16x16 are answered, and the service lives on', async () => {
  const service = new AnalysisService();
  const calls = [
    ...sizes.map(([w, h]) => [[w, h], 'mediaFiles.getVideoFrame', [join(pictures, `movie-${w}x${h}.mp4`), 0, h]]),
    // The largest movie scaled down to every height.
    ...sides.map((h) => [[h, h], 'mediaFiles.getVideoFrame', [join(pictures, 'movie-16x16.mp4'), 0, h]]),
    ...sizes.map(([w, h]) => [[w, h], 'images.getThumbnail', [join(pictures, `image-${w}x${h}.png`), w]]),
    ...sides.flatMap((w) => ['jpg', 'gif'].map((kind) =>
      [[1, 1], 'images.getThumbnail', [join(pictures, `image-${w}x${w}.${kind}`), 1]])),
  ];
  // A service that dies fails the test at once rather than leaving the calls unanswered.
  const died = service.client.exited.then((code) => {
    throw new Error(`halvard ended (${code}) with calls unanswered: ${service.client.stderr}`);
  });
  died.catch(() => {});
  try {
    const answers = await Promise.race([
      Promise.all(calls.map(([, method, args]) => service.call(method, args))), died]);
    for (const [[[w, h], method, args], answer] of calls.map((c, i) => [c, answers[i]])) {
      const what = `${method} ${args[0]} ${args.at(-1)}`;
      assert.equal(answer.error, undefined, `${what}: ${JSON.stringify(answer.error)}`);
      const [tag, image] = answer.value;
      assert.equal(tag, '$$tellaric:EncodedImage', what);
      assert.deepEqual([image.widthPx, image.heightPx], [w, h], what);
      assert.deepEqual(headerSize(Buffer.from(image.bytes[1], 'base64')), [w, h], what);
    }
    const probe = await Promise.race([service.call('mediaFiles.probe', [join(pictures, 'movie-2x2.mp4')]), died]);
    assert.equal(probe.error, undefined, JSON.stringify(probe.error));
  } finally {
    assert.equal(await service.end(), 0);
  }
});
