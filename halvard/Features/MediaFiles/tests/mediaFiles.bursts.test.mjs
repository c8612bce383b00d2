// getVideoFrame and getAudioWaveform in bursts, as an editor sends them (a film strip's worth of
// frames, the waveforms of a timeline), each case against a halvard of its own over the real
// pipes: every call is answered as when the calls come one at a time, while the service's threads
// and resident memory, read from /proc, stay within bounds that do not grow with the number of
// calls. Nothing is timed: a service that passes a bound is killed, and its case fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import os from 'node:os';
import { join } from 'node:path';

import { BridgeClient, errorParts, halvard, signal } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';
import { ffmpegFile, float32Values, run, work } from './analysisClient.mjs';

const GiB = 2 ** 30;
const cores = os.availableParallelism();
// The threads the service may have however many calls wait: its blocking work runs in at most
// 2 x cores places (at least 4), decoders' threads counted in, beside its own few.
const kThreads = 2 * cores + 64;
const kPlaces = Math.max(4, 2 * cores);

// A film strip's source: 10 s of 1280x720, 30 frames a second, a keyframe every 10 frames; and
// a thumbnail-sized one of keyframes only.
const strip = ffmpegFile('strip.mp4', [
  '-f', 'lavfi', '-i', 'testsrc2=s=1280x720:r=30:d=10', '-c:v', 'libx264', '-preset', 'veryfast',
  '-g', '10', '-pix_fmt', 'yuv420p']);
const thumbs = ffmpegFile('thumbs.mp4', [
  '-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=30:d=10', '-c:v', 'libx264', '-preset', 'veryfast',
  '-g', '1', '-pix_fmt', 'yuv420p']);

const clients = [];
afterEach(() => { for (const client of clients.splice(0)) client.kill(); });

// A halvard watched against `limits`; past one it is killed and the client's waits wake.
function start(limits) {
  const client = new BridgeClient(halvard);
  clients.push(client);
  const peaks = new ProcessPeaks(client.child.pid, {
    limits, kill: () => { client.kill(); client.wake(); } });
  return { client, peaks };
}

const frameCall = (id, movie, timeMs, heightPx) =>
  JSON.stringify({ t: 'call', id, method: 'mediaFiles.getVideoFrame', args: [movie, timeMs, heightPx] });

const isAnswer = (message) => message.t === 'result' || message.t === 'error';
const answersOn = (client, channel) => client.on(channel).filter(isAnswer);

// Resolves once `count` answers have come on `channel`, or the service was killed.
function allAnswers(client, peaks, channel, count) {
  return client.until(
    () => (answersOn(client, channel).length >= count || peaks.exceeded !== null ? true : undefined),
    `${count} answers on channel ${channel}`);
}

// The answer to call `id` on `channel`, or null once the service was killed.
function answerTo(client, peaks, channel, id) {
  return client.until(() => {
    if (peaks.exceeded !== null) return null;
    return answersOn(client, channel).find((m) => m.id === id);
  }, `the answer to call ${id}`);
}

// Each id of 1...count answered once, on `channel`: the answers by id.
function answersById(client, channel, count) {
  const byId = new Map();
  for (const message of answersOn(client, channel)) {
    assert.equal(byId.has(message.id), false, `a second answer to call ${message.id}`);
    byId.set(message.id, message);
  }
  assert.equal(byId.size, count);
  return byId;
}

// Every answer of `channel` kept as a digest of its value (or its error), by id; a second
// answer to a call is counted. The frames themselves are not kept: 300 of 1280x720 would take
// more memory in the client than the service is allowed.
function digestAnswers(client, channel) {
  const byId = new Map();
  let repeated = 0;
  const keep = client.keep;
  client.keep = (on, message) => {
    if (on !== channel || !isAnswer(message)) return keep === undefined || keep(on, message);
    if (byId.has(message.id)) repeated += 1;
    byId.set(message.id, message.t === 'result'
      ? createHash('sha1').update(JSON.stringify(message.value)).digest('hex')
      : `error ${JSON.stringify(message.error)}`);
    return false;
  };
  return { byId, repeated: () => repeated };
}

// `calls` frame calls in one write, at `distinct` times in turn, against the frames those times
// give one at a time (asked first, on another channel).
async function frameBurst(movie, heightPx, calls, distinct) {
  const { client, peaks } = start({ threads: kThreads, rssBytes: 1.5 * GiB });
  const times = Array.from({ length: distinct }, (_, k) => Math.floor((k * 10000) / distinct) + 7);
  const alone = digestAnswers(client, 1);
  const burst = digestAnswers(client, 2);
  for (const [k, timeMs] of times.entries()) {
    client.send(1, frameCall(k + 1, movie, timeMs, heightPx));
    await client.until(() => (alone.byId.has(k + 1) ? true : undefined), `frame ${timeMs} alone`);
    assert.ok(!alone.byId.get(k + 1).startsWith('error'), alone.byId.get(k + 1));
  }
  const lines = Array.from({ length: calls },
                           (_, i) => `2\t${frameCall(i + 1, movie, times[i % distinct], heightPx)}\n`);
  client.child.stdin.write(lines.join(''));
  await client.until(() => (burst.byId.size >= calls || peaks.exceeded !== null ? true : undefined),
                     `${calls} answers on channel 2`);
  const peak = peaks.stop();
  assert.equal(peak.exceeded, null, `the service passed ${kThreads} threads or 1.5 GiB: ${peak.exceeded}`);
  assert.equal(burst.repeated(), 0, 'a call was answered twice');
  assert.equal(burst.byId.size, calls);
  for (let i = 0; i < calls; i += 1) {
    assert.equal(burst.byId.get(i + 1), alone.byId.get((i % distinct) + 1),
                 `call ${i + 1} (${times[i % distinct]} ms) gave another frame than alone`);
  }
  assert.equal(await client.end(), 0);
  return peak;
}

const peakText = ({ threads, rssBytes }) =>
  `peak ${threads} threads, ${(rssBytes / 2 ** 20).toFixed(0)} MiB resident`;

test('300 frame calls in one write: each frame as alone, threads and memory bounded', async (t) => {
  // Full-size frames of a 1280x720 movie, as a film strip of a screen recording asks for them.
  const peak = await frameBurst(strip, 720, 300, 30);
  t.diagnostic(peakText(peak));
  assert.ok(peak.threads <= kThreads && peak.rssBytes < 1.5 * GiB, JSON.stringify(peak));
});

test('3,000 frame calls in one write: every call answered within the same bounds', async (t) => {
  const peak = await frameBurst(thumbs, 90, 3000, 30);
  t.diagnostic(peakText(peak));
  assert.ok(peak.threads <= kThreads && peak.rssBytes < 1.5 * GiB, JSON.stringify(peak));
});

test('an abort reaches a call waiting behind a burst; the others still answer', async () => {
  const { client, peaks } = start({ threads: kThreads, rssBytes: 1.5 * GiB });
  const take = join(work, 'aborted-take.wav');
  run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', '1', take, 'synth', '2', 'sine', '440']);
  // Enough frames to fill every place twice over: the waveform call waits in line behind them.
  const frames = 2 * kPlaces + 2;
  const lines = Array.from({ length: frames }, (_, i) => frameCall(i + 1, strip, (i * 250) % 10000, 720));
  lines.push(JSON.stringify({ t: 'call', id: frames + 1, method: 'mediaFiles.getAudioWaveform',
                              args: [take, 1000, signal('waiting')] }));
  lines.push(JSON.stringify({ t: 'abort', signalId: 'waiting' }));
  client.child.stdin.write(lines.map((line) => `1\t${line}\n`).join(''));
  const aborted = await answerTo(client, peaks, 1, frames + 1);
  assert.ok(aborted, `the service passed ${kThreads} threads or 1.5 GiB: ${peaks.exceeded}`);
  // It did not wait for a place: the frames in front of it are still being made.
  const framesBefore = answersOn(client, 1).filter((m) => m.id <= frames).length;
  assert.ok(framesBefore < frames, `${framesBefore} of ${frames} frames came first`);
  assert.deepEqual(errorParts(aborted).name, 'AbortError');
  assert.equal(errorParts(aborted).message, 'The operation was aborted');
  await allAnswers(client, peaks, 1, frames + 1);
  assert.equal(peaks.stop().exceeded, null);
  const byId = answersById(client, 1, frames + 1);
  for (let id = 1; id <= frames; id += 1) assert.equal(byId.get(id).t, 'result', `frame call ${id}`);
  // The line is free again for the next call.
  const after = await client.call(1, frames + 2, 'mediaFiles.getAudioWaveform', [take, 1000]);
  assert.equal(float32Values(after.value).length, 2000);
  assert.equal(await client.end(), 0);
});

test('a client that stops reading stops the service at a bounded backlog, not at its memory', async (t) => {
  // 20 s at 48 kHz: each answer is 960,000 floats, about 5 MB of text; 300 of them are 1.5 GB.
  const take = join(work, 'long-take.wav');
  run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', '1', take, 'synth', '20', 'sine', '440',
              'vol', '0.5']);
  const { client, peaks } = start({ rssBytes: 1 * GiB });
  const kCalls = 300;
  const seen = new Map();  // id: the answer's length in floats, or its error
  client.keep = (channel, message) => {
    if (message.t !== 'result' && message.t !== 'error') return true;
    seen.set(message.id, message.t === 'result' ? float32Values(message.value).length
                                                : errorParts(message).message);
    return false;
  };
  client.child.stdio[3].pause();
  client.child.stdin.write(Array.from({ length: kCalls }, (_, i) => `1\t${JSON.stringify(
    { t: 'call', id: i + 1, method: 'mediaFiles.getAudioWaveform', args: [take, 48000] })}\n`).join(''));
  // Descriptor 3 unread for 20 s, and until the service has stopped working: it waits on the
  // writer, and takes no more memory however long it waits.
  await Promise.all([new Promise((resolve) => setTimeout(resolve, 20000)), peaks.untilQuiet()]);
  const unread = peaks.stop();
  t.diagnostic(peakText(unread));
  assert.equal(unread.exceeded, null, `the service grew past 1 GiB unread: ${unread.exceeded}`);
  client.child.stdio[3].resume();
  await client.until(() => (seen.size >= kCalls ? true : undefined), 'every waveform');
  for (let id = 1; id <= kCalls; id += 1) assert.equal(seen.get(id), 960000, `call ${id}`);
  assert.equal(await client.end(), 0);
});
