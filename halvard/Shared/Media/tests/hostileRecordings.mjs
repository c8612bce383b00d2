// Recordings as they are found, not as they should be, made from a good movie: an fMP4 playlist
// that lists its segments out of order, and a movie whose headers state a duration shorter than
// its frames.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

function run(program, args) {
  const result = spawnSync(program, args, { maxBuffer: 1 << 28 });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// `mp4` as a VOD fMP4 playlist of `segmentSeconds` segments in `folder`, listed last first:
// "reversed.m3u8" (and "in-order.m3u8" as ffmpeg wrote it).
export function reversedPlaylist(mp4, folder, segmentSeconds = 2) {
  mkdirSync(folder, { recursive: true });
  const inOrder = join(folder, 'in-order.m3u8');
  run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', mp4, '-c', 'copy', '-f', 'hls',
    '-hls_time', String(segmentSeconds), '-hls_playlist_type', 'vod', '-hls_segment_type', 'fmp4',
    '-hls_fmp4_init_filename', 'init.mp4', '-hls_segment_filename', join(folder, 'part%d.m4s'),
    inOrder]);
  const lines = readFileSync(inOrder, 'utf8').split('\n');
  const head = lines.filter((l) => l.startsWith('#EXT') && !l.startsWith('#EXTINF') &&
                                   l !== '#EXT-X-ENDLIST');
  const segments = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].startsWith('#EXTINF')) segments.push([lines[i], lines[i + 1]]);
  }
  if (segments.length < 2) throw new Error(`${inOrder} has ${segments.length} segments`);
  const reversed = join(folder, 'reversed.m3u8');
  writeFileSync(reversed, [...head, ...segments.reverse().flat(), '#EXT-X-ENDLIST', ''].join('\n'));
  return reversed;
}

// A copy of the movie `mp4` whose movie header, track headers and media headers all state
// `seconds` as their duration; the sample tables (and an edit list) are left as they are.
export function lyingMovie(mp4, output, seconds) {
  const bytes = readFileSync(mp4);
  let movieScale = 0;
  const walk = (start, end) => {
    for (let at = start; at + 8 <= end;) {
      const size = bytes.readUInt32BE(at);
      const type = bytes.toString('latin1', at + 4, at + 8);
      if (size < 8 || at + size > end) break;
      const body = at + 8;
      if (bytes[body] !== 0 && ['mvhd', 'tkhd', 'mdhd'].includes(type)) {
        throw new Error(`${mp4}: a version 1 ${type}`);
      }
      if (['moov', 'trak', 'mdia'].includes(type)) walk(body, at + size);
      if (type === 'mvhd') {
        movieScale = bytes.readUInt32BE(body + 12);
        bytes.writeUInt32BE(Math.round(seconds * movieScale), body + 16);
      } else if (type === 'tkhd') {
        bytes.writeUInt32BE(Math.round(seconds * movieScale), body + 20);
      } else if (type === 'mdhd') {
        bytes.writeUInt32BE(Math.round(seconds * bytes.readUInt32BE(body + 12)), body + 16);
      }
      at += size;
    }
  };
  walk(0, bytes.length);
  if (movieScale === 0) throw new Error(`${mp4}: no movie header`);
  writeFileSync(output, bytes);
  return output;
}
