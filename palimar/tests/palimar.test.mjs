// The palimar addon under node's test runner: layouts, argument checks, keys, writes, and a
// surface read back by id in a process of halvard's side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

const binaryDir = process.env.TESSERINE_BINARY_DIR ?? join(process.cwd(), 'build');
// A registry of this run's own, shared with the reader it starts.
const registry = mkdtempSync(join(tmpdir(), 'palimar-registry-'));
process.env.TESSERINE_SURFACE_REGISTRY = registry;
// At the end the memory objects it names go too (surfaces still held at exit would otherwise
// outlive a registry no later creation sweeps).
process.on('exit', () => {
  for (const id of readdirSync(registry).filter((n) => n !== 'lock')) {
    const name = readFileSync(join(registry, id), 'utf8');
    if (/^[0-9a-f]{32}$/.test(name)) rmSync(`/dev/shm/tesserine-surface-${name}`, { force: true });
  }
  rmSync(registry, { recursive: true, force: true });
});

const palimar = createRequire(import.meta.url)(join(binaryDir, 'bin', 'palimar.node'));
const reader = process.env.SURFACE_READER ?? join(binaryDir, 'tests', 'surface_reader');

const kRangeText =
  'createGlobalSurface: format bgra or i420 (even size), widthPx, heightPx \u2265 2, ' +
  'rowAlignmentBytes a multiple of 4, key required';

function create(options) {
  return palimar.createGlobalSurface({ rowAlignmentBytes: 16, key: 'k', ...options });
}

test('exports five fixed functions in order', () => {
  assert.deepEqual(Object.getOwnPropertyNames(palimar),
    ['lookup', 'release', 'describe', 'createGlobalSurface', 'writeSurface']);
  const d = Object.getOwnPropertyDescriptor(palimar, 'lookup');
  assert.equal(d.writable, false);
  assert.equal(d.enumerable, false);
  assert.equal(d.configurable, false);
});

test('layouts of bgra and i420 with row alignment', () => {
  const i420 = create({ widthPx: 6, heightPx: 4, format: 'i420' });
  assert.deepEqual(Object.keys(i420), ['handle', 'surfaceId', 'planes', 'byteLength']);
  assert.deepEqual(i420.planes, [
    { offsetBytes: 0, bytesPerRow: 16, widthPx: 6, heightPx: 4 },
    { offsetBytes: 64, bytesPerRow: 16, widthPx: 3, heightPx: 2 },
    { offsetBytes: 96, bytesPerRow: 16, widthPx: 3, heightPx: 2 },
  ]);
  assert.equal(i420.byteLength, 128);
  assert.deepEqual(palimar.describe(i420.handle),
    { width: 6, height: 4, pixelFormat: 1714696752, surfaceId: i420.surfaceId });

  const bgra = create({ widthPx: 6, heightPx: 4, format: 'bgra' });
  assert.deepEqual(bgra.planes, [{ offsetBytes: 0, bytesPerRow: 32, widthPx: 6, heightPx: 4 }]);
  assert.equal(bgra.byteLength, 128);
  const described = palimar.describe(bgra.handle);
  assert.deepEqual(Object.keys(described), ['width', 'height', 'pixelFormat', 'surfaceId']);
  assert.equal(described.pixelFormat, 1111970369);
  assert.equal(bgra.handle.length, 8);
  palimar.release(i420.handle);
  palimar.release(bgra.handle);
});

test('bad options give the RangeError', () => {
  const good = { widthPx: 6, heightPx: 4, format: 'i420', rowAlignmentBytes: 16, key: 'k' };
  const cases = [
    { format: 'BGRA' }, { format: 'bgra ' }, { format: 'nv12' }, { format: 'bgra\u0000' },
    { widthPx: 7 }, { heightPx: 5 }, { rowAlignmentBytes: 2 }, { rowAlignmentBytes: 6 },
    { rowAlignmentBytes: 0 }, { widthPx: 1, format: 'bgra' }, { heightPx: '4' },
    { key: undefined }, { key: '' }, { key: 5 },
  ];
  for (const change of cases) {
    assert.throws(() => palimar.createGlobalSurface({ ...good, ...change }),
      (e) => e instanceof RangeError && e.message === kRangeText, JSON.stringify(change));
  }
  assert.throws(() => palimar.createGlobalSurface(42), { name: 'RangeError', message: kRangeText });
  // Sizes the system will not allocate fail as a creation, not as a crash on first write.
  assert.throws(() => palimar.createGlobalSurface({ ...good, widthPx: 100000, heightPx: 100000 }),
    (e) => e.constructor === Error && e.message === 'createGlobalSurface: IOSurfaceCreate failed');
  assert.throws(() => palimar.createGlobalSurface(),
    { name: 'TypeError', message: 'createGlobalSurface(options)' });
});

test('wrong arguments give the TypeErrors', () => {
  const cases = [
    [() => palimar.lookup(), 'lookup(surfaceId: number, key?: string)'],
    [() => palimar.lookup('1'), 'lookup(surfaceId: number, key?: string)'],
    [() => palimar.release(), 'release(handle: Buffer)'],
    [() => palimar.release(new Uint8Array(4)), 'release(handle: Buffer)'],
    [() => palimar.release(Buffer.alloc(8)), 'release(handle: Buffer)'],
    [() => palimar.describe({}), 'describe(handle: Buffer)'],
    [() => palimar.describe(Buffer.alloc(9)), 'describe(handle: Buffer)'],
    [() => palimar.writeSurface(Buffer.alloc(8)),
      'writeSurface(handle: Buffer, bytes: ArrayBuffer | ArrayBufferView)'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (e) => e instanceof TypeError && e.message === message, message);
  }
  const { handle } = create({ widthPx: 2, heightPx: 2, format: 'bgra' });
  for (const bytes of ['abcd', [1, 2, 3], 16, null]) {
    assert.throws(() => palimar.writeSurface(handle, bytes), {
      name: 'TypeError', message: 'writeSurface: bytes must be an ArrayBuffer or an ArrayBufferView',
    });
  }
  palimar.release(handle);
});

test('forged and released handles are refused, not followed', () => {
  const { handle } = create({ widthPx: 2, heightPx: 2, format: 'bgra' });
  const copy = Buffer.from(handle);
  const forged = Buffer.from(handle);
  forged.writeUInt32LE(forged.readUInt32LE(0) ^ 0x5a5a5a5a, 0);
  for (const bad of [forged, Buffer.from([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f])]) {
    assert.throws(() => palimar.describe(bad), { name: 'TypeError' });
    assert.throws(() => palimar.writeSurface(bad, new Uint8Array(16)), { name: 'TypeError' });
    assert.throws(() => palimar.release(bad), { name: 'TypeError' });
  }
  palimar.release(handle);
  assert.deepEqual(handle, copy);  // its bytes are left as they were
  assert.throws(() => palimar.release(handle), { name: 'TypeError', message: 'release(handle: Buffer)' });
  assert.throws(() => palimar.describe(copy), { name: 'TypeError', message: 'describe(handle: Buffer)' });
  assert.throws(() => palimar.writeSurface(handle, new Uint8Array(16)), { name: 'TypeError' });
});

test('lookup with right, wrong, empty and no key', () => {
  const made = create({ widthPx: 4, heightPx: 2, format: 'bgra', key: 'frame-key' });
  const id = made.surfaceId;
  for (const key of ['frame-key', undefined, '', 7, null]) {
    const found = key === undefined ? palimar.lookup(id) : palimar.lookup(id, key);
    assert.ok(found instanceof Buffer, String(key));
    assert.equal(palimar.describe(found).surfaceId, id);
    palimar.release(found);
  }
  for (const key of ['Frame-key', 'frame-key ', 'frame']) assert.equal(palimar.lookup(id, key), null);

  // Keys are stored and compared as their first 255 bytes.
  const long = 'x'.repeat(255);
  const keyed = create({ widthPx: 4, heightPx: 2, format: 'bgra', key: long + 'y'.repeat(45) });
  const found = palimar.lookup(keyed.surfaceId, long + 'z'.repeat(45));
  assert.ok(found);
  palimar.release(found);
  assert.equal(palimar.lookup(keyed.surfaceId, 'x'.repeat(254)), null);

  palimar.release(made.handle);
  palimar.release(keyed.handle);
  assert.equal(palimar.lookup(id), null);  // gone once its last handle went
  assert.equal(palimar.lookup(4294967295), null);
});

test('writeSurface checks the size of the bytes', () => {
  // 8x8 bgra with 128-byte rows: a 1024-byte frame.
  const { handle, byteLength } = create({ widthPx: 8, heightPx: 8, format: 'bgra', rowAlignmentBytes: 128 });
  assert.equal(byteLength, 1024);
  for (const size of [1023, 1025, 0]) {
    assert.throws(() => palimar.writeSurface(handle, new Uint8Array(size)), {
      name: 'RangeError',
      message: `writeSurface: ${size} bytes for a surface whose frame is 1024 bytes`,
    });
  }
  const ok = [new Uint16Array(512), new Float32Array(256), new BigInt64Array(128),
    new DataView(new ArrayBuffer(1024)), new ArrayBuffer(1024), Buffer.alloc(1024),
    new Uint8Array(new ArrayBuffer(2048), 512, 1024)];
  for (const bytes of ok) assert.equal(palimar.writeSurface(handle, bytes), undefined);
  assert.throws(() => palimar.writeSurface(handle, new Uint16Array(511)),
    { message: 'writeSurface: 1022 bytes for a surface whose frame is 1024 bytes' });
  palimar.release(handle);
});

// Another process cuts the memory short (as a truncate of its object does): writing fails with an
// error instead of ending Node with SIGBUS, and so does every write after.
test('a surface cut short by another process fails its writes', () => {
  const { handle, surfaceId, byteLength } = create({ widthPx: 64, heightPx: 64, format: 'bgra' });
  const name = readFileSync(join(registry, String(surfaceId)), 'utf8');
  truncateSync(`/dev/shm/tesserine-surface-${name}`, 0);
  for (let i = 0; i < 2; i++) {
    assert.throws(() => palimar.writeSurface(handle, new Uint8Array(byteLength)), {
      name: 'Error', message: 'writeSurface: the surface was cut short by another process',
    });
  }
  palimar.release(handle);
});

test('a surface written here is read by id in halvard\'s side', () => {
  const made = create({ widthPx: 6, heightPx: 4, format: 'i420', key: 'export-frame-1' });
  const bytes = new Uint8Array(made.byteLength).fill(0xee);  // 0xee stands in the padding
  const expected = [];
  made.planes.forEach((plane, p) => {
    let hex = '';
    for (let y = 0; y < plane.heightPx; y++) {
      for (let x = 0; x < plane.widthPx; x++) {
        const value = (p * 64 + y * 8 + x) & 0xff;
        bytes[plane.offsetBytes + y * plane.bytesPerRow + x] = value;
        hex += value.toString(16).padStart(2, '0');
      }
    }
    expected.push(`plane ${hex}`);
  });
  palimar.writeSurface(made.handle, bytes);

  const run = (key, w, h) => spawnSync(reader, [String(made.surfaceId), key, String(w), String(h)],
    { encoding: 'utf8', env: process.env });
  const read = run('export-frame-1', 6, 4);
  assert.equal(read.status, 0, read.stderr);
  const lines = read.stdout.trim().split('\n');
  assert.equal(lines[0], `ok ${made.surfaceId} 6 4 1714696752`);
  assert.deepEqual(lines.slice(1, 4), expected);
  assert.match(lines[4], /^hash [0-9a-f]{16}$/);

  const stale = run('export-frame-0', 6, 4);
  assert.equal(stale.status, 2);
  assert.equal(stale.stdout.trim(), `SurfaceHandleError: Surface ${made.surfaceId} is no longer ` +
    'export-frame-0 6\u00d74: its ID now names another surface');

  palimar.release(made.handle);
  const gone = run('export-frame-1', 6, 4);
  assert.equal(gone.stdout.trim(),
    `SurfaceHandleError: Surface ${made.surfaceId} (export-frame-1) is gone, or not global`);
});
