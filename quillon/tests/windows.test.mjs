// The windows group on the Xvfb fixture with openbox: glass and vibrancy views as child windows
// with their looks as properties, SHAPE corners, the theme variant, and a drag by XTest.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import {
  Client, closeAllWindows, loadModule, modulePath, openWindow, pointer, probe, resizeWindow, waitFor,
} from './quillonClient.mjs';

const quillon = loadModule();
const client = new Client(quillon);
after(() => {
  client.close();
  closeAllWindows();
});

const classOf = (view) => view.properties._QUILLON_VIEW_CLASS;
const views = (id) => probe(id).children.filter(classOf);
const glassOf = (id) => views(id).filter((v) => classOf(v) === 'WindowGlass');
const vibrancyOf = (id) => views(id).filter((v) => classOf(v) === 'GlassVibrancyView');

// The SHAPE rows' insets from the top edge down to where the sides are straight.
const topInsets = (view) => view.shape.filter((r) => r[1] < 20).map((r) => r[0]);

test('glass with a vibrancy twice, then without: one glass throughout, the vibrancy behind it and then gone', async () => {
  const window = await openWindow('Glass', 100, 100, 320, 200);
  assert.deepEqual(probe(window.id).children, []);  // a content view without subviews
  await client.value('windows.setGlassEffect', [window.id, {
    cornerRadius: 12, vibrancy: { material: 'hud', opacity: 1.5 }, isSubdued: true }]);
  let [vibrancy, glass] = views(window.id);
  assert.deepEqual([classOf(vibrancy), classOf(glass)], ['GlassVibrancyView', 'WindowGlass']);
  assert.deepEqual(glass.size, [320, 200]);
  assert.equal(glass.properties._subduedState, 1);
  assert.equal(glass.properties._QUILLON_VIEW_CORNER_RADIUS, '12');
  assert.deepEqual(vibrancy.properties, {
    _QUILLON_VIEW_CLASS: 'GlassVibrancyView', _QUILLON_VIEW_MATERIAL: 13,
    _QUILLON_VIEW_BLENDING_MODE: 0, _QUILLON_VIEW_STATE: 1, _QUILLON_VIEW_ALPHA: '1.5',
    _QUILLON_VIEW_CORNER_CURVE: 'continuous', _QUILLON_VIEW_MASKS_TO_BOUNDS: 1,
    _QUILLON_VIEW_CORNER_RADIUS: '12' });
  // A rounded rectangle: the top row starts well inside, the rows straighten out by row 12,
  // and the shape is the same at the bottom.
  const insets = topInsets(glass);
  assert.ok(insets[0] >= 6 && insets[0] <= 9, `first row inset ${insets[0]}`);
  assert.deepEqual([...insets].sort((a, b) => b - a), insets);
  assert.equal(glass.shape.find((r) => r[1] <= 100 && r[1] + r[3] > 100)[2], 320);
  const area = (v) => v.shape.reduce((sum, r) => sum + r[2] * r[3], 0);
  assert.ok(area(glass) < 320 * 200 && area(glass) > 320 * 200 - 4 * 12 * 12);
  assert.deepEqual(vibrancy.shape, glass.shape);

  await client.value('windows.setGlassEffect', [window.id, {
    cornerRadius: 30, vibrancy: { material: 'under-window', opacity: 0.25 }, isSubdued: false }]);
  const second = views(window.id);
  assert.deepEqual(second.map((v) => v.id), [vibrancy.id, glass.id]);  // the same views reused
  [vibrancy, glass] = second;
  assert.equal(glass.properties._subduedState, 0);
  assert.equal(vibrancy.properties._QUILLON_VIEW_MATERIAL, 21);
  assert.equal(vibrancy.properties._QUILLON_VIEW_ALPHA, '0.25');
  assert.ok(topInsets(glass)[0] > insets[0]);

  await client.value('windows.setGlassEffect', [window.id, { cornerRadius: 0, isSubdued: true }]);
  const third = views(window.id);
  assert.deepEqual(third.map((v) => v.id), [glass.id]);
  assert.deepEqual(third[0].shape, [[0, 0, 320, 200]]);
  assert.equal(third[0].properties._subduedState, 1);
  await client.value('windows.setGlassEffect', [window.id,
    { cornerRadius: 8, vibrancy: null, isSubdued: false }]);
  assert.equal(vibrancyOf(window.id).length, 0);
  assert.equal(glassOf(window.id).length, 1);

  // The views follow the window's size, corners and all.
  resizeWindow(window.id, 400, 260);
  await waitFor(() => {
    const [view] = views(window.id);
    return view.size[0] === 400 && view.size[1] === 260 &&
      view.shape.at(-1)[1] + view.shape.at(-1)[3] === 260;
  });
});

test('views of classes without the setter, or with other type codes, are left without it', async () => {
  const window = await openWindow('Setters', 500, 100, 200, 150);
  const cases = [
    null,                            // no setter at all
    [['@', ':', 'i'], 'v'],          // a 32-bit argument
    [['@', ':', 'q'], 'c'],          // a result
    [['@', ':', 'q', 'q'], 'v'],     // two arguments
  ];
  try {
    for (const signature of cases) {
      quillon.testing.setViewMethod('WindowGlass', 'set_subduedState:', ...(signature ?? [null]));
      await client.value('windows.setGlassEffect', [window.id, { cornerRadius: 6, isSubdued: true }]);
      const [glass] = glassOf(window.id);
      assert.equal(glass.properties._subduedState, undefined, JSON.stringify(signature));
      assert.equal(glass.properties._QUILLON_VIEW_CORNER_RADIUS, '6');  // the glass still shows
    }
  } finally {
    quillon.testing.setViewMethod('WindowGlass', 'set_subduedState:', ['@', ':', 'q'], 'v');
  }
  await client.value('windows.setGlassEffect', [window.id, { cornerRadius: 6, isSubdued: true }]);
  assert.equal(glassOf(window.id)[0].properties._subduedState, 1);
});

test('without SHAPE there is no glass, and nothing changes', async () => {
  const window = await openWindow('NoShape', 100, 400, 200, 150);
  quillon.testing.hideShape(true);
  try {
    assert.deepEqual(
      await client.failure('windows.setGlassEffect', [window.id, { cornerRadius: 6, isSubdued: true }]),
      ['WindowsError', 'This macOS has no Liquid Glass, which came with macOS 26']);
  } finally {
    quillon.testing.hideShape(false);
  }
  assert.deepEqual(probe(window.id).children, []);
});

test('a dark shadow: the window reads dark, its content keeps the light look it had', async () => {
  const window = await openWindow('Shadow', 400, 400, 200, 150);
  await client.value('windows.setShadowAppearance', [window.id, 'dark']);
  let properties = probe(window.id).properties;
  assert.equal(properties._GTK_THEME_VARIANT, 'dark');
  assert.equal(properties._QUILLON_CONTENT_APPEARANCE, 'light');
  await client.value('windows.setShadowAppearance', [window.id, 'light']);
  await client.value('windows.setShadowAppearance', [window.id, 'dark']);
  properties = probe(window.id).properties;
  assert.equal(properties._GTK_THEME_VARIANT, 'dark');
  assert.equal(properties._QUILLON_CONTENT_APPEARANCE, 'light');
  const [name, message] = await client.failure('windows.setShadowAppearance', [window.id, 'Dark']);
  assert.equal(name, 'TypeError');
  assert.match(message, /^Dark is not a Appearance/);
  assert.match((await client.failure('windows.setGlassEffect', [window.id,
    { cornerRadius: 1, vibrancy: { material: 'glass', opacity: 1 }, isSubdued: false }]))[1],
  /invalid String value glass/);
});

test('windows that are not the app\'s own are never touched', async () => {
  const own = await openWindow('Own', 700, 100, 200, 150);
  const foreign = await openWindow('Foreign', 700, 350, 200, 150, process.pid + 1);
  const numbers = [foreign.id, 0, -own.id, own.id + 2 ** 32, 999999999];
  for (const number of numbers) {
    for (const [method, args] of [
      ['windows.setGlassEffect', [number, { cornerRadius: 4, isSubdued: false }]],
      ['windows.setShadowAppearance', [number, 'dark']]]) {
      assert.deepEqual(await client.failure(method, args),
                       ['WindowsError', `The app has no window ${number}`], `${method} ${number}`);
    }
  }
  assert.deepEqual(probe(foreign.id).children, []);
  assert.equal(probe(foreign.id).properties._GTK_THEME_VARIANT, undefined);
  assert.deepEqual(probe(own.id).children, []);
});

test('performDrag: with the button up nothing happens; held down, the window follows the pointer until the release', async () => {
  assert.equal(await client.value('windows.performDrag', [12]), null);  // up: not even looked up
  const window = await openWindow('Drag', 300, 300, 240, 160);
  const foreign = await openWindow('NotOurs', 800, 400, 200, 150, process.pid + 1);
  const start = probe(window.id);

  const far = probe(foreign.id);
  pointer('press', far.x + 100, far.y + 75);
  try {
    assert.deepEqual(await client.failure('windows.performDrag', [foreign.id]),
                     ['WindowsError', `The app has no window ${foreign.id}`]);
  } finally {
    pointer('release');
  }

  const grabX = start.x + 120;
  const grabY = start.y + 80;
  pointer('press', grabX, grabY);
  try {
    assert.equal(await client.value('windows.performDrag', [window.id]), null);
    for (let step = 1; step <= 10; step++) pointer('move', grabX + 15 * step, grabY + 9 * step);
    await waitFor(() => {
      const now = probe(window.id);
      return now.x === start.x + 150 && now.y === start.y + 90;
    });
  } finally {
    pointer('release');
  }
  const released = probe(window.id);
  pointer('move', 50, 50);
  // Openbox has ended the move: a later motion leaves the window where it is.
  await client.value('windows.performDrag', [window.id]);
  const after = probe(window.id);
  assert.deepEqual([after.x, after.y], [released.x, released.y]);
  assert.deepEqual(probe(foreign.id).children, []);
  assert.deepEqual([far.x, far.y], [probe(foreign.id).x, probe(foreign.id).y]);
});

// An X server of its own that dies under a Node process whose window it showed: the calls after
// that report the lost display, as a start without one does, not a missing window.
test('after the X server dies, calls on the app\'s own window report the lost display', async () => {
  const state = mkdtempSync(join(tmpdir(), 'quillon-lost-x-'));
  const fixture = join(process.env.TESSERINE_SOURCE_DIR, 'tests/fixtures/x11/xvfb-fixture.sh');
  const started = spawnSync('/bin/sh', [fixture, 'start', state, '640x480'], { encoding: 'utf8' });
  assert.equal(started.status, 0, started.stderr);
  const display = readFileSync(join(state, 'display'), 'utf8').trim();
  const script = `
    const { spawn } = require('node:child_process');
    const { createInterface } = require('node:readline');
    const quillon = require(${JSON.stringify(modulePath('quillon'))});
    const waiting = new Map();
    let next = 0;
    const connection = quillon.connect((line) => {
      const answer = JSON.parse(line);
      waiting.get(answer.id)(answer.t === 'result' ? 'null' : answer.error[1].slice(0, 2).join(': '));
    });
    const call = (method, args) => new Promise((resolve) => {
      waiting.set(++next, resolve);
      connection.send(JSON.stringify({ t: 'call', id: next, method, args }));
    });
    const window = spawn('/usr/bin/python3', [${JSON.stringify(join(process.env.TESSERINE_SOURCE_DIR, 'quillon/tests/x11.py'))},
      'window', String(process.pid), 'Lost', '10', '10', '120', '90'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const input = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
    createInterface({ input: window.stdout }).once('line', async (line) => {
      const id = Number(line);
      console.log(await call('windows.setShadowAppearance', [id, 'dark']));
      console.log('ready');
      await input.next();  // the server is gone now
      for (const [method, args] of [
        ['windows.setShadowAppearance', [id, 'light']],
        ['windows.setGlassEffect', [id, { cornerRadius: 4, isSubdued: false }]],
        ['windows.performDrag', [id]],
        ['windows.setShadowAppearance', [id + 1, 'dark']]]) {
        console.log(await call(method, args));
      }
      connection.close();
      window.kill();
      process.exit(0);
    });`;
  const child = spawn(process.execPath, ['-e', script], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    const out = createInterface({ input: child.stdout });
    await new Promise((resolve) => out.on('line', (line) => {
      lines.push(line);
      if (line === 'ready') resolve();
    }));
    // The server dies at once; the child goes on once it is gone (or only a zombie).
    const server = Number(readFileSync(join(state, 'xvfb.pid'), 'utf8'));
    process.kill(server, 'SIGKILL');
    await waitFor(() => {
      try {
        return readFileSync(`/proc/${server}/stat`, 'utf8').split(') ')[1].startsWith('Z');
      } catch {
        return true;
      }
    });
    child.stdin.write('gone\n');
    assert.equal(await exited, 0);
  } finally {
    child.kill();
    spawnSync('/bin/sh', [fixture, 'stop', state]);
    rmSync(state, { recursive: true, force: true });
  }
  const lost = `WindowsError: noConnection: the connection to the X display ${display} was lost`;
  assert.deepEqual(lines, ['null', 'ready', lost, lost, lost, lost]);
});
