// A listing whose X server goes away while it reads: 3,000 windows of one client on an Xvfb of
// this test's own (it is killed, so no other test may share it), listed by a halvard over the real
// pipes, the server killed with SIGKILL while a listing runs. The listing fails naming the display,
// and a watch says so on its channel, instead of answering the windows read until then as the
// desktop. Each try starts a server of its own; a kill that lands before or after the listing
// (which then lists everything, or nothing) is tried again a little later or earlier.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

import { BridgeClient, callback, errorParts, halvard } from
  '../../../../native-bridge/tests/bridgeClient.mjs';

const fixtures = join(process.env.TESSERINE_SOURCE_DIR, 'tests/fixtures');
const kWindows = 3000;
const states = [];
const children = [];
after(() => {
  for (const child of children) child.kill('SIGKILL');
  for (const state of states) {
    spawnSync(join(fixtures, 'x11/xvfb-fixture.sh'), ['stop', state]);
    rmSync(state, { recursive: true, force: true });
  }
});

// An Xvfb of its own with kWindows windows of one client, and a halvard on it: {display, pid of
// the windows' client, kill() of the server, client}.
async function desktop() {
  const state = mkdtempSync(join(tmpdir(), 'windows-lost-'));
  states.push(state);
  const started = spawnSync(join(fixtures, 'x11/xvfb-fixture.sh'), ['start', state, '1280x720'],
                            { encoding: 'utf8' });
  assert.equal(started.status, 0, started.stderr);
  const display = readFileSync(join(state, 'display'), 'utf8').trim();
  const windows = spawn('/usr/bin/python3',
                        [join(fixtures, 'x11/client-window.py'), 'Lost', '0', '0', '40', '30',
                         '--count', String(kWindows)],
                        { stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, DISPLAY: display } });
  children.push(windows);
  let mapped = 0;
  await new Promise((resolve) => {
    createInterface({ input: windows.stdout }).on('line', () => {
      mapped += 1;
      if (mapped === kWindows) resolve();
    });
  });
  const client = new BridgeClient(halvard, [], { DISPLAY: display });
  children.push(client.child);
  const server = Number(readFileSync(join(state, 'xvfb.pid'), 'utf8'));
  return { display, pid: windows.pid, client, kill: () => process.kill(server, 'SIGKILL') };
}

const ofClient = (list, pid) => list.filter((w) => w.pid === pid).length;
const lostText = (display) => `noConnection: the connection to the X display ${display} was lost`;

test('a listing whose server is killed while it reads fails, naming the display', async () => {
  const seen = [];
  for (const delayMs of [40, 15, 90, 5]) {
    const { display, pid, client, kill } = await desktop();
    // The first listing makes the service's connections; the second is the one cut short.
    const first = await client.call(1, 1, 'windows.listCapturableWindows', []);
    assert.equal(ofClient(first.value, pid), kWindows);
    client.send(1, { t: 'call', id: 2, method: 'windows.listCapturableWindows', args: [] });
    await sleep(delayMs);
    kill();
    const answer = await client.next(1, (m) => m.id === 2, 'the listing cut short');
    client.kill();
    if (answer.t === 'error') {
      assert.deepEqual(errorParts(answer), {
        name: 'WindowsError', message: lostText(display), stack: `WindowsError: ${lostText(display)}\n    at Native` });
      return;
    }
    // The kill came before the listing connected, or after it: nothing, or every window.
    const count = ofClient(answer.value, pid);
    assert.ok(count === 0 || count === kWindows, `${count} of ${kWindows} windows answered as the desktop`);
    seen.push(`${delayMs} ms: ${count}`);
  }
  assert.fail(`no kill landed in a listing: ${seen.join(', ')}`);
});

test('a watch whose server is killed while it lists says so, and reports no part of the desktop', async () => {
  const seen = [];
  for (const delayMs of [60, 20, 150]) {
    const { display, pid, client, kill } = await desktop();
    client.send(1, { t: 'startEffect', id: 1, method: 'windows.watchCapturableWindows',
                     args: [16, callback('w')] });
    await client.next(1, (m) => m.t === 'invoke', 'the first list');
    // The watch lists again and again while the windows stay: a kill meets one of its listings.
    await sleep(delayMs);
    kill();
    const reported = await client.until(() => {
      const lists = client.on(1).filter((m) => m.t === 'invoke');
      const log = client.on(1).find((m) => m.t === 'log');
      return log !== undefined || lists.length > 1 ? { lists, log } : undefined;
    }, 'the watch after the kill');
    // Whatever comes next: the empty list of a server that is gone.
    await client.until(() => (client.on(1).filter((m) => m.t === 'invoke').length >= 2 ? true : undefined),
                       'the list without a server');
    const counts = client.on(1).filter((m) => m.t === 'invoke').map((m) => ofClient(m.args[0], pid));
    client.kill();
    assert.ok(counts.every((n) => n === 0 || n === kWindows), `lists of ${counts.join(', ')} windows`);
    if (reported.log) {
      assert.deepEqual(reported.log, {
        t: 'log', level: 'error', message: `The capturable windows could not be listed: ${lostText(display)}` });
      return;
    }
    seen.push(`${delayMs} ms: ${counts.join(', ')}`);
  }
  assert.fail(`no kill landed in a listing: ${seen.join('; ')}`);
});
