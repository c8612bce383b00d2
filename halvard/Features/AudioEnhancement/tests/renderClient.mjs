// The application's side of one audioEnhancement call: one halvard per call, as for every
// dedicatedProcess group, and the messages it sends back.
import { readdirSync, readlinkSync } from 'node:fs';

import { BridgeClient, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';

// The first message on channel 1 that `match` accepts; a render of the long take may take longer
// than the client's own wait, so this one waits for as long as the test may run.
export function nextOn(client, match) {
  return new Promise((resolve) => {
    const probe = () => {
      const found = client.on(1).find(match);
      if (found === undefined) return;
      client.waiters.delete(probe);
      resolve(found);
    };
    client.waiters.add(probe);
    probe();
  });
}

// One call in a halvard (or `binary`) of its own; resolves with the answer line and the client.
export async function callOnce(method, args, onClient = () => {}, binary = halvard) {
  const client = new BridgeClient(binary);
  client.send(1, { t: 'call', id: 1, method: `audioEnhancement.${method}`, args });
  const pending = nextOn(client, (m) => (m.t === 'result' || m.t === 'error') && m.id === 1);
  onClient(client);
  const answer = await pending;
  await client.end();
  return { answer, client };
}
export const progressOf = (client) =>
  client.on(1).filter((m) => m.t === 'invoke' && m.callbackId === 'progress').map((m) => m.args[0]);

// Resolves once the render in `client`'s service encodes its output: the process holds a file of
// the cache folder open other than the part file (the output, unnamed until it is whole).
export async function untilEncoding(client, cache) {
  const encoding = () => readdirSync(`/proc/${client.child.pid}/fd`).some((fd) => {
    try {
      const target = readlinkSync(`/proc/${client.child.pid}/fd/${fd}`);
      return target.startsWith(`${cache}/`) && !target.endsWith('.part');
    } catch {
      return false;
    }
  });
  for (let tries = 0; !encoding(); tries++) {
    if (tries >= 20000) throw new Error('the encode never began');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}
