// Corner radii from the windows' toolbars, read through the accessibility bus: one halvard on
// the desktop tests' Xvfb with openbox and a session bus with the accessibility bus, and GTK3
// windows of gtk-toolbar-window.py.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// The session bus before halvard and the windows start: both find the accessibility bus there.
for (const line of readFileSync(join(process.env.DESKTOP_ACCESSIBILITY_STATE, 'env'), 'utf8')
  .split('\n')) {
  const at = line.indexOf('=');
  if (at > 0) process.env[line.slice(0, at)] = line.slice(at + 1);
}
const { closeAllWindows, openGtkWindow } = await import('./desktopWindows.mjs');
const { AnalysisService } = await import('../../MediaFiles/tests/analysisClient.mjs');

const windows = await Promise.all([
  openGtkWindow('Toolbar 40', 40, 40, '--toolbar', '40'),
  openGtkWindow('Toolbar 60', 460, 40, '--toolbar', '60'),
  openGtkWindow('No toolbar', 40, 380),
  openGtkWindow('Dialog with toolbar', 460, 380, '--toolbar', '40', '--dialog'),
]);
// Waits until the applications of `pids` are on the accessibility bus: a window listed before
// keeps the radius it was measured with until it moves.
async function waitOnAccessibilityBus(pids) {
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
await waitOnAccessibilityBus(windows.map((w) => w.pid));

const service = new AnalysisService();
after(async () => {
  closeAllWindows();
  await service.end();
});

test('a toolbar up to 50 points gives 20, a taller one 26; none, or a dialog, 16', async () => {
  const ids = new Map(windows.map((w) => [w.id, w]));
  const answer = await service.call('windows.listCapturableWindows', []);
  const radii = Object.fromEntries(
    answer.value.filter((w) => ids.has(w.id)).map((w) => [w.title, w.borderRadius]));
  assert.deepEqual(radii, {
    'Toolbar 40': 20, 'Toolbar 60': 26, 'No toolbar': 16, 'Dialog with toolbar': 16,
  });
  const one = await service.call('windows.getCapturableWindow', [windows[1].id]);
  assert.equal(one.value.borderRadius, 26);
});
