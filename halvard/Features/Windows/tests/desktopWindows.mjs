// Test windows on the desktop tests' Xvfb with openbox: its display, client-window.py and
// gtk-toolbar-window.py children and the X tools (xwininfo, xprop) that check what the service
// did.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const state = process.env.DESKTOP_X11_STATE;
export const display = readFileSync(join(state, 'display'), 'utf8').trim();
process.env.DISPLAY = display;

const script = join(process.env.TESSERINE_SOURCE_DIR, 'tests/fixtures/x11/client-window.py');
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

// Runs a window script that prints the window's id once it is mapped.
function openScript(path, args) {
  const child = spawn('/usr/bin/python3', [path, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`${path} ended with ${code}`)));
    lines.once('line', (line) => resolve({
      id: Number(line), pid: child.pid,
      close: () => new Promise((done) => { child.removeAllListeners('exit'); child.on('exit', done); child.kill(); }),
    }));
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
  return openScript(join(process.env.TESSERINE_SOURCE_DIR,
                         'tests/fixtures/accessibility/gtk-toolbar-window.py'),
                    [title, String(x), String(y), ...options]);
}
