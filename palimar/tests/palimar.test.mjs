// The palimar addon under node's test runner: layouts, argument checks, keys, writes, and a
// surface read back by id in a process of halvard's side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync,
  truncateSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';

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

const palimarPath = join(binaryDir, 'bin', 'palimar.node');
const palimar = createRequire(import.meta.url)(palimarPath);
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
  forged.writeUInt32LE((forged.readUInt32LE(0) ^ 0x5a5a5a5a) >>> 0, 0);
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

// Tokens that count up from 1 would let a Buffer of 01 00 .. 00 stand for the first surface.
// Only the very Buffer the addon made is a handle: not its bytes elsewhere, nor a view of them.
test('handles it did not make are refused: made up, copied and wrapped', () => {
  const { handle, surfaceId } = create({ widthPx: 2, heightPx: 2, format: 'bgra' });
  const looked = palimar.lookup(surfaceId);
  const ones = [1, 2, 3].map((n) => Buffer.from([n, 0, 0, 0, 0, 0, 0, 0]));
  const others = [
    ...ones, new Uint8Array([1, 0, 0, 0, 0, 0, 0, 0]),
    Buffer.from(handle), new Uint8Array(handle), Buffer.from(looked),
    Buffer.from(handle.buffer, handle.byteOffset, 8),
    new Uint8Array(handle.buffer, handle.byteOffset, 8),
  ];
  for (const bad of others) {
    const hex = Buffer.from(bad).toString('hex');
    assert.throws(() => palimar.describe(bad),
      { name: 'TypeError', message: 'describe(handle: Buffer)' }, hex);
    assert.throws(() => palimar.writeSurface(bad, new Uint8Array(16)), { name: 'TypeError' }, hex);
    assert.throws(() => palimar.release(bad),
      { name: 'TypeError', message: 'release(handle: Buffer)' }, hex);
  }
  // The real handles still work: none of the above let go of them.
  assert.equal(palimar.writeSurface(handle, new Uint8Array(32)), undefined);
  assert.equal(palimar.describe(looked).surfaceId, surfaceId);
  palimar.release(looked);
  assert.equal(palimar.describe(handle).surfaceId, surfaceId);
  // A handle whose bytes were changed names nothing either.
  const bytes = Buffer.from(handle);
  handle[0] ^= 1;
  assert.throws(() => palimar.describe(handle), { name: 'TypeError' });
  bytes.copy(handle);
  palimar.release(handle);
  assert.equal(palimar.lookup(surfaceId), null);
});

// Numbers are taken whole or refused, never cut to 32 bits: 2^32 + 4 is no width of 4, and
// 2^32 + id or id + 0.5 is not the surface `id`.
test('numbers that are not whole or do not fit are refused, never cut down', () => {
  const good = { widthPx: 2, heightPx: 2, format: 'bgra', rowAlignmentBytes: 16, key: 'k' };
  const before = readdirSync(registry).length;
  const changes = [
    { widthPx: 2 ** 32 + 4 }, { heightPx: 2 ** 32 + 2 }, { widthPx: -(2 ** 32) + 4 },
    { widthPx: 4.5 }, { heightPx: 2.000001 }, { widthPx: NaN }, { heightPx: Infinity },
    { rowAlignmentBytes: 2 ** 32 + 16 }, { rowAlignmentBytes: 16.5 }, { rowAlignmentBytes: 2 ** 30 },
    { rowAlignmentBytes: 8192 }, { rowAlignmentBytes: -Infinity },
  ];
  for (const change of changes) {
    assert.throws(() => palimar.createGlobalSurface({ ...good, ...change }),
      (e) => e instanceof RangeError && e.message === kRangeText, String(Object.values(change)));
  }
  assert.equal(readdirSync(registry).length, before);  // nothing was made
  const widest = palimar.createGlobalSurface({ ...good, rowAlignmentBytes: 4096 });
  assert.equal(widest.planes[0].bytesPerRow, 4096);
  assert.equal(widest.byteLength, 8192);

  const { surfaceId } = widest;
  for (const id of [surfaceId + 0.5, 2 ** 32 + surfaceId, -(2 ** 32) + surfaceId, -1, NaN,
    Infinity, 2 ** 53]) {
    assert.throws(() => palimar.lookup(id),
      { name: 'TypeError', message: 'lookup(surfaceId: number, key?: string)' }, String(id));
  }
  const found = palimar.lookup(surfaceId);
  assert.equal(palimar.describe(found).surfaceId, surfaceId);
  palimar.release(found);
  palimar.release(widest.handle);
});

// A registry that cannot be used is reported as itself, by creation and by look-up alike.
test('a registry that cannot be used says why', () => {
  const base = mkdtempSync(join(tmpdir(), 'palimar-bad-registry-'));
  const open = join(base, 'open');
  mkdirSync(open);
  chmodSync(open, 0o755);
  mkdirSync(join(base, 'real'), { mode: 0o700 });
  symlinkSync(join(base, 'real'), join(base, 'link'));
  const cases = [
    [open, `The surface registry ${open} must be a folder of mode 0700 owned by this user`],
    [join(base, 'link'), `The surface registry ${join(base, 'link')} is a symbolic link; it ` +
      'must be a folder of mode 0700 owned by this user'],
    [join(base, 'missing', 'registry'),
      `Making the surface registry ${join(base, 'missing', 'registry')}: No such file or directory`],
  ];
  try {
    for (const [folder, why] of cases) {
      process.env.TESSERINE_SURFACE_REGISTRY = folder;
      assert.throws(() => create({ widthPx: 2, heightPx: 2, format: 'bgra' }),
        (e) => e.constructor === Error && e.message === `createGlobalSurface: ${why}`, folder);
      assert.throws(() => palimar.lookup(1),
        (e) => e.constructor === Error && e.message === `lookup: ${why}`, folder);
    }
    assert.deepEqual(readdirSync(join(base, 'real')), []);  // nothing was made through the link
  } finally {
    process.env.TESSERINE_SURFACE_REGISTRY = registry;
    rmSync(base, { recursive: true, force: true });
  }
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

  // Keys of up to 255 bytes are stored and compared whole; a longer one is refused at creation
  // and at lookup, never cut: a key that differs only past the cut names no surface.
  const long = 'x'.repeat(255);
  const keyed = create({ widthPx: 4, heightPx: 2, format: 'bgra', key: long });
  const found = palimar.lookup(keyed.surfaceId, long);
  assert.ok(found);
  palimar.release(found);
  assert.equal(palimar.lookup(keyed.surfaceId, 'x'.repeat(254)), null);
  // 'é' is two bytes: across byte 255 it made a cut of 254.
  const accented = create({ widthPx: 4, heightPx: 2, format: 'bgra', key: 'k'.repeat(253) + 'é' });
  assert.equal(palimar.lookup(accented.surfaceId, 'k'.repeat(253)), null);
  const whole = palimar.lookup(accented.surfaceId, 'k'.repeat(253) + 'é');
  assert.ok(whole);
  palimar.release(whole);
  for (const [key, bytes] of [[long + 'y', 256], [long + 'y'.repeat(45), 300],
                              ['k'.repeat(254) + 'é', 256], ['é'.repeat(600), 1200]]) {
    assert.throws(() => create({ widthPx: 4, heightPx: 2, format: 'bgra', key }),
      { name: 'RangeError',
        message: `createGlobalSurface: a key holds at most 255 bytes of UTF-8, and this one has ${bytes}` });
    assert.throws(() => palimar.lookup(keyed.surfaceId, key),
      { name: 'RangeError', message: `lookup: a key holds at most 255 bytes of UTF-8, and this one has ${bytes}` });
  }

  palimar.release(made.handle);
  palimar.release(keyed.handle);
  palimar.release(accented.handle);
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

// A process holding 1,100 surfaces writes a large one over and over while another process cuts
// its memory to nothing and gives it back, and so on: a cut that lands during a write fails that
// write and every later one (the mapping's pages were replaced: /proc/self/maps no longer shows
// the memory object), instead of ending the process with SIGBUS.
// (The holder keeps a descriptor for each surface: Node raises its limit to the hard one.)
const fileLimit = /Max open files\s+\S+\s+(\d+)/.exec(readFileSync('/proc/self/limits', 'utf8'));
test('a cut during a write fails it instead of faulting, however many surfaces are held', {
  skip: fileLimit && Number(fileLimit[1]) < 1200 && `at most ${fileLimit[1]} open files`,
}, () => {
  const holder = `
    const { readFileSync, writeSync } = require('node:fs');
    const { spawn } = require('node:child_process');
    const palimar = require(${JSON.stringify(palimarPath)});
    const options = (side) =>
      ({ widthPx: side, heightPx: side, format: 'bgra', rowAlignmentBytes: 64, key: 'k' });
    const held = Array.from({ length: 1100 }, () => palimar.createGlobalSurface(options(2)));
    const target = palimar.createGlobalSurface(options(1024));
    const registry = process.env.TESSERINE_SURFACE_REGISTRY;
    const name = readFileSync(registry + '/' + target.surfaceId, 'utf8');
    const object = '/dev/shm/tesserine-surface-' + name;
    const cutter = spawn(process.execPath, ['-e', \`
      const { openSync, fstatSync, ftruncateSync } = require('node:fs');
      const fd = openSync(\${JSON.stringify(object)}, 'r+');
      const size = fstatSync(fd).size;
      const pause = new Int32Array(new SharedArrayBuffer(4));
      for (;;) {
        ftruncateSync(fd, 0);
        Atomics.wait(pause, 0, 0, 1);
        ftruncateSync(fd, size);
        Atomics.wait(pause, 0, 0, 1);
      }\`], { stdio: 'ignore' });
    const bytes = new Uint8Array(target.byteLength).fill(7);
    const errors = new Set();
    let writes = 0;
    let faulted = false;
    while (!faulted && writes < 20000) {
      writes++;
      try {
        palimar.writeSurface(target.handle, bytes);
      } catch (error) {
        errors.add(error.message);
        faulted = !readFileSync('/proc/self/maps', 'utf8').includes(name);
      }
    }
    cutter.kill('SIGKILL');
    let after = null;
    try {
      palimar.writeSurface(target.handle, bytes);
    } catch (error) {
      after = error.message;
    }
    palimar.writeSurface(held[1099].handle, new Uint8Array(held[1099].byteLength));
    writeSync(1, JSON.stringify({ faulted, errors: [...errors], after }));`;
  const folder = mkdtempSync(join(tmpdir(), 'palimar-many-'));
  try {
    const run = spawnSync(process.execPath, ['-e', holder], {
      env: { ...process.env, TESSERINE_SURFACE_REGISTRY: folder }, encoding: 'utf8',
    });
    assert.equal(run.signal, null, run.stderr);
    assert.equal(run.status, 0, run.stderr);
    const cut = 'writeSurface: the surface was cut short by another process';
    assert.deepEqual(JSON.parse(run.stdout), { faulted: true, errors: [cut], after: cut });
  } finally {
    for (const id of readdirSync(folder).filter((n) => n !== 'lock')) {
      rmSync(`/dev/shm/tesserine-surface-${readFileSync(join(folder, id), 'utf8')}`, { force: true });
    }
    rmSync(folder, { recursive: true, force: true });
  }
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

const objectOf = (name) => `/dev/shm/tesserine-surface-${name}`;

// A child in a registry of its own (so that children's locks never hold one another up) that
// makes `count` BGRA surfaces of `widthPx` x `heightPx`, writes their memory objects' names a
// line each, then runs `then`. `started` gets the child when the first names arrive, `ended` the
// folder as soon as the child is gone; resolves to { folder, signal, names, ...ended's result }.
function surfaceMaker({ count, widthPx, heightPx, then, started = () => {}, ended = () => ({}) }) {
  const child = `
    const { readFileSync, writeSync } = require('node:fs');
    const palimar = require(${JSON.stringify(palimarPath)});
    const registry = process.env.TESSERINE_SURFACE_REGISTRY;
    const made = Array.from({ length: ${count} }, () => palimar.createGlobalSurface(
      { widthPx: ${widthPx}, heightPx: ${heightPx}, format: 'bgra', rowAlignmentBytes: 64, key: 'k' }));
    writeSync(1, made.map((m) => readFileSync(registry + '/' + m.surfaceId, 'utf8')).join('\\n') + '\\n');
    ${then}`;
  const folder = mkdtempSync(join(tmpdir(), 'palimar-maker-'));
  const process_ = spawn(process.execPath, ['-e', child], {
    env: { ...process.env, TESSERINE_SURFACE_REGISTRY: folder },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let names = '';
  process_.stdout.on('data', (data) => {
    if (names === '') started(process_);
    names += data;
  });
  return new Promise((resolve) => process_.on('close', (code, signal) =>
    resolve({ folder, signal, names: names.split('\n').filter(Boolean), ...ended(folder) })));
}

// Rounds of surfaceMaker, `width` at a time.
async function makerRounds(count, width, round) {
  const rounds = [];
  while (rounds.length < count) rounds.push(...await Promise.all(Array.from({ length: width }, round)));
  return rounds;
}

function removeRounds(rounds) {
  for (const { names } of rounds) for (const name of names) rmSync(objectOf(name), { force: true });
  for (const { folder } of rounds) rmSync(folder, { recursive: true, force: true });
}

// A child that makes 64 surfaces, writes their memory objects' names, then lets go of them all;
// it is killed as soon as the names arrive, so most kills land while it lets go. The last holder
// removes a surface's object and then its entry: a death between the two leaves an entry, which
// the next creation collects, never an object that no entry names.
test('40 rounds of killed children leave no memory object once the next surface is made', async () => {
  const rounds = await makerRounds(40, 8, () => surfaceMaker({
    count: 64, widthPx: 2, heightPx: 2,
    then: 'for (const m of made) palimar.release(m.handle); setInterval(() => {}, 1000);',
    started: (child) => child.kill('SIGKILL'),
  }));
  try {
    assert.equal(rounds.length, 40);
    for (const { folder, signal, names } of rounds) {
      assert.equal(signal, 'SIGKILL');
      assert.ok(names.length > 0 && names.every((n) => /^[0-9a-f]{32}$/.test(n)), names.join());
      process.env.TESSERINE_SURFACE_REGISTRY = folder;
      palimar.release(create({ widthPx: 2, heightPx: 2, format: 'bgra' }).handle);
    }
    assert.deepEqual(rounds.flatMap(({ names }) => names.map(objectOf)).filter(existsSync), []);
    for (const { folder } of rounds) assert.deepEqual(readdirSync(folder), ['lock']);
  } finally {
    process.env.TESSERINE_SURFACE_REGISTRY = registry;
    removeRounds(rounds);
  }
});

// A child that makes twelve surfaces and kills itself at once, soon after Node started its
// threads: the kernel may tear down its address space, mappings and all, only after the child was
// reaped. The three creations that follow in its registry, as soon as it is gone, still collect
// all of its surfaces.
test('50 holders killed right after making surfaces leave nothing after three creations', async () => {
  const rounds = await makerRounds(50, 5, () => surfaceMaker({
    count: 12, widthPx: 640, heightPx: 360, then: "process.kill(process.pid, 'SIGKILL');",
    ended: (folder) => {
      process.env.TESSERINE_SURFACE_REGISTRY = folder;
      for (let i = 0; i < 3; i++) palimar.release(create({ widthPx: 2, heightPx: 2, format: 'bgra' }).handle);
      process.env.TESSERINE_SURFACE_REGISTRY = registry;
      return { left: readdirSync(folder) };
    },
  }));
  try {
    assert.equal(rounds.length, 50);
    for (const { signal, names, left } of rounds) {
      assert.equal(signal, 'SIGKILL');
      assert.ok(names.length === 12 && names.every((n) => /^[0-9a-f]{32}$/.test(n)), names.join());
      assert.deepEqual(left, ['lock']);
    }
    assert.deepEqual(rounds.flatMap(({ names }) => names.map(objectOf)).filter(existsSync), []);
  } finally {
    removeRounds(rounds);
  }
});

// An environment that ends takes its handles' surfaces with it: workers that end by themselves
// and workers that are terminated, each holding 10 surfaces.
test('workers that end with surfaces held give back their descriptors and surfaces', async () => {
  const fds = () => readdirSync('/proc/self/fd').length;
  const worker = `
    const { parentPort, workerData } = require('node:worker_threads');
    const palimar = require(${JSON.stringify(palimarPath)});
    const made = Array.from({ length: 10 }, () => palimar.createGlobalSurface(
      { widthPx: 320, heightPx: 180, format: 'bgra', rowAlignmentBytes: 64, key: 'worker' }));
    for (const m of made) palimar.writeSurface(m.handle, new Uint8Array(m.byteLength));
    parentPort.postMessage(made.map((m) => m.surfaceId));
    if (workerData.stay) setInterval(() => {}, 1000);`;
  const run = (stay) => new Promise((resolve, reject) => {
    const w = new Worker(worker, { eval: true, workerData: { stay } });
    let ids;
    w.on('message', (message) => {
      ids = message;
      if (stay) w.terminate();
    });
    w.on('error', reject);
    w.on('exit', () => resolve(ids));
  });
  await run(false);  // the first worker of a process sets up what every later one shares
  const before = fds();
  const ids = (await Promise.all(Array.from({ length: 20 }, (_, i) => run(i % 2 === 0)))).flat();
  assert.equal(ids.length, 200);
  assert.equal(fds(), before);
  for (const id of ids) assert.equal(palimar.lookup(id, 'worker'), null, String(id));
});
