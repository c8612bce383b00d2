// The images group on the test build's own images: variants chosen at drawing time, pixels
// compared, and addresses that name no image.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Client, loadModule } from './quillonClient.mjs';

const quillon = loadModule();
const { testing } = quillon;
const client = new Client(quillon);
test.after(() => client.close());

const objectArg = (handle) => ['$$tellaric:ObjectiveCObject',
                               ['$$tellaric:bytes', handle.toString('base64')]];

// A width x height image of one colour, with a marker pixel at the top-left so scaling shows.
function solid(width, height, [r, g, b]) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) pixels.set([r, g, b, 255], i * 4);
  pixels.set([1, 2, 3, 255], 0);
  return { handle: testing.makeImage(width, height, pixels), pixels };
}

const draw = (image, appearance, width = 4, height = 4) =>
  testing.drawImage(image.handle, appearance, width, height);
const setVariants = (image, dark) =>
  client.call('images.setAppearanceVariants', [objectArg(image.handle), objectArg(dark.handle)]);

test('the first call: one drawing of the size of the image as it was; the appearance picks the picture', async () => {
  const image = solid(4, 4, [250, 250, 250]);
  const dark = solid(2, 2, [20, 20, 20]);
  const asItWas = draw(image, 'aqua');
  assert.deepEqual(asItWas, image.pixels);
  assert.deepEqual((await setVariants(image, dark)).value, null);
  assert.deepEqual(testing.describeImage(image.handle), {
    width: 4, height: 4, cacheMode: 'never',
    representations: [{ kind: 'appearanceVariants', width: 4, height: 4, isFlipped: false }] });
  const darkScaled = draw(dark, 'aqua');  // the dark picture scaled to 4 x 4
  for (const [appearance, expected] of [
    ['aqua', asItWas], ['vibrantLight', asItWas], ['accessibilityHighContrastAqua', asItWas],
    ['darkAqua', darkScaled], ['vibrantDark', darkScaled],
    ['accessibilityHighContrastVibrantDark', darkScaled], ['unknown', asItWas]]) {
    assert.deepEqual(draw(image, appearance), expected, appearance);
  }
});

test('a second call keeps the picture of the first and replaces only the dark one', async () => {
  const image = solid(3, 3, [200, 100, 50]);
  const firstDark = solid(3, 3, [10, 10, 80]);
  const secondDark = solid(3, 3, [90, 0, 0]);
  const asItWas = draw(image, 'aqua', 3, 3);
  await setVariants(image, firstDark);
  await setVariants(image, secondDark);
  assert.equal(testing.describeImage(image.handle).representations.length, 1);
  assert.deepEqual(draw(image, 'aqua', 3, 3), asItWas);
  assert.deepEqual(draw(image, 'darkAqua', 3, 3), secondDark.pixels);
});

test('the image as its own dark picture fails and leaves it as it was', async () => {
  const image = solid(2, 2, [5, 6, 7]);
  const answer = await setVariants(image, image);
  assert.deepEqual(answer.error[1].slice(0, 2), ['ImagesError', 'The dark picture is the image itself']);
  assert.deepEqual(testing.describeImage(image.handle), {
    width: 2, height: 2, cacheMode: 'default',
    representations: [{ kind: 'bitmap', width: 2, height: 2, isFlipped: false }] });
});

test('addresses that name no image fail while decoding; nothing is read at them', async () => {
  const image = solid(2, 2, [1, 1, 1]);
  const released = solid(2, 2, [2, 2, 2]);
  testing.releaseObject(released.handle);
  const colour = testing.makeObject('NSColor');
  const address = image.handle.readBigUInt64LE(0);
  const bytesOf = (value) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(value); return b; };
  const cases = [
    [image.handle.subarray(0, 7), 'The NSImage has no address'],
    [Buffer.concat([image.handle, Buffer.from([0])]), 'The NSImage has no address'],
    [Buffer.alloc(8), 'The NSImage has no address'],
    [colour, 'Not an NSImage'],
    [released.handle, 'Not an NSImage'],
    [bytesOf(address + 16n), 'Not an NSImage'],
  ];
  for (const [handle, text] of cases) {
    for (const args of [[objectArg(handle), objectArg(image.handle)],
                        [objectArg(image.handle), objectArg(handle)]]) {
      const answer = await client.call('images.setAppearanceVariants', args);
      assert.equal(answer.t, 'error');
      assert.match(answer.error[1][1], new RegExp(`^${text}`), handle.toString('hex'));
    }
  }
  assert.equal(testing.describeImage(image.handle).representations[0].kind, 'bitmap');
  const tagged = await client.call('images.setAppearanceVariants',
    [['$$tellaric:SurfaceHandle', ['$$tellaric:bytes', image.handle.toString('base64')]],
     objectArg(image.handle)]);
  assert.match(tagged.error[1][1], /Expected a \$\$tellaric:ObjectiveCObject value/);
  testing.releaseObject(colour);
});

test('two images made each other\'s dark picture still draw, and end', async () => {
  const a = solid(2, 2, [100, 0, 0]);
  const b = solid(2, 2, [0, 100, 0]);
  await setVariants(a, b);
  await setVariants(b, a);
  assert.deepEqual(draw(a, 'aqua', 2, 2), a.pixels);
  // a draws b, which would draw a again: the inner drawing of a draws nothing.
  assert.deepEqual(draw(a, 'darkAqua', 2, 2), Buffer.alloc(16));
});

// Each image's dark picture is the next image, 100,000 links down to a plain one. Drawing walks
// the chain and letting go of its head takes the whole chain, neither one call deeper per link.
test('a chain of 100,000 variants draws and goes without running out of stack', async () => {
  const links = 100000;
  const images = Array.from({ length: links + 1 }, (_, i) => solid(2, 2, [i % 256, 7, 9]));
  const last = images[links];
  for (let i = 0; i < links; i += 5000) {
    await Promise.all(Array.from({ length: Math.min(5000, links - i) },
      (_, k) => setVariants(images[i + k], images[i + k + 1])));
  }
  assert.deepEqual(draw(images[0], 'darkAqua', 2, 2), last.pixels);
  assert.deepEqual(draw(images[0], 'aqua', 2, 2), images[0].pixels);
  // The head goes last: it then holds the only reference to the whole chain.
  for (let i = links; i >= 0; i--) assert.equal(testing.releaseObject(images[i].handle), true);
});
