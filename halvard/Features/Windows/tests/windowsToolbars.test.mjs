// Corner radii from the windows' toolbars, read through the accessibility bus: one halvard on
// the desktop tests' Xvfb with openbox and a session bus with the accessibility bus, and GTK3
// windows of gtk-toolbar-window.py.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';

import { closeAllWindows, openGtkWindow, waitOnAccessibilityBus } from './desktopWindows.mjs';
import { AnalysisService } from '../../MediaFiles/tests/analysisClient.mjs';

const windows = await Promise.all([
  openGtkWindow('Toolbar 40', 40, 40, '--toolbar', '40'),
  openGtkWindow('Toolbar 60', 460, 40, '--toolbar', '60'),
  openGtkWindow('No toolbar', 40, 380),
  openGtkWindow('Dialog with toolbar', 460, 380, '--toolbar', '40', '--dialog'),
]);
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
