// Plays the application for the recording media tools: every call gets a halvard of its own
// (the groups are dedicated-process groups), its callbacks' invocations are collected in order,
// and fixtures are made with ffmpeg in a folder of the run's own.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, halvard, callback, signal, errorParts } from
  '../../../../native-bridge/tests/bridgeClient.mjs';
import { run, ffprobeJson } from '../../MediaFiles/tests/analysisClient.mjs';

export { callback, signal, run, ffprobeJson };

export const work = mkdtempSync(join(tmpdir(), 'media-tools-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

export function ffmpeg(args) {
  run('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);
}

// The packets of one stream as `ffmpeg -c copy -f framemd5` lists them, without the header.
export function framemd5(file, stream) {
  return run('ffmpeg', ['-v', 'error', '-i', file, '-map', `0:${stream}`, '-c', 'copy', '-f',
                        'framemd5', '-'], { encoding: 'utf8' })
    .split('\n').filter((line) => line && !line.startsWith('#'));
}

// halvard as a user without root's capabilities runs it (as it is when the tests run unprivileged):
// a file of mode 0444 is one it may not write. The program and its arguments.
export const capless = process.getuid() === 0
  ? ['setpriv', ['--bounding-set=-all', '--inh-caps=-all', '--ambient-caps=-all', halvard]]
  : [halvard, []];

// Runs one call in a fresh halvard (started by `command`, the program and its arguments).
// `onInvoke(callbackId, value, client)` sees each callback invocation as it arrives. Answers
// {value} or {error}, with `invocations` (callbackId -> values) and `order` (every invocation and
// the answer, in the order they came).
export async function callOnce(method, args, { env = {}, onInvoke, command = [halvard, []] } = {}) {
  const client = new BridgeClient(command[0], command[1], env);
  let handled = 0;  // messages looked at so far
  const invocations = new Map();
  const order = [];
  // A whole-file analysis may take longer than the client's own wait for a message when the
  // machine is busy: the answer is awaited here without a limit of its own (CTest's holds).
  let answered;
  const answer = new Promise((resolve) => { answered = resolve; });
  const wake = client.wake.bind(client);
  client.wake = () => {
    for (; handled < client.messages.length; handled++) {
      const entry = client.messages[handled];
      if (entry.channel !== 1) continue;
      const m = entry.message;
      if (m.t === 'invoke') {
        if (!invocations.has(m.callbackId)) invocations.set(m.callbackId, []);
        invocations.get(m.callbackId).push(m.args[0]);
        order.push({ callbackId: m.callbackId, value: m.args[0] });
        if (onInvoke) onInvoke(m.callbackId, m.args[0], client);
      } else if ((m.t === 'result' || m.t === 'error') && m.id === 1) {
        order.push({ answer: m.t });
        answered(m);
      }
    }
    wake();
  };
  client.exited.then((code) => answered({ t: 'exit', code }));
  try {
    client.send(1, { t: 'call', id: 1, method, args });
    const m = await answer;
    if (m.t === 'exit') throw new Error(`halvard ended (${m.code}) without answering: ${client.stderr}`);
    const out = m.t === 'error' ? { error: errorParts(m) } : { value: m.value };
    return { ...out, invocations, order, stderr: client.stderr };
  } finally {
    await client.end();
  }
}
