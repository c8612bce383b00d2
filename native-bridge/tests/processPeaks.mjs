// The peaks of a service process while a client loads it, read from /proc: its threads (sampled)
// and its resident memory (the kernel's own high-water mark, VmHWM), and its CPU time, to tell
// when it has gone quiet. A limit passed in is watched: the first sample over it is kept and the
// service is killed at once, so a service that runs away fails its test instead of the machine.
//
//   const peaks = new ProcessPeaks(child.pid, { limits: { threads: 100, rssBytes: 1.5 * 2 ** 30 } });
//   ... load it ...
//   const { threads, rssBytes, exceeded } = peaks.stop();
import { readFileSync } from 'node:fs';

// The fields of /proc/<pid>/status that are counted in kB, as bytes, and the others as numbers.
export function processStatus(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => {
    const match = new RegExp(`\\n${name}:\\s+(\\d+)`).exec(text);
    return match === null ? 0 : Number(match[1]);
  };
  return { threads: field('Threads'), rssBytes: field('VmRSS') * 1024, hwmBytes: field('VmHWM') * 1024 };
}

// User and system CPU time of the whole process, in clock ticks.
export function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime, stime
}

export class ProcessPeaks {
  constructor(pid, { everyMs = 5, limits = {}, kill } = {}) {
    this.pid = pid;
    this.threads = 0;
    this.rssBytes = 0;
    this.exceeded = null;
    this.limits = limits;
    this.kill = kill ?? (() => process.kill(pid, 'SIGKILL'));
    this.sample();
    this.timer = setInterval(() => this.sample(), everyMs);
    this.timer.unref();  // a case that fails before stop() leaves no timer behind
  }

  sample() {
    let status;
    try {
      status = processStatus(this.pid);
    } catch {
      return;  // it has ended
    }
    this.threads = Math.max(this.threads, status.threads);
    this.rssBytes = Math.max(this.rssBytes, status.hwmBytes, status.rssBytes);
    const { threads, rssBytes } = this.limits;
    if (this.exceeded === null &&
        ((threads !== undefined && status.threads > threads) ||
         (rssBytes !== undefined && status.rssBytes > rssBytes))) {
      this.exceeded = `${status.threads} threads, ${(status.rssBytes / 2 ** 20).toFixed(0)} MiB resident`;
      this.kill();
    }
  }

  // Resolves once the process has used no CPU for `quietMs` (in steps of `stepMs`).
  async untilQuiet({ quietMs = 600, stepMs = 100 } = {}) {
    const ticks = () => {
      try {
        return cpuTicks(this.pid);
      } catch {
        return null;  // it has ended
      }
    };
    let last = ticks();
    let still = 0;
    while (still < quietMs && this.exceeded === null && last !== null) {
      await new Promise((resolve) => setTimeout(resolve, stepMs));
      const now = ticks();
      still = now === last ? still + stepMs : 0;
      last = now;
    }
  }

  // The last sample, and the peaks so far.
  stop() {
    this.sample();
    clearInterval(this.timer);
    return { threads: this.threads, rssBytes: this.rssBytes, exceeded: this.exceeded };
  }
}
