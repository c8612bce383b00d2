// getThumbnail and getFileIcon played from Node over the real pipes, on pictures made by
// ImageMagick; the answers are read back by identify.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { AnalysisService, run, work, within } from '../../MediaFiles/tests/analysisClient.mjs';

const service = new AnalysisService();
after(() => service.end());

function picture(value) {
  const [tag, payload] = value;
  assert.equal(tag, '$$tellaric:EncodedImage');
  const bytes = Buffer.from(payload.bytes[1], 'base64');
  const file = join(work, `answer-${Math.random()}`);
  writeFileSync(file, bytes);
  const [format, width, height] =
    run('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' }).trim().split(' ');
  assert.deepEqual([payload.widthPx, payload.heightPx], [Number(width), Number(height)]);
  return { mimeType: payload.mimeType, format, width: Number(width), height: Number(height), file, bytes };
}

function pixel(file, x, y) {
  return run('convert', [file, '-format', `%[pixel:p{${x},${y}}]`, 'info:'], { encoding: 'utf8' });
}

// A JPEG with an EXIF block holding only the orientation, put right after the start marker.
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                            0, orientation, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  return Buffer.concat([jpeg.subarray(0, 2), app1, jpeg.subarray(2)]);
}

// Stored 4000 × 3000: the left half red, the right half blue.
const stored = join(work, 'stored.jpg');
run('convert', ['-size', '2000x3000', 'xc:red', '-size', '2000x3000', 'xc:blue', '+append', stored]);
const turned = join(work, 'turned.jpg');
writeFileSync(turned, withOrientation(readFileSync(stored), 6));

test('a photo stored 4000 x 3000 with orientation 6 comes out upright, 300 x 400', async () => {
  assert.match(run('identify', ['-format', '%[orientation]', turned], { encoding: 'utf8' }), /RightTop/);
  const answer = await service.call('images.getThumbnail', [turned, 300]);
  const shown = picture(answer.value);
  assert.deepEqual([shown.mimeType, shown.format, shown.width, shown.height],
                   ['image/jpeg', 'JPEG', 300, 400]);
  // Turned a quarter clockwise, the stored left half is the upper half, as ImageMagick shows it.
  const oracle = join(work, 'oracle.png');
  run('convert', [turned, '-auto-orient', '-thumbnail', '300x', oracle]);
  for (const [x, y] of [[150, 50], [150, 350], [20, 200 - 20], [280, 200 + 20]]) {
    const [ours, theirs] = [pixel(shown.file, x, y), pixel(oracle, x, y)];
    assert.equal(ours.startsWith('srgb(25') || ours.startsWith('srgb(0'), true, ours);
    assert.equal(ours.slice(0, 9), theirs.slice(0, 9), `(${x}, ${y}): ${ours} against ${theirs}`);
  }
});

// Four inks: ImageMagick writes a CMYK picture as YCCK; the same file with its Adobe marker's
// transform set to 0 holds its components as CMYK. Both with Adobe's inverted inks.
const quadrants = ['-size', '32x24', 'xc:#d02030', '-size', '32x24', 'xc:#20a040', '+append',
                   '(', '-size', '32x24', 'xc:#3050c0', '-size', '32x24', 'xc:#e0c020', '+append', ')',
                   '-append'];
const ycck = join(work, 'ycck.jpg');
run('convert', [...quadrants, '-colorspace', 'CMYK', ycck]);
const cmyk = join(work, 'cmyk.jpg');
const inks = readFileSync(ycck);
const adobe = inks.indexOf(Buffer.from('Adobe', 'latin1'));
assert.equal(inks[adobe + 11], 2, 'ImageMagick writes YCCK');
inks[adobe + 11] = 0;
writeFileSync(cmyk, inks);

function rgb(file, args = []) {
  return run('convert', [file, '-colorspace', 'sRGB', ...args, '-depth', '8', 'rgb:-']);
}

test('CMYK and YCCK JPEGs come out in the colours ImageMagick decodes, whole, reduced and turned', async () => {
  for (const [file, colorspace] of [[ycck, 'YCCK'], [cmyk, 'CMYK']]) {
    assert.equal(run('identify', ['-format', '%[colorspace]', file], { encoding: 'utf8' }), 'CMYK');
    const turned = join(work, `turned-${colorspace}.jpg`);
    writeFileSync(turned, withOrientation(readFileSync(file), 6));
    // Shown 64 x 48, 32 x 24 (decoded at half the size) and, turned upright, 24 x 32.
    for (const [source, widthPx, heightPx] of [[file, 64, 48], [file, 32, 24], [turned, 24, 32]]) {
      const answer = await service.call('images.getThumbnail', [source, widthPx]);
      assert.equal(answer.error, undefined, `${colorspace} ${widthPx}: ${JSON.stringify(answer.error)}`);
      const shown = picture(answer.value);
      assert.deepEqual([shown.mimeType, shown.width, shown.height], ['image/jpeg', widthPx, heightPx]);
      const ours = rgb(shown.file);
      const theirs = rgb(source, ['-auto-orient', '-filter', 'Box', '-resize', `${widthPx}x${heightPx}!`]);
      // The middle of each quadrant, away from the edges the JPEG blurs.
      for (const [fx, fy] of [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]) {
        const at = (Math.floor(fy * heightPx) * widthPx + Math.floor(fx * widthPx)) * 3;
        const [a, b] = [[...ours.subarray(at, at + 3)], [...theirs.subarray(at, at + 3)]];
        assert.ok(a.every((v, i) => Math.abs(v - b[i]) <= 8),
                  `${colorspace} at ${widthPx} px, (${fx}, ${fy}): ${a} against ImageMagick's ${b}`);
      }
    }
  }
});

test('alpha in the format gives a PNG, an opaque picture a JPEG; never larger than the image', async () => {
  const cases = [
    ['opaque.jpg', ['-size', '40x30', 'xc:green'], 'image/jpeg'],
    ['opaque.png', ['-size', '40x30', 'xc:green', '-define', 'png:color-type=2'], 'image/jpeg'],
    ['alpha.png', ['-size', '40x30', 'xc:green', '-alpha', 'set', '-define', 'png:color-type=6'], 'image/png'],
    ['clear.gif', ['-size', '40x30', 'xc:none'], 'image/png'],
    ['plain.gif', ['-size', '40x30', 'xc:green'], 'image/jpeg'],
  ];
  for (const [name, args, mimeType] of cases) {
    const file = join(work, name);
    run('convert', [...args, file]);
    const shown = picture((await service.call('images.getThumbnail', [file, 100])).value);
    assert.deepEqual([shown.mimeType, shown.width, shown.height], [mimeType, 40, 30], name);
  }
  const small = picture((await service.call('images.getThumbnail', [join(work, 'opaque.jpg'), 20])).value);
  assert.deepEqual([small.width, small.height], [20, 15]);
  const one = picture((await service.call('images.getThumbnail', [join(work, 'opaque.jpg'), 1])).value);
  assert.equal(one.width, 1);
});

test('bad widths and files that are no pictures fail with their texts', async () => {
  for (const width of [0, -3]) {
    const answer = await service.call('images.getThumbnail', [stored, width]);
    assert.deepEqual([answer.error.name, answer.error.message], ['ImagingError', `A thumbnail ${width} px wide`]);
  }
  const text = join(work, 'notes.txt');
  writeFileSync(text, 'not a picture');
  const empty = join(work, 'empty.png');
  writeFileSync(empty, '');
  const truncated = join(work, 'truncated.jpg');
  writeFileSync(truncated, readFileSync(stored).subarray(0, 40));
  for (const file of [text, empty, work, truncated]) {
    const answer = await service.call('images.getThumbnail', [file, 50]);
    assert.deepEqual([answer.error.name, answer.error.message],
                     ['ImagingError', `${file} is not an image file ImageIO reads`]);
  }
  // A missing file is no wrong kind of file: the text says it is missing.
  const missing = join(work, 'missing.jpg');
  const gone = await service.call('images.getThumbnail', [missing, 50]);
  assert.deepEqual([gone.error.name, gone.error.message],
                   ['ImagingError', `${missing} cannot be read: No such file or directory`]);
  const damaged = join(work, 'damaged.jpg');
  const bytes = readFileSync(stored);
  writeFileSync(damaged, bytes.subarray(0, bytes.length / 3));
  const answer = await service.call('images.getThumbnail', [damaged, 50]);
  assert.ok(answer.value || answer.error.message === `No thumbnail of ${damaged}`, JSON.stringify(answer));
});

test('file icons: 256 x 256 PNGs of a text file and a folder, the generic one for a missing path', async () => {
  const folder = join(work, 'a-folder');
  mkdirSync(folder, { recursive: true });
  const text = join(work, 'readme.txt');
  writeFileSync(text, 'hello\n');
  const icons = {};
  for (const [name, args] of [['text', [text]], ['folder', [folder, null]], ['missing', [join(work, 'nothing.txt'), 256]]]) {
    const shown = picture((await service.call('fileIcons.getFileIcon', args)).value);
    assert.deepEqual([shown.mimeType, shown.format, shown.width, shown.height], ['image/png', 'PNG', 256, 256], name);
    icons[name] = shown.bytes;
  }
  assert.ok(!icons.text.equals(icons.folder), 'a folder has its own icon');
  assert.ok(icons.text.equals(icons.missing), 'a missing path gets the generic document icon');
  const entry = join(work, 'tool.desktop');
  writeFileSync(entry, '[Desktop Entry]\nType=Application\nName=Tool\nIcon=folder\n');
  const named = picture((await service.call('fileIcons.getFileIcon', [entry, 256])).value);
  assert.ok(named.bytes.equals(icons.folder), 'a desktop entry shows its Icon=');
  const small = picture((await service.call('fileIcons.getFileIcon', [text, 16])).value);
  assert.deepEqual([small.width, small.height], [16, 16]);
});

test('icon sizes outside 1...4096 fail without rendering', async () => {
  const text = join(work, 'readme.txt');
  for (const size of [0, -1, 4097, 2 ** 40]) {
    const answer = await service.call('fileIcons.getFileIcon', [text, size]);
    assert.deepEqual([answer.error.name, answer.error.message],
                     ['ImageCodingError', `No ${size} px icon for ${text}`]);
  }
});

test('a FIFO is refused at once by both groups, and the service goes on answering', async () => {
  const fifo = join(work, 'pipe.png');
  run('mkfifo', [fifo]);
  const answered = (call) => within(call, 5000, { error: { message: 'no answer in 5 s' } });
  const icon = await answered(service.call('fileIcons.getFileIcon', [fifo, 64]));
  assert.deepEqual([icon.error.name, icon.error.message], ['ImageCodingError', `No icon for ` +
                   `${fifo}: it is not a file or a folder (a FIFO, a socket or a device)`]);
  const thumbnail = await answered(service.call('images.getThumbnail', [fifo, 64]));
  assert.deepEqual([thumbnail.error.name, thumbnail.error.message], ['ImagingError',
                   `${fifo} is not an image file ImageIO reads: it is a FIFO, not a regular file`]);
  // A desktop entry whose icon is a FIFO gets none, without waiting on it.
  const entry = join(work, 'piped.desktop');
  writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=Piped\nIcon=${fifo}\n`);
  const named = await answered(service.call('fileIcons.getFileIcon', [entry, 64]));
  assert.equal(named.error?.message, `No 64 px icon for ${entry}`, JSON.stringify(named));
  const text = join(work, 'readme.txt');
  writeFileSync(text, 'hello\n');
  assert.ok((await answered(service.call('fileIcons.getFileIcon', [text, 16]))).value);
});
