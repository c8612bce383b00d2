// The transcription group played over the real pipes, a halvard per call: pocketsphinx's test
// sentence "go forward ten meters" as a WAV file, with a model folder that starts empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';

import { BridgeClient, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';

import { callOnce, callback, ffmpeg, run, signal, work } from '../../MediaConversion/tests/toolsClient.mjs';

const speech = join(work, 'goforward.wav');
ffmpeg(['-f', 's16le', '-ar', '16000', '-ac', '1', '-i',
        '/usr/share/pocketsphinx/test/data/goforward.raw', speech]);
const models = join(work, 'models');
mkdirSync(models);
const env = { TESSERINE_SPEECH_MODELS: models };

test('the sentence comes back word by word, each sent before the answer, after the model installs', async () => {
  const args = [speech, null, callback('word'), callback('download'), callback('progress')];
  const first = await callOnce('transcription.transcribe', args, { env });
  assert.equal(first.error, undefined, JSON.stringify(first.error));
  assert.deepEqual(first.value.map((w) => w.word), ['go', 'forward', 'ten', 'meters']);
  for (let i = 0; i < first.value.length; i++) {
    const w = first.value[i];
    assert.deepEqual(Object.keys(w).sort(), ['confidence', 'endMs', 'startMs', 'word']);
    assert.ok(w.startMs < w.endMs && w.confidence >= 0 && w.confidence <= 1, JSON.stringify(w));
    if (i > 0) assert.ok(w.startMs >= first.value[i - 1].startMs);
  }
  assert.deepEqual(first.invocations.get('word'), first.value);
  const answerAt = first.order.findIndex((e) => e.answer);
  const lastWordAt = first.order.findLastIndex((e) => e.callbackId === 'word');
  assert.ok(lastWordAt < answerAt, 'every word goes out before the answer');
  const download = first.invocations.get('download');
  assert.equal(download[0], 0);
  assert.equal(download.at(-1), 1);
  const progress = first.invocations.get('progress');
  assert.equal(progress.at(-1), 1);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i] >= progress[i - 1]);

  // Installed now: no download progress, the same words, locale given explicitly.
  const second = await callOnce('transcription.transcribe',
                                [speech, 'en_US', null, callback('download')], { env });
  assert.deepEqual(second.value, first.value);
  assert.equal(second.invocations.get('download'), undefined);
});

test('the sentence on 9, 32 and 64 channels of a WAV that names no layout comes back the same', async () => {
  for (const channels of [9, 32, 64]) {
    const take = join(work, `goforward-${channels}.wav`);
    run('sox', [speech, '-c', String(channels), take]);
    const answer = await callOnce('transcription.transcribe', [take], { env });
    assert.equal(answer.error, undefined, `${channels}: ${JSON.stringify(answer.error)}`);
    assert.deepEqual(answer.value.map((w) => w.word), ['go', 'forward', 'ten', 'meters'], `${channels}`);
  }
});

test('locales, support, and the refusals', async () => {
  assert.equal((await callOnce('transcription.isSupported', [], { env })).value, true);
  assert.deepEqual((await callOnce('transcription.supportedLocales', [], { env })).value,
                   [{ identifier: 'en_US', name: 'English (United States)' }]);
  const french = await callOnce('transcription.transcribe', [speech, 'fr_FR'], { env });
  assert.deepEqual([french.error.name, french.error.message],
                   ['TranscriptionError', 'The speech recognizer does not transcribe fr_FR']);
  const aborted = await callOnce('transcription.transcribe',
                                 [speech, null, callback('word'), null, null, signal('stop', true)],
                                 { env });
  assert.deepEqual([aborted.error?.name, aborted.error?.message],
                   ['AbortError', 'The operation was aborted']);
  assert.equal(aborted.invocations.get('word'), undefined);
  const missing = await callOnce('transcription.transcribe', [join(work, 'missing.wav')], { env });
  assert.ok(missing.error, 'a file that cannot be read fails');
  assert.equal(missing.error.message,
               `${join(work, 'missing.wav')} cannot be read: No such file or directory`);
});

test('20 transcriptions at once in one halvard, the model not yet installed: each answered, ' +
     'threads and memory bounded', async (t) => {
  // Each recognizer holds about 110 MB of models: 20 at once took over 2 GB and a thread each.
  // The first ones install the model together.
  const calls = 20;
  const threads = 2 * os.availableParallelism() + 40;
  const fresh = join(work, 'fresh-models');
  mkdirSync(fresh);
  const client = new BridgeClient(halvard, [], { TESSERINE_SPEECH_MODELS: fresh });
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads, rssBytes: 2 ** 30 }, kill: () => { client.kill(); client.wake(); } });
  for (let id = 1; id <= calls; id++) {
    client.send(1, { t: 'call', id, method: 'transcription.transcribe', args: [speech, 'en_US'] });
  }
  const answers = () => client.on(1).filter((m) => m.t === 'result' || m.t === 'error');
  await client.until(() => (answers().length >= calls || peaks.exceeded !== null ? true : undefined),
                     `${calls} answers`);
  const peak = peaks.stop();
  t.diagnostic(`peak ${peak.threads} threads, ${(peak.rssBytes / 2 ** 20).toFixed(0)} MiB resident`);
  assert.equal(peak.exceeded, null, `the service passed ${threads} threads or 1 GiB: ${peak.exceeded}`);
  for (const answer of answers()) {
    assert.deepEqual(answer.value?.map((w) => w.word), ['go', 'forward', 'ten', 'meters'],
                     JSON.stringify(answer));
  }
  assert.equal(await client.end(), 0);
});
