// videoEncoding's "video-encoder" outputs played from Node over the real pipes: the linked
// library shares the frames between its software encoder and the hardware encoder (libx264 on
// Linux); movies checked with ffprobe, decoded with ffmpeg, parameter sets read from the file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { errorParts } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ExportSession, ffprobe, makeI420Surface, surfaceServer } from './exportClient.mjs';

const W = 128;
const H = 96;
const FPS = 10;  // the plan's chunks are one second: 10 frames
const FRAMES = 60;

const dirs = [];
process.on('exit', () => { for (const dir of dirs) rmSync(dir, { recursive: true, force: true }); });

function workDir() {
  const dir = mkdtempSync(join(tmpdir(), 'hybrid-exports-'));
  dirs.push(dir);
  return dir;
}

const i420Frames = () => surfaceServer((p) => makeI420Surface(p, W, H));

function linked(outputPath, rateMode, rate) {
  return { outputPath, codec: 'h264', encoder: 'video-encoder', rateMode, rate };
}

function job(outputs, extra = {}) {
  return { widthPx: W, heightPx: H, framesPerSecond: FPS, frameCount: FRAMES, framesAhead: 2, outputs, ...extra };
}

// Reads ue(v) values from RBSP bytes (emulation prevention removed).
function bitReader(bytes) {
  let bit = 0;
  const read = () => (bytes[bit >> 3] >> (7 - (bit++ & 7))) & 1;
  return {
    bits: (n) => { let v = 0; for (let i = 0; i < n; i++) v = v * 2 + read(); return v; },
    ue() { let zeros = 0; while (read() === 0) zeros++; return (1 << zeros) - 1 + this.bits(zeros); },
  };
}

function unescape(nal) {
  const out = [];
  for (let i = 0; i < nal.length; i++) {
    if (i >= 2 && nal[i] === 3 && nal[i - 1] === 0 && nal[i - 2] === 0) continue;
    out.push(nal[i]);
  }
  return Uint8Array.from(out);
}

// The ids of the SPS and PPS in the file's avcC sample entry.
function avcCIds(file) {
  const bytes = readFileSync(file);
  let at = bytes.indexOf('avcC') + 4;
  const units = [];
  const spsCount = bytes[at + 5] & 0x1f;
  at += 6;
  for (let i = 0; i < spsCount; i++) {
    const n = bytes.readUInt16BE(at);
    units.push(['sps', bytes.subarray(at + 2, at + 2 + n)]);
    at += 2 + n;
  }
  const ppsCount = bytes[at++];
  for (let i = 0; i < ppsCount; i++) {
    const n = bytes.readUInt16BE(at);
    units.push(['pps', bytes.subarray(at + 2, at + 2 + n)]);
    at += 2 + n;
  }
  return units.map(([kind, nal]) => {
    const r = bitReader(unescape(nal));
    if (kind === 'sps') { r.bits(32); return `sps${r.ue()}`; }
    r.bits(8);
    return `pps${r.ue()}`;
  }).sort();
}

// From FFmpeg's trace of the stream: the ids of the in-band parameter sets, and for each frame
// in decoding order the PPS its first slice names.
function streamIds(file) {
  const run = spawnSync('ffmpeg', ['-v', 'trace', '-i', file, '-c:v', 'copy', '-bsf:v', 'trace_headers',
    '-f', 'null', '-'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const inBand = new Set();
  let frames = '';
  let firstSlice = false;
  let unit = '';
  for (const line of run.stderr.split('\n')) {
    if (/Sequence Parameter Set/.test(line)) unit = 'sps';
    else if (/Picture Parameter Set/.test(line)) unit = 'pps';
    else if (/Slice Header/.test(line)) unit = 'slice';
    const value = (name) => {
      const m = line.match(new RegExp(`\\b${name}\\s+\\S+ = (\\d+)$`));
      return m ? Number(m[1]) : undefined;
    };
    if (unit === 'sps' && value('seq_parameter_set_id') !== undefined) inBand.add(`sps${value('seq_parameter_set_id')}`);
    if (unit === 'pps' && value('pic_parameter_set_id') !== undefined) inBand.add(`pps${value('pic_parameter_set_id')}`);
    if (unit === 'slice' && value('first_mb_in_slice') !== undefined) firstSlice = value('first_mb_in_slice') === 0;
    if (unit === 'slice' && firstSlice && value('pic_parameter_set_id') !== undefined) {
      frames += String(value('pic_parameter_set_id'));
      firstSlice = false;
    }
  }
  return { inBand: [...inBand].sort(), frames };
}

function decodes(file) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(run.status, 0, `${file}: ${run.stderr}`);
  const stream = ffprobe(file, 'stream=codec_name,profile,nb_read_frames,r_frame_rate', ['-count_frames']).streams[0];
  assert.deepEqual(stream, { codec_name: 'h264', profile: 'High', nb_read_frames: `${FRAMES}`, r_frame_rate: `${FPS}/1` });
}

function hardwareLines(session) {
  return session.logs.map((l) => l.message).filter((m) => m.startsWith('Video encoder: '));
}

// A still stretch of the export (frames 20 to 29) and busy ones elsewhere: the plan gives the
// hardware the busiest chunks.
const motion = [...Array(FRAMES).keys()].map((f) => (f >= 20 && f < 30 ? 0 : 40 + f));

test('CRF and bit-rate outputs shared with the hardware encoder, beside a hardware output', async () => {
  const dir = workDir();
  const crf = join(dir, 'crf.mp4');
  const bitrate = join(dir, 'bitrate.mp4');
  const plain = join(dir, 'hardware.mp4');
  writeFileSync(crf, 'an older export');
  const serve = i420Frames();
  const session = new ExportSession('videoEncoding.encode', job([linked(crf, 'crf', 23),
    linked(bitrate, 'bitrate', 400000),
    { outputPath: plain, codec: 'h264', encoder: 'hardware', rateMode: 'bitrate', rate: 1e6 }],
  { motion, hybridSplit: 'planned' }), serve, { env: { VIDEO_ENCODER_NO_HARDWARE: undefined } });
  const answer = await session.answer;
  assert.equal(await session.client.end(), 0);
  serve.release();
  assert.equal(answer.t, 'result', JSON.stringify(answer));
  assert.deepEqual(answer.value.map((r) => r.bytes), [crf, bitrate, plain].map((f) => statSync(f).size));
  assert.deepEqual(readdirSync(dir).sort(), ['bitrate.mp4', 'crf.mp4', 'hardware.mp4']);
  for (const file of [crf, bitrate, plain]) decodes(file);
  // Six chunks in groups of four: round(4 x 0.75) = 3 of the first four (all but the still
  // chunk 2), then round(6 x 0.75) - 3 = 2 of the last two (4.5 rounds up).
  assert.deepEqual(hardwareLines(session), [
    `Video encoder: 50 of ${FRAMES} frames on the hardware encoder`,
    `Video encoder: 50 of ${FRAMES} frames on the hardware encoder`]);
  for (const file of [crf, bitrate]) {
    assert.deepEqual(avcCIds(file), ['pps0', 'pps1', 'sps0', 'sps1'], file);
    const { inBand, frames } = streamIds(file);
    // Each run's first access unit carries its side's sets.
    assert.deepEqual(inBand, ['pps0', 'pps1', 'sps0', 'sps1'], file);
    assert.equal(frames, '0'.repeat(20) + '1'.repeat(10) + '0'.repeat(30), file);
  }
  // The bit-rate output stays under its 400 kbit/s, both sides together (this small picture
  // needs far less).
  const kbits = (statSync(bitrate).size * 8) / (FRAMES / FPS) / 1000;
  assert.ok(kbits < 400, `${kbits} kbit/s`);
});

test('without motion scores, planned with help: the adaptive rule, and the same movie form', async () => {
  const dir = workDir();
  const out = join(dir, 'adaptive.mp4');
  const serve = i420Frames();
  const session = new ExportSession('videoEncoding.encode', job([linked(out, 'crf', 28)],
    { hybridSplit: 'plannedWithHelp', motion: [1, 2, 3] }), serve);
  const answer = await session.answer;
  assert.equal(await session.client.end(), 0);
  serve.release();
  assert.equal(answer.t, 'result', JSON.stringify(answer));
  decodes(out);
  const [line] = hardwareLines(session);
  const hardware = Number(line.match(/^Video encoder: (\d+) of 60 frames on the hardware encoder$/)[1]);
  const { frames } = streamIds(out);
  assert.equal(frames.length, FRAMES);
  assert.equal([...frames].filter((id) => id === '0').length, hardware);
  assert.ok(hardware > 0, line);
});

test('with VIDEO_ENCODER_NO_HARDWARE set the export runs on the software encoder alone', async () => {
  const dir = workDir();
  const out = join(dir, 'software.mp4');
  const serve = i420Frames();
  const session = new ExportSession('videoEncoding.encode', job([linked(out, 'bitrate', 300000)], { motion }),
    serve, { env: { VIDEO_ENCODER_NO_HARDWARE: '' } });
  const answer = await session.answer;
  assert.equal(await session.client.end(), 0);
  serve.release();
  assert.equal(answer.t, 'result', JSON.stringify(answer));
  decodes(out);
  assert.deepEqual(hardwareLines(session), [
    'Video encoder: software only, the hardware encoder is unavailable (VIDEO_ENCODER_NO_HARDWARE is set)',
    `Video encoder: 0 of ${FRAMES} frames on the hardware encoder`]);
  assert.deepEqual(avcCIds(out), ['pps1', 'sps1']);
  assert.equal(streamIds(out).frames, '1'.repeat(FRAMES));
});

test('an abort in the middle of a hybrid export: AbortError, no file left, a clean exit', async () => {
  const dir = workDir();
  const out = join(dir, 'aborted.mp4');
  writeFileSync(out, 'the export before');
  const serve = i420Frames();
  let session;
  session = new ExportSession('videoEncoding.encode', job([linked(out, 'crf', 23)], { motion }), (p) => {
    if (p < 25) return serve(p);
    if (p === 25) setImmediate(() => session.abort('stop'));
    return undefined;
  }, { signalId: 'stop' });
  const parts = errorParts(await session.answer);
  assert.equal(await session.client.end(), 0);
  serve.release();
  assert.deepEqual([parts.name, parts.message], ['AbortError', 'The operation was aborted']);
  assert.deepEqual(readdirSync(dir), ['aborted.mp4']);
  assert.equal(readFileSync(out, 'utf8'), 'the export before');
});
