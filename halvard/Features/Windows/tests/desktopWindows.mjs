// Test windows on the desktop tests' Xvfb with openbox: its display, client-window.py and
// gtk-toolbar-window.py children and the X tools (xwininfo, xprop) that check what the service
// did.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

const state = process.env.DESKTOP_X11_STATE;
// The fixture starts its display again first if its server has ended since it was started.
const revived = spawnSync('/bin/sh', [join(process.env.TESSERINE_SOURCE_DIR,
  'tests/fixtures/x11/xvfb-fixture.sh'), 'revive', state], { stdio: ['ignore', 'inherit', 'inherit'] });
if (revived.status !== 0) throw new Error('the Xvfb fixture cannot be started again');
export const display = readFileSync(join(state, 'display'), 'utf8').trim();
process.env.DISPLAY = display;
// With an accessibility fixture, its session bus: halvard and the windows started from here find
// the accessibility bus there.
if (process.env.DESKTOP_ACCESSIBILITY_STATE) {
  for (const line of readFileSync(join(process.env.DESKTOP_ACCESSIBILITY_STATE, 'env'), 'utf8')
    .split('\n')) {
    const at = line.indexOf('=');
    if (at > 0) process.env[line.slice(0, at)] = line.slice(at + 1);
  }
}

const script = join(process.env.TESSERINE_SOURCE_DIR, 'tests/fixtures/x11/client-window.py');
const gtkScript = join(process.env.TESSERINE_SOURCE_DIR,
                       'tests/fixtures/accessibility/gtk-toolbar-window.py');
const children = [];
// Ends every window still open; the test file's after() calls it, or node would wait for them.
export function closeAllWindows() {
  for (const child of children) {
    child.removeAllListeners('exit');
    child.kill('SIGKILL');
  }
}
process.on('exit', closeAllWindows);

// Opens a window and resolves with {id, pid, close()} once it is mapped.
export function openWindow(title, x, y, width, height, ...options) {
  return openScript(script, [title, String(x), String(y), String(width), String(height), ...options]);
}

// Opens `count` windows of one client, titled `${title} 1` to `${title} ${count}`; resolves
// with {ids, pid, close()} once all are mapped.
export function openWindows(title, count, x, y, width, height, ...options) {
  return openScript(script, [title, String(x), String(y), String(width), String(height),
                             ...options, '--count', String(count)], count);
}

// Runs a window script that prints the ids of its `count` windows once they are mapped: resolves
// with {id, pid, close()} for one window, {ids, pid, close()} for more.
function openScript(path, args, count = 1) {
  const child = spawn('/usr/bin/python3', [path, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  const ids = [];
  return new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`${path} ended with ${code}`)));
    lines.on('line', (line) => {
      ids.push(Number(line));
      if (ids.length !== count) return;
      const close = () => new Promise((done) => {
        child.removeAllListeners('exit');
        child.on('exit', done);
        child.kill();
      });
      resolve(count === 1 ? { id: ids[0], pid: child.pid, close } : { ids, pid: child.pid, close });
    });
  });
}

// The window's client area as xwininfo tells it.
export function geometry(id) {
  const out = spawnSync('xwininfo', ['-id', String(id)], { encoding: 'utf8' }).stdout;
  const value = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'),
           width: value('Width'), height: value('Height') };
}

// The id in the root window's _NET_ACTIVE_WINDOW.
export function activeWindow() {
  const out = spawnSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).stdout;
  return Number.parseInt(/window id # (0x[0-9a-f]+)/.exec(out)[1], 16);
}

// A GTK3 window of tests/fixtures/accessibility/gtk-toolbar-window.py (on the session's
// accessibility bus): resolves with {id, pid, close()} once it is mapped.
export function openGtkWindow(title, x, y, ...options) {
  return openScript(gtkScript, [title, String(x), String(y), ...options]);
}

// `count` GTK3 windows of one application, as openWindows() does.
export function openGtkWindows(title, count, x, y, ...options) {
  return openScript(gtkScript, [title, String(x), String(y), ...options, '--count', String(count)],
                    count);
}

// Waits until the applications of `pids` are on the accessibility bus: a window listed before
// keeps the radius it was measured with until it moves.
export async function waitOnAccessibilityBus(pids) {
  const script = `
import sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
seen = {desktop.get_child_at_index(i).get_process_id() for i in range(desktop.get_child_count())}
sys.exit(0 if all(int(p) in seen for p in sys.argv[1:]) else 1)`;
  for (let tries = 0; tries < 200; ++tries) {
    if (spawnSync('/usr/bin/python3', ['-c', script, ...pids.map(String)]).status === 0) return;
    await sleep(50);
  }
  throw new Error('the windows never reached the accessibility bus');
}
