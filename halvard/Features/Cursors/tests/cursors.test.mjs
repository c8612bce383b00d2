// The cursors group played from Node over the real pipes, on cursor pictures drawn by
// ImageMagick without antialiasing; the pointer scale from XCURSOR_SIZE and the X resources of
// the desktop tests' Xvfb (set by xrdb).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { AnalysisService, run, work } from '../../MediaFiles/tests/analysisClient.mjs';
import { callFromCommandLine } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { display } from '../../Windows/tests/desktopWindows.mjs';

const service = new AnalysisService();
after(() => service.end());

function drawn(name, args) {
  const file = join(work, name);
  run('convert', ['-size', '32x32', 'xc:none', '+antialias', ...args, file]);
  return file;
}

// The box of the pixels at least half opaque, as ImageMagick finds it: [x, y, width, height].
function opaqueBox(file) {
  const box = run('convert', [file, '-alpha', 'extract', '-threshold', '50%', '-format', '%@', 'info:'],
                  { encoding: 'utf8' });
  const [, w, h, x, y] = /(\d+)x(\d+)\+(\d+)\+(\d+)/.exec(box).map(Number);
  return [x, y, w, h];
}

test('a shadowed cursor measures as its body; the table of plain cases', async () => {
  const shadowed = drawn('shadowed.png', ['-fill', 'rgba(0,0,0,0.3)', '-draw', 'rectangle 5,5 27,30',
                                          '-fill', 'black', '-draw', 'polygon 2,2 2,24 18,18']);
  const answer = await service.call('cursors.getVisibleRect', [shadowed]);
  const [x, y, width, height] = opaqueBox(shadowed);
  assert.deepEqual(answer.value.rect, { x, y, width, height });
  assert.deepEqual(Object.keys(answer.value), ['rect', 'rect01']);
  assert.deepEqual(answer.value.rect01, { x: x / 32, y: y / 32, width: width / 32, height: height / 32 });

  const cases = [
    ['clear.png', [], { x: 0, y: 0, width: 0, height: 0 }, { x: 0, y: 0, width: 0, height: 0 }],
    ['opaque.png', ['-fill', 'red', '-draw', 'rectangle 0,0 31,31'], { x: 0, y: 0, width: 32, height: 32 },
     { x: 0, y: 0, width: 1, height: 1 }],
    ['pixel.png', ['-fill', 'red', '-draw', 'point 5,7'], { x: 5, y: 7, width: 1, height: 1 },
     { x: 0.15625, y: 0.21875, width: 0.03125, height: 0.03125 }],
    // A JPEG is opaque all over; ImageMagick writes this one's inks as YCCK.
    ['inks.jpg', ['-colorspace', 'CMYK'], { x: 0, y: 0, width: 32, height: 32 },
     { x: 0, y: 0, width: 1, height: 1 }],
  ];
  for (const [name, args, rect, rect01] of cases) {
    const file = drawn(name, args);
    const measured = await service.call('cursors.getVisibleRect', [file]);
    assert.deepEqual(measured.value, { rect, rect01 }, name);
  }
});

test('files that are no bitmaps fail with the path', async () => {
  const svg = join(work, 'cursor.svg');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"/>');
  for (const file of [svg, join(work, 'missing.png'), work]) {
    const answer = await service.call('cursors.getVisibleRect', [file]);
    assert.deepEqual([answer.error.name, answer.error.message],
                     ['CursorsError', `Could not read ${file} as an image`]);
  }
});

function pointerScale(env) {
  const result = callFromCommandLine('cursors.getSystemPointerScale', [],
                                     { PATH: process.env.PATH, ...env });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

test('the pointer scale: XCURSOR_SIZE, else Xcursor.size of the X resources, else 1', () => {
  run('xrdb', ['-display', display, '-remove']);
  assert.equal(pointerScale({ DISPLAY: display }), 1);
  assert.equal(pointerScale({}), 1, 'no display');
  assert.equal(pointerScale({ XCURSOR_SIZE: '48' }), 2);
  assert.equal(pointerScale({ XCURSOR_SIZE: 'large', DISPLAY: display }), 1);
  const resources = join(work, 'resources');
  writeFileSync(resources, 'Xft.dpi: 96\nXcursor.size: 36\n');
  run('xrdb', ['-display', display, '-merge', resources]);
  assert.equal(pointerScale({ DISPLAY: display }), 1.5);
  assert.equal(pointerScale({ DISPLAY: display, XCURSOR_SIZE: '60' }), 2.5);
  run('xrdb', ['-display', display, '-remove']);
});
