// Bursts of every export call against one halvard each: the seconds to the last answer of
// CALLS calls (default 100) of one kind in one write, beside the same calls sent one at a time
// (each sent when the one before has answered), which is the yardstick: the burst must not be
// slower. Also the peak threads and resident memory of each service. The calls are the burst
// test's (halvard/Features/VideoEncoding/tests/exportKinds.mjs): small sources, so that a
// kind's calls take about a second one at a time. A service that passes RSS_LIMIT_GB (default
// 8) is killed and reported, so that a service without bounds cannot take the machine down.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { BridgeClient, halvard } from '../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../native-bridge/tests/processPeaks.mjs';
import { kinds, work } from '../../halvard/Features/VideoEncoding/tests/exportKinds.mjs';

const kCalls = Number(process.env.CALLS ?? 100);
const kRounds = Number(process.env.ROUNDS ?? 2);
const kLimitBytes = Number(process.env.RSS_LIMIT_GB ?? 8) * 2 ** 30;

let folders = 0;
const folder = () => {
  const path = join(work, `${++folders}`);
  mkdirSync(path);
  return path;
};

// One halvard serving `kind`: its frame requests answered, its answers counted.
class Service {
  constructor(kind) {
    this.kind = kind;
    this.client = new BridgeClient(halvard);
    this.peaks = new ProcessPeaks(this.client.child.pid, {
      limits: { rssBytes: kLimitBytes }, kill: () => { this.client.kill(); this.client.wake(); } });
    this.answered = 0;
    this.failed = 0;
    this.client.keep = (channel, message) => {
      if (message.t === 'invoke' && message.invocationId !== null) {
        this.client.send(channel, { t: 'callbackResult', invocationId: message.invocationId,
                                    ...kind.frame(message.args[0]) });
      } else if (message.t === 'result' || message.t === 'error') {
        this.answered += 1;
        if (message.t === 'error') this.failed += 1;
      }
      return false;
    };
  }

  line(id) {
    const args = [...this.kind.args(folder(), id), null, null];
    return `1\t${JSON.stringify({ t: 'call', id, method: this.kind.method, args })}\n`;
  }

  answers(count) {
    return this.client.until(
      () => (this.answered >= count || this.peaks.exceeded !== null ? true : undefined),
      `${count} answers`);
  }

  // Seconds from the first call sent to the last answer.
  async play(burst) {
    // One call first, so that the service has started and loaded what it loads once.
    this.client.child.stdin.write(this.line(1));
    await this.answers(1);
    this.answered = 0;
    const started = process.hrtime.bigint();
    if (burst) {
      let text = '';
      for (let id = 2; id <= kCalls + 1; id += 1) text += this.line(id);
      this.client.child.stdin.write(text);
    } else {
      for (let id = 2; id <= kCalls + 1 && this.peaks.exceeded === null; id += 1) {
        this.client.child.stdin.write(this.line(id));
        await this.answers(id - 1);
      }
    }
    await this.answers(kCalls);
    return Number(process.hrtime.bigint() - started) / 1e9;
  }

  async end() {
    const peaks = this.peaks.stop();
    await this.client.end();
    return peaks;
  }
}

async function measure(kind, burst) {
  const service = new Service(kind);
  const seconds = await service.play(burst);
  const { threads, rssBytes, exceeded } = await service.end();
  return { seconds, threads, rssBytes, exceeded, failed: service.failed };
}

const text = (r) => (r.exceeded ? `killed over ${kLimitBytes / 2 ** 30} GiB (${r.exceeded})`
  : `${r.seconds.toFixed(2)} s, peak ${r.threads} threads, ${(r.rssBytes / 2 ** 20).toFixed(0)} MiB` +
    (r.failed ? `, ${r.failed} failed` : ''));
console.log(`${kCalls} calls of each kind, best of ${kRounds} rounds; ratio: one at a time / in one write (goal 1 or more)`);
for (const kind of kinds) {
  let alone;
  let burst;
  for (let round = 0; round < kRounds; round += 1) {
    const a = await measure(kind, false);
    if (alone === undefined || a.seconds < alone.seconds) alone = a;
    const b = await measure(kind, true);
    if (burst === undefined || (!b.exceeded && b.seconds < burst.seconds)) burst = b;
  }
  console.log(`${kind.method}`);
  console.log(`  one at a time:   ${text(alone)}`);
  console.log(`  in one write:    ${text(burst)}`);
  if (!burst.exceeded) console.log(`  ratio:           ${(alone.seconds / burst.seconds).toFixed(2)}`);
}
