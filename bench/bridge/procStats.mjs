// Per-process counters for the per-call figures of the benchmarks: CPU time of every thread
// (nanoseconds, from schedstat), read and write system calls and their bytes (from io), and
// context switches.
import { readdirSync, readFileSync } from 'node:fs';

export function processCounters(pid) {
  const counters = { cpuNs: 0, syscr: 0, syscw: 0, rchar: 0, wchar: 0, switches: 0, byThread: {} };
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const cpuNs = Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      // The process's first thread is its main (Node) thread, whatever its name.
      const name = task === String(pid) ? 'main'
                                        : readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      counters.cpuNs += cpuNs;
      counters.byThread[name] = (counters.byThread[name] ?? 0) + cpuNs;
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

// What each of `calls` cost between two readings: "cpu µs (by thread), reads, writes, bytes,
// switches". Threads of one name are added up; those that ended between the readings are lost
// to the breakdown (not to the total, which schedstat keeps only for live threads either).
export function perCall(before, after, calls) {
  const d = (key) => (after[key] - before[key]) / calls;
  const threads = Object.entries(after.byThread)
    .map(([name, ns]) => [name, (ns - (before.byThread[name] ?? 0)) / calls / 1000])
    .filter(([, us]) => us >= 0.05)
    .sort((a, b) => b[1] - a[1])
    .map(([name, us]) => `${name} ${us.toFixed(2)}`)
    .join(', ');
  return `cpu ${(d('cpuNs') / 1000).toFixed(2)} µs (${threads}), reads ${d('syscr').toFixed(3)}, ` +
         `writes ${d('syscw').toFixed(3)}, bytes ${(d('rchar') + d('wchar')).toFixed(0)}, ` +
         `switches ${d('switches').toFixed(3)}`;
}
