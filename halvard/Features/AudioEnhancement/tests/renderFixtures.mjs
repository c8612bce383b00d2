// Takes and disks for the render tests: float takes of any sample values made by ffmpeg (sox
// clips to full scale), and a small tmpfs that the test fills to leave a given room.
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, statfsSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A 48 kHz stereo take of 32-bit floats, `seconds` long, each sample `expression` of ffmpeg's
// aevalsrc (n: the frame, t: its time; "0/0" is NaN, "1/0" +inf).
export function floatTake(path, expression, seconds) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
                          `aevalsrc='${expression}':s=48000:d=${seconds}:c=stereo`,
                          '-c:a', 'pcm_f32le', path]);
  return path;
}

// A tmpfs of `size` (mount's form, "4m") mounted for one test, with a render cache folder in it.
// Mounting needs root; where it is refused, `why` says so and the test skips.
export class SmallDisk {
  constructor(size) {
    this.at = mkdtempSync(join(tmpdir(), 'small-disk-'));
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'tmpfs', this.at],
                   { stdio: 'pipe' });
      this.mounted = true;
    } catch (error) {
      this.mounted = false;
      this.why = `cannot mount a tmpfs: ${error.stderr ?? error.message}`;
    }
    this.cache = join(this.at, 'cache', 'audio-render');
    if (this.mounted) mkdirSync(this.cache, { recursive: true });
  }

  freeBytes() {
    const { bavail, bsize } = statfsSync(this.at);
    return bavail * bsize;
  }

  // Takes every byte but `room` (whole pages) with the file "filler" beside the cache folder.
  leave(room) {
    const fd = openSync(join(this.at, 'filler'), 'w');
    try {
      const block = Buffer.alloc(65536);
      for (let left = this.freeBytes() - room; left > 0; left -= block.length) {
        try {
          writeSync(fd, block, 0, Math.min(block.length, left));
        } catch (error) {
          if (error.code === 'ENOSPC') break;
          throw error;
        }
      }
    } finally {
      closeSync(fd);
    }
  }

  // Gives the filler's room back.
  free() {
    rmSync(join(this.at, 'filler'), { force: true });
  }

  unmount() {
    if (this.mounted) execFileSync('umount', ['-l', this.at]);
    rmSync(this.at, { recursive: true, force: true });
  }
}
