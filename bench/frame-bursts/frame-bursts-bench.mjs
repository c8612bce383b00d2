// Bursts of getVideoFrame against one halvard each: the peak threads and resident memory of the
// service, and the seconds to the last answer, for 300 and 3,000 calls in one write, beside the
// same 300 calls sent one after another (each sent when the one before has answered), which is
// the yardstick: the burst must not be slower. Every answer of a burst is checked against the
// frame the same time gave one at a time. A service that passes RSS_LIMIT_GB (default 8) is
// killed and reported, so that the code before the bound cannot take the machine down.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';

import { ChannelLineReader } from '../../native-bridge/tests/channelLines.mjs';
import { ProcessPeaks } from '../../native-bridge/tests/processPeaks.mjs';

const [movie] = process.argv.slice(2);
const binaryDir = process.env.TESSERINE_BINARY_DIR ?? path.resolve('build');
const halvard = path.join(binaryDir, 'bin', 'halvard');
const kHeight = 720;
const kLimitBytes = Number(process.env.RSS_LIMIT_GB ?? 8) * 2 ** 30;

// Call i asks for a frame at its own time, spread over the movie's 10 s (300 frames).
const timeOf = (i, calls) => Math.floor((i * 10000) / Math.min(calls, 300)) % 10000;

// One halvard and its answers, kept as hashes of their values.
class Service {
  constructor() {
    this.child = spawn(halvard, ['serve'], { stdio: ['pipe', 'inherit', 'inherit', 'pipe'] });
    this.answers = new Map();
    this.waiting = new Map();
    this.peaks = new ProcessPeaks(this.child.pid, { limits: { rssBytes: kLimitBytes } });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    const lines = new ChannelLineReader((channel, text) => {
      const message = JSON.parse(text);
      if (message.t !== 'result' && message.t !== 'error') return;
      const value = message.t === 'result' ? createHash('sha1').update(text.slice(text.indexOf('"value":'))).digest('hex')
                                           : `error ${JSON.stringify(message.error)}`;
      this.answers.set(message.id, value);
      this.waiting.get(message.id)?.();
      this.waiting.delete(message.id);
      if (this.answers.size === this.expected) this.allAnswered?.();
    });
    this.child.stdio[3].on('data', (chunk) => lines.push(chunk));
  }

  line(id, timeMs) {
    return `1\t{"t":"call","id":${id},"method":"mediaFiles.getVideoFrame","args":[${JSON.stringify(movie)},${timeMs},${kHeight}]}\n`;
  }

  // Resolves when every one of `calls` has answered, or the service has gone.
  async burst(calls) {
    this.expected = calls;
    const done = new Promise((resolve) => { this.allAnswered = resolve; });
    let text = '';
    for (let i = 0; i < calls; i += 1) text += this.line(i + 1, timeOf(i, calls));
    this.child.stdin.write(text);
    await Promise.race([done, this.exited]);
  }

  async oneAtATime(calls) {
    for (let i = 0; i < calls; i += 1) {
      const answered = new Promise((resolve) => this.waiting.set(i + 1, resolve));
      this.child.stdin.write(this.line(i + 1, timeOf(i, calls)));
      if (await Promise.race([answered.then(() => true), this.exited.then(() => false)]) === false) return;
    }
  }

  async end() {
    const peaks = this.peaks.stop();
    this.child.stdin.end();
    await this.exited;
    return peaks;
  }
}

async function measure(name, calls, play) {
  const service = new Service();
  const started = process.hrtime.bigint();
  await play(service, calls);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const { threads, rssBytes, exceeded } = await service.end();
  return { name, calls, seconds, threads, rssBytes, exceeded, answers: service.answers };
}

const kRounds = Number(process.env.ROUNDS ?? 2);
const best = {};
const keep = (r) => {
  const b = best[r.name];
  if (b === undefined || (!r.exceeded && r.seconds < b.seconds)) best[r.name] = r;
};
for (let round = 0; round < kRounds; round += 1) {
  keep(await measure('300 one at a time', 300, (s, n) => s.oneAtATime(n)));
  keep(await measure('300 in one write', 300, (s, n) => s.burst(n)));
  keep(await measure('3000 in one write', 3000, (s, n) => s.burst(n)));
}

const reference = best['300 one at a time'].answers;
for (const r of Object.values(best)) {
  const wrong = [];
  for (let i = 0; i < r.calls; i += 1) {
    const answer = r.answers.get(i + 1);
    if (answer !== reference.get((i % 300) + 1)) wrong.push(i + 1);
  }
  const text = r.exceeded ? `killed over ${RSS_LIMIT_TEXT()} (${r.exceeded}), ${r.answers.size} answered`
                          : `last answer ${r.seconds.toFixed(2)} s`;
  console.log(`${r.name.padEnd(20)} ${text}; peak ${r.threads} threads, ` +
              `${(r.rssBytes / 2 ** 20).toFixed(0)} MiB resident; ` +
              `${wrong.length === 0 ? 'every frame as one at a time' : `${wrong.length} answers differ or are missing`}`);
}
function RSS_LIMIT_TEXT() { return `${(kLimitBytes / 2 ** 30).toFixed(0)} GiB`; }
const yardstick = best['300 one at a time'].seconds;
const burst = best['300 in one write'];
if (!burst.exceeded) {
  console.log(`300 in one write vs one at a time: ${(yardstick / burst.seconds).toFixed(2)}x ` +
              '(goal 1x or better: the burst is not slower)');
}
console.log(`best of ${kRounds} rounds on ${movie}, height ${kHeight}`);
