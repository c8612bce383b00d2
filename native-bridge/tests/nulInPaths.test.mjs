// Every argument that names a file, in every group of halvard and vocalith, played over the real
// pipes with a NUL inside it: each call or effect is refused before it runs, naming the argument,
// and nothing is created. The sites are read from the services' own schemas, so a group added
// later is covered without a change here.
import { describe, it, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, binaryDir, halvard, callback, signal, errorParts, within } from
  './bridgeClient.mjs';

const vocalith = join(binaryDir, 'bin', 'vocalith');
const dir = mkdtempSync(join(tmpdir(), 'nul-in-paths-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// Parameters and fields that become paths (or a name looked up as a folder, as `model`).
const kNamesAFile = /(^path$|Path$|Paths$|^model$)/;

function schemaOf(binary) {
  const schema = JSON.parse(execFileSync(binary, ['schema'], { encoding: 'utf8' }));
  return { groups: schema.groups, types: new Map(schema.types.map((t) => [t.name, t])) };
}

// A value of `type` that decodes where it can; `site` (a list of steps) says where the probe
// value goes instead.
function valueOf(type, types, site, probe, depth = 0) {
  if (site && site.length === 0) return probe;
  const inner = (t, rest) => valueOf(t, types, rest, probe, depth + 1);
  switch (type.kind) {
    case 'string': return 'x';
    case 'number': return 1;
    case 'boolean': return false;
    case 'optional': return site ? inner(type.wrapped, site) : null;
    case 'array': return site ? [inner(type.element, site.slice(1))] : [];
    case 'record': return {};
    case 'callback': return callback(`cb${depth}`);
    case 'function': return callback(`fn${depth}`);
    case 'abortSignal': return signal(`s${depth}`);
    case 'named': {
      const definition = types.get(type.name);
      if (definition.kind === 'stringUnion') return definition.members[0].value;
      const fields = definition.kind === 'structure' ? definition.fields
        : definition.cases.find((c) => !site || c.name === site[0].caseName).fields;
      const out = definition.kind === 'taggedUnion' ? { type: (site ? site[0].caseName
        : definition.cases[0].name) } : {};
      for (const f of fields) {
        const here = site && site[0].field === f.name;
        out[f.name] = here ? inner(f.type, site.slice(1)) : inner(f.type, null);
      }
      return out;
    }
    default: return null;
  }
}

// Every place below `type` whose name says it is a file: [steps, text of the coding path].
function sitesIn(name, type, types, seen = new Set()) {
  if (type.kind === 'optional') return sitesIn(name, type.wrapped, types, seen);
  if (type.kind === 'string') return kNamesAFile.test(name) ? [[[], '']] : [];
  if (type.kind === 'array') {
    return sitesIn(name, type.element, types, seen).map(([s, t]) => [[{ index: 0 }, ...s], `[0]${t}`]);
  }
  if (type.kind !== 'named' || seen.has(type.name)) return [];
  const definition = types.get(type.name);
  const nested = new Set(seen).add(type.name);
  const cases = definition.kind === 'structure' ? [{ name: undefined, fields: definition.fields }]
    : definition.kind === 'taggedUnion' ? definition.cases : [];
  return cases.flatMap((c) => c.fields.flatMap((f) => sitesIn(f.name, f.type, types, nested)
    .map(([s, t]) => [[{ field: f.name, caseName: c.name }, ...s], `.${f.name}${t}`])));
}

function everyEntry(folder) {
  return readdirSync(folder, { recursive: true }).sort();
}

// Sends each site's call (or effect) to one service and checks the answers.
async function playSites(binary, service) {
  const { groups, types } = schemaOf(binary);
  const cases = [];
  for (const group of groups) {
    for (const method of group.methods) {
      method.parameters.forEach((p, index) => {
        for (const [steps, text] of sitesIn(p.name, p.type, types)) {
          cases.push({ group, method, index, steps, where: `argument ${index}${text}` });
        }
      });
    }
  }
  const client = new BridgeClient(binary);
  const answers = cases.map((c, i) => {
    const id = i + 1;
    const folder = join(dir, `${service}-${id}`);
    mkdirSync(join(folder, 'cache', 'audio-render'), { recursive: true });
    const probe = join(folder, 'cache', 'audio-render', `made-by-${c.method.name}.m4a\u0000.evil`,
                       'x');
    const args = c.method.parameters.map((p, j) =>
      valueOf(p.type, types, j === c.index ? c.steps : null, probe));
    const isEffect = c.method.kind === 'effect';
    client.send(1, { t: isEffect ? 'startEffect' : 'call', id,
                     method: `${c.group.name}.${c.method.name}`, args });
    const answer = client.next(1, (m) => m.id === id && ['result', 'error', 'effectStarted',
      'effectFailed'].includes(m.t), `the answer to ${c.group.name}.${c.method.name}`);
    return { ...c, id, folder, answer };
  });
  const failures = [];
  for (const c of answers) {
    const name = `${c.group.name}.${c.method.name} ${c.where}`;
    const answer = await within(c.answer, 10000, undefined);
    if (answer === undefined) {
      failures.push(`${name}: no answer in 10 s`);
      continue;
    }
    const expected = c.method.kind === 'effect' ? 'effectFailed' : 'error';
    const { name: errorName, message } = answer.error ? errorParts(answer)
      : { name: answer.t, message: JSON.stringify(answer) };
    if (answer.t !== expected || errorName !== 'TypeError' ||
        message !== `A text holding U+0000 (NUL) is refused: no path or name may hold one for ${c.where}`) {
      failures.push(`${name}: ${answer.t} ${errorName}: ${message}`);
    }
    const made = everyEntry(c.folder);
    if (made.join() !== ['cache', join('cache', 'audio-render')].join()) {
      failures.push(`${name}: made ${made.join(', ')}`);
    }
  }
  client.kill();
  return { count: cases.length, failures };
}

describe('a NUL in a path', () => {
  it('is refused in every argument of halvard that names a file, with nothing made', async () => {
    const { count, failures } = await playSites(halvard, 'halvard');
    // Top-level paths, paths inside option records and job records, and lists of paths.
    assert.ok(count >= 30, `${count} sites`);
    assert.deepEqual(failures, []);
  });

  it("is refused in vocalith's render and renderState too", async () => {
    const { count, failures } = await playSites(vocalith, 'vocalith');
    assert.ok(count >= 2, `${count} sites`);
    assert.deepEqual(failures, []);
  });
});
