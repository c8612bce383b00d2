// Plays the application for vocalith's audioEnhancement group over the real pipes, one process
// per call. The test build (build/tests/speech-service/vocalith) sits beside full-size generated
// weights; the shipped program (build/bin/vocalith) beside the kernel library only. Takes are
// made by espeak-ng and sox; outputs are checked with ffprobe.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, copyFileSync, writeFileSync, symlinkSync, existsSync,
  readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, binaryDir, callback, signal, errorParts, within } from
  '../../../native-bridge/tests/bridgeClient.mjs';
import { nextOn, untilEncoding } from '../../../halvard/Features/AudioEnhancement/tests/renderClient.mjs';
import { floatTake, SmallDisk } from
  '../../../halvard/Features/AudioEnhancement/tests/renderFixtures.mjs';

const testBuild = join(binaryDir, 'tests', 'speech-service', 'vocalith');
const shipped = join(binaryDir, 'bin', 'vocalith');
const weightsTool = join(binaryDir, 'tests', 'make_speech_weights');
const dir = mkdtempSync(join(tmpdir(), 'vocalith-'));
const cache = join(dir, 'cache', 'audio-render');
const take = join(dir, 'take.wav');
const kTakeSeconds = 2;  // long enough for speech and a pause; the networks cost by the second

const run = (command, args) => execFileSync(command, args, { cwd: dir, encoding: 'utf8' });
const probe = (file) => JSON.parse(run('ffprobe', ['-v', 'error', '-show_entries',
  'stream=codec_name,sample_rate,channels:format=duration', '-of', 'json', file]));

const kRestore = { type: 'tfRestormer', bandEndsBelowPeakDb: 60, pauseBelowSpeechDb: 20,
                   pauseLevelDb: { min: -60, max: -40 }, shortestSilenceMs: 300,
                   keptAroundSpeechMs: 100, fadeMs: 20 };
const kClean = { type: 'mossFormer2' };

// The answer on channel 1, however long the render takes.
function answerOf(client) {
  return new Promise((resolve) => {
    const probe = () => {
      const found = client.on(1).find((m) => (m.t === 'result' || m.t === 'error') && m.id === 1);
      if (found === undefined) return;
      client.waiters.delete(probe);
      resolve(found);
    };
    client.waiters.add(probe);
    probe();
  });
}

// One render in a process of its own.
async function render(binary, args) {
  const client = new BridgeClient(binary);
  client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render', args });
  const answer = await answerOf(client);
  await client.end();
  return { answer, client };
}

const progressOf = (client) =>
  client.on(1).filter((m) => m.t === 'invoke' && m.callbackId === 'progress').map((m) => m.args[0]);

// A folder holding a copy of the shipped program and the given files.
function programCopy(name, files) {
  const folder = join(dir, name);
  mkdirSync(folder);
  copyFileSync(shipped, join(folder, 'vocalith'));
  execFileSync('chmod', ['755', join(folder, 'vocalith')]);
  for (const [file, make] of Object.entries(files)) make(join(folder, file));
  return join(folder, 'vocalith');
}

before(() => {
  mkdirSync(cache, { recursive: true });
  run('espeak-ng', ['-w', 'words.wav', 'Hello there. This is a short test of the speech ' +
                    'restoration service, spoken slowly and clearly.']);
  run('sox', ['words.wav', '-r', '48000', '-c', '2', 'clean.wav', 'pad', '0.3', '5', 'trim', '0',
              String(kTakeSeconds)]);
  run('sox', ['-n', '-r', '48000', '-c', '2', 'pink.wav', 'synth', String(kTakeSeconds),
              'pinknoise', 'vol', '0.02']);
  run('sox', ['-m', 'clean.wav', 'pink.wav', take]);
  assert.equal(Number(run('soxi', ['-s', take])), kTakeSeconds * 48000);
});
after(() => rmSync(dir, { recursive: true, force: true }));

describe('vocalith audioEnhancement.render', () => {
  it('renders a take through each speech network and both to a 48 kHz stereo AAC', async () => {
    const chains = { clean: [kClean], restore: [kRestore], both: [kClean, kRestore] };
    const renders = await Promise.all(Object.entries(chains).map(async ([name, chain]) => {
      const output = join(cache, `${name}.m4a`);
      return { name, output, ...await render(testBuild, [take, output, chain,
                                                        callback('progress')]) };
    }));
    for (const { name, output, answer, client } of renders) {
      assert.equal(answer.t, 'result', `${name}: ${JSON.stringify(answer)} ${client.stderr}`);
      assert.deepEqual(answer.value, { type: 'done' });
      const facts = probe(output);
      assert.deepEqual(facts.streams, [{ codec_name: 'aac', sample_rate: '48000', channels: 2 }]);
      assert.ok(Math.abs(Number(facts.format.duration) - kTakeSeconds) < 0.05,
                `${name}: ${facts.format.duration} s`);
      const reports = progressOf(client);
      assert.ok(reports.length > 0, name);
      assert.equal(reports.at(-1), 1, name);
      assert.deepEqual(reports, [...reports].sort((a, b) => a - b), `${name}: rising`);
    }
  });

  it("stops at an aborted signal as halvard's render does: nothing written", async () => {
    const output = join(cache, 'aborted.m4a');
    const { answer } = await render(testBuild, [take, output, [kClean], null,
                                                signal('stop', true)]);
    assert.deepEqual(answer, { t: 'result', id: 1, value: { type: 'nothing' } });
    assert.ok(!existsSync(output));
  });

  it('the shipped program renders a chain without networks and nothing else', async () => {
    const plain = join(cache, 'plain.m4a');
    const done = await render(shipped, [take, plain, [{ type: 'resample', sampleRate: 48000 }]]);
    assert.deepEqual(done.answer.value, { type: 'done' }, JSON.stringify(done.answer));
    assert.equal(probe(plain).streams[0].codec_name, 'aac');
    // Its own weights are the published files': test-size ones are other weights.
    const small = programCopy('small', {
      'mlx.metallib': (p) => copyFileSync(join(binaryDir, 'bin', 'mlx.metallib'), p),
      'MossFormer2_SE_48K_float16.safetensors': (p) => execFileSync(weightsTool, [p]),
      'tf-restormer.safetensors': (p) => execFileSync(weightsTool, ['--restorer', p]),
    });
    for (const chain of [[kClean], [kRestore]]) {
      const { answer } = await render(small, [take, join(cache, 'small.m4a'), chain]);
      assert.equal(answer.t, 'error');
      assert.equal(errorParts(answer).name, 'SpeechModelError');
      assert.match(errorParts(answer).message, /^otherWeights\(file:\/\/.*\.safetensors, layout: \d+\)$/);
    }
  });

  it('looks for its files beside its own file, not beside the name it was started by', async () => {
    // A link to the shipped program from a folder without model files still finds them.
    mkdirSync(join(dir, 'linked'));
    symlinkSync(shipped, join(dir, 'linked', 'vocalith'));
    const output = join(cache, 'linked.m4a');
    const linked = await render(join(dir, 'linked', 'vocalith'), [take, output, []]);
    assert.deepEqual(linked.answer.value, { type: 'done' }, JSON.stringify(linked.answer));

    // Alone, a copy finds nothing and names its own folder.
    const alone = programCopy('alone', {});
    const missing = await render(alone, [take, join(cache, 'alone.m4a'), []]);
    assert.equal(errorParts(missing.answer).name, 'SpeechModelError');
    assert.equal(errorParts(missing.answer).message,
                 `filesNotFound(nextTo: file://${join(dir, 'alone')})`);
    assert.ok(!existsSync(join(cache, 'alone.m4a')));

    // A file of that name that is not a kernel library: a platform-style error.
    const bad = programCopy('bad', { 'mlx.metallib': (p) => writeFileSync(p, 'MTLB\0\0\0') });
    const refused = await render(bad, [take, join(cache, 'bad.m4a'), []]);
    assert.equal(errorParts(refused.answer).name, 'KernelLibraryErrorDomain');
    assert.match(errorParts(refused.answer).message, /is not a kernel library/);

    // The "arm64" folder beside the program's folder holds them.
    const beside = programCopy('beside', {});
    mkdirSync(join(dir, 'arm64'));
    copyFileSync(join(binaryDir, 'bin', 'mlx.metallib'), join(dir, 'arm64', 'mlx.metallib'));
    const found = await render(beside, [take, join(cache, 'beside.m4a'), []]);
    assert.deepEqual(found.answer.value, { type: 'done' }, JSON.stringify(found.answer));
  });
});

describe('vocalith files that are not regular files', () => {
  it('refuses a FIFO in place of the kernel library or of either weights file at once', async () => {
    const metallib = (p) => copyFileSync(join(binaryDir, 'bin', 'mlx.metallib'), p);
    const fifo = (p) => run('mkfifo', [p]);
    // One render, given 5 s before the process counts as hung and is killed.
    const renderWithin = async (program, args) => {
      const client = new BridgeClient(program);
      client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render', args });
      const answer = await within(answerOf(client), 5000, { t: 'none', what: 'no answer in 5 s' });
      client.kill();
      await client.exited;
      return answer;
    };
    const cases = [
      { name: 'fifo-metallib', files: { 'mlx.metallib': fifo }, chain: [],
        error: ['KernelLibraryErrorDomain', (folder) => `The kernel library ${folder}/mlx.metallib ` +
                'cannot be opened: it is a FIFO, not a regular file'] },
      { name: 'fifo-noise', files: { 'mlx.metallib': metallib,
                                     'MossFormer2_SE_48K_float16.safetensors': fifo },
        chain: [kClean],
        error: ['SpeechModelError', (folder) =>
          `notAFile(file://${folder}/MossFormer2_SE_48K_float16.safetensors)`] },
      { name: 'fifo-restore', files: { 'mlx.metallib': metallib,
                                       'tf-restormer.safetensors': fifo },
        chain: [kRestore],
        error: ['SpeechModelError', (folder) => `notAFile(file://${folder}/tf-restormer.safetensors)`] },
    ];
    const answers = await Promise.all(cases.map(async (c) => {
      const program = programCopy(c.name, c.files);
      const output = join(cache, `${c.name}.m4a`);
      const answer = await renderWithin(program, [take, output, c.chain]);
      const got = answer.t === 'error' ? [errorParts(answer).name, errorParts(answer).message]
        : [answer.t, JSON.stringify(answer)];
      return [c.name, ...got, existsSync(output)];
    }));
    assert.deepEqual(answers, cases.map((c) => [c.name, c.error[0], c.error[1](join(dir, c.name)),
                                                false]));
  });
});

describe('vocalith renders of hostile takes, full disks and late aborts', () => {
  it('renders loud float takes clipped to full scale', async () => {
    // At 1e7 the encoder spun for good; at 1e9 it refused the samples and kept the part file.
    for (const size of ['1e7', '1e9']) {
      const loud = floatTake(join(dir, `loud-${size}.wav`), `${size}*sin(2*PI*440*t)`, 1);
      const client = new BridgeClient(testBuild);
      client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render',
                       args: [loud, join(cache, `loud-${size}.m4a`), []] });
      const answer = await within(answerOf(client), 60000,
                                  { t: 'none', what: 'no answer in 60 s: the encoder spins' });
      client.kill();
      await client.exited;
      assert.deepEqual(answer.value, { type: 'done' }, `${size}: ${JSON.stringify(answer)}`);
    }
  });

  it('a restoration refuses a take with a NaN sample naming the sample, as a plain render does',
     async () => {
    const broken = floatTake(join(dir, 'nan.wav'),
                             `if(eq(n,48000),0/0,0.3*sin(2*PI*300*t))`, kTakeSeconds);
    for (const chain of [[], [kRestore]]) {
      const { answer } = await render(testBuild, [broken, join(cache, 'nan.m4a'), chain]);
      assert.equal(errorParts(answer).name, 'AudioRenderError', JSON.stringify(answer));
      assert.equal(errorParts(answer).message, `${broken} holds a sample that is not a finite ` +
                   'number at 1.0 s: the take cannot be measured');
    }
  });

  it('fails on a full disk and renders once there is room', async (t) => {
    const disk = new SmallDisk('4m');
    if (!disk.mounted) {
      t.skip(disk.why);
      return;
    }
    try {
      const output = join(disk.cache, 'out.m4a');
      disk.leave(0);
      const full = await render(testBuild, [take, output, []]);
      assert.match(errorParts(full.answer).message, /No space left on device/,
                   JSON.stringify(full.answer));
      disk.free();
      const again = await render(testBuild, [take, output, []]);
      assert.deepEqual(again.answer.value, { type: 'done' }, JSON.stringify(again.answer));
      assert.deepEqual(readdirSync(disk.cache), ['out.m4a']);
    } finally {
      disk.unmount();
    }
  });

  it('stops while it encodes when the signal is aborted: partial, nothing at the output',
     async () => {
    const minute = join(dir, 'minute.wav');
    run('sox', [take, minute, 'repeat', String(60 / kTakeSeconds - 1)]);
    const output = join(cache, 'encode-aborted.m4a');
    const client = new BridgeClient(testBuild);
    client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render',
                     args: [minute, output, [], callback('progress'), signal('stop')] });
    await nextOn(client, (m) => m.t === 'invoke' && m.args[0] === 1);
    await untilEncoding(client, cache);
    client.send(1, { t: 'abort', signalId: 'stop' });
    const answer = await answerOf(client);
    await client.end();
    assert.deepEqual(answer.value, { type: 'partial', progress01: 1 }, JSON.stringify(answer));
    assert.ok(!existsSync(output));
  });
});
