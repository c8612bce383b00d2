// Bursts of window calls, each in a Node process of its own that loads the module as the app
// does and sends them all at once: every call is answered once, while the process's threads,
// read from /proc, stay within a bound that does not grow with the number of calls (they wait on
// the main actor's queue, not on a thread each). Nothing is timed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import os from 'node:os';

import { modulePath } from './quillonClient.mjs';

const kThreads = 2 * os.availableParallelism() + 40;

// `calls` calls of `methods` in turn, in a child whose environment is `env`: its answers, errors
// and peak of threads.
function burst(calls, methods, env) {
  const script = `
    const { readFileSync } = require('node:fs');
    const q = require(${JSON.stringify(modulePath('quillon'))});
    const threads = () => Number(/Threads:\\s+(\\d+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]);
    const methods = ${JSON.stringify(methods)};
    const ids = new Map();
    let peak = threads();
    let answers = 0;
    const sampling = setInterval(() => { peak = Math.max(peak, threads()); }, 2);
    const c = q.connect((line) => {
      const m = JSON.parse(line);
      ids.set(m.id, (ids.get(m.id) ?? 0) + 1);
      if (++answers < ${calls}) return;
      clearInterval(sampling);
      c.close();
      const once = [...ids.values()].every((n) => n === 1);
      console.log(JSON.stringify({ answered: ids.size, once, peak: Math.max(peak, threads()) }));
    });
    for (let id = 1; id <= ${calls}; id += 1) {
      const [method, args] = methods[id % methods.length];
      c.send(JSON.stringify({ t: 'call', id, method, args }));
    }
    peak = Math.max(peak, threads());`;
  const child = spawnSync(process.execPath, ['-e', script],
                          { encoding: 'utf8', env, timeout: 240000, maxBuffer: 1 << 24 });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

const drag = ['windows.performDrag', [4242]];
const shadow = ['windows.setShadowAppearance', [4242, 'dark']];

test('50,000 window calls at once, with and without an X server: each answered, threads bounded', async (t) => {
  const withoutX = { ...process.env };
  delete withoutX.DISPLAY;
  for (const [what, methods, env] of [
    ['performDrag without an X server', [drag], withoutX],
    ['performDrag and setShadowAppearance on the X server', [drag, shadow], process.env],
  ]) {
    const { answered, once, peak } = burst(50000, methods, env);
    t.diagnostic(`${what}: peak ${peak} threads`);
    assert.equal(answered, 50000, what);
    assert.ok(once, `${what}: a call was answered twice`);
    assert.ok(peak <= kThreads, `${what}: ${peak} threads, more than ${kThreads}`);
  }
});
