// Per-process counters for the per-call figures of the benchmarks: CPU time of every thread
// (nanoseconds, from schedstat), read and write system calls and their bytes (from io), and
// context switches.
import { readdirSync, readFileSync } from 'node:fs';

export function processCounters(pid) {
  const counters = { cpuNs: 0, syscr: 0, syscw: 0, rchar: 0, wchar: 0, switches: 0 };
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      counters.cpuNs += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      const status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      counters.switches += Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]) +
                           Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  const io = readFileSync(`/proc/${pid}/io`, 'utf8');
  for (const key of ['syscr', 'syscw', 'rchar', 'wchar']) {
    counters[key] = Number(new RegExp(`${key}: (\\d+)`).exec(io)[1]);
  }
  return counters;
}

// What each of `calls` cost between two readings: "cpu µs, reads, writes, bytes, switches".
export function perCall(before, after, calls) {
  const d = (key) => (after[key] - before[key]) / calls;
  return `cpu ${(d('cpuNs') / 1000).toFixed(2)} µs, reads ${d('syscr').toFixed(3)}, ` +
         `writes ${d('syscw').toFixed(3)}, bytes ${(d('rchar') + d('wchar')).toFixed(0)}, ` +
         `switches ${d('switches').toFixed(3)}`;
}
