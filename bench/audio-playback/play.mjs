// Plays a mix through halvard's audioPlayback group for a while and prints the CPU seconds the
// halvard process spent per second of playing. Usage: node play.mjs SEGMENTS.json RATE SECONDS
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { BridgeClient, halvard, callback } from '../../native-bridge/tests/bridgeClient.mjs';

const [segmentsFile, rate, seconds] = process.argv.slice(2);
const segments = JSON.parse(readFileSync(segmentsFile, 'utf8'));
const ticksPerSecond = 100;  // USER_HZ on Linux
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;  // utime + stime
};

const client = new BridgeClient(halvard);
let id = 10;
const call = (method, args) => client.call(1, id++, `audioPlayback.${method}`, args);
client.send(1, { t: 'startEffect', id: 1, method: 'audioPlayback.watchAudioPlayer',
                 args: [{ playerId: 'bench' }, callback('ev')] });
await client.until(() => (client.on(1).some((m) => m.t === 'invoke' && m.args[0].type === 'started')
  ? true : undefined), 'started');
const answer = await call('setAudioPlayerSegments', ['bench', segments]);
if (answer.t !== 'result') throw new Error(JSON.stringify(answer));
const before = cpuSeconds(client.child.pid);
const t0 = performance.now();
await call('setAudioPlayerTransport', ['bench', { isPlaying: true, timeMs: 0, rate: Number(rate), generation: 1 }]);
await sleep(Number(seconds) * 1000);
const cpu = cpuSeconds(client.child.pid) - before;
const wall = (performance.now() - t0) / 1000;
const failures = client.on(1).filter((m) => m.t === 'invoke' && m.args[0].type === 'failed');
if (failures.length) throw new Error(JSON.stringify(failures));
client.send(1, { t: 'stopEffect', id: 1 });
await client.end();
console.log((cpu / wall).toFixed(4));
