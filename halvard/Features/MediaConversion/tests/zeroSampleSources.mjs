// Sources that open with a video track but give no sample, made from a movie and an fMP4 init
// segment of the caller's: what a damaged file or a careless playlist looks like to a reader.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Writes them into `folder` and answers their paths: a movie whose sample size box claims
// 0x3FFFFFFF samples of 4 bytes, the movie with one bit flipped in that box's name, and a
// playlist whose one media segment is the playlist itself.
export function zeroSampleSources(folder, movieFile, initSegment) {
  mkdirSync(folder, { recursive: true });
  const stszAt = (bytes) => bytes.indexOf('stsz');
  const claims = Buffer.from(readFileSync(movieFile));
  claims.writeUInt32BE(4, stszAt(claims) + 8);
  claims.writeUInt32BE(0x3fffffff, stszAt(claims) + 12);
  writeFileSync(join(folder, 'claims.mp4'), claims);
  const flipped = Buffer.from(readFileSync(movieFile));
  flipped[stszAt(flipped) + 2] ^= 1;
  writeFileSync(join(folder, 'flipped.mp4'), flipped);
  writeFileSync(join(folder, 'init.mp4'), readFileSync(initSegment));
  writeFileSync(join(folder, 'self.m3u8'), '#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:2\n' +
    '#EXT-X-MAP:URI="init.mp4"\n#EXTINF:2,\nself.m3u8\n#EXT-X-ENDLIST\n');
  return ['claims.mp4', 'flipped.mp4', 'self.m3u8'].map((name) => join(folder, name));
}
