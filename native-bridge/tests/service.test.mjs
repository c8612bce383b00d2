// The service entry's command line: serve, schema, call, and usage errors.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { describe, it } from 'node:test';

import { BridgeClient, halvard, testService } from './bridgeClient.mjs';

// Runs a program to its end with standard input closed; gives its exit code and output.
function run(binary, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
    child.stdin.end();
  });
}

const kUsageTail = " [serve | schema | call <group.function> '<JSON array>']\n";

describe('halvard', () => {
  it('prints the schema, version 1, each group and named type once', async () => {
    const { code, stdout } = await run(halvard, ['schema']);
    assert.equal(code, 0);
    const schema = JSON.parse(stdout);
    assert.deepEqual(Object.keys(schema), ['groups', 'types', 'version']);
    assert.equal(schema.version, 1);
    const names = schema.groups.map((g) => g.name);
    assert.equal(new Set(names).size, names.length);
    for (const group of schema.groups) {
      assert.deepEqual(Object.keys(group), ['documentation', 'isolation', 'methods', 'name']);
      assert.ok(['shared', 'dedicatedProcess'].includes(group.isolation), group.name);
    }
    const typeNames = schema.types.map((t) => t.name);
    assert.equal(new Set(typeNames).size, typeNames.length);
    assert.ok(stdout.endsWith('}\n'));
  });

  it('serves by default and in serve mode, refusing functions it does not have', async () => {
    for (const args of [[], ['serve'], ['serve', 'extra', 'words', 'ignored']]) {
      const client = new BridgeClient(halvard, args);
      let answer;
      try {
        answer = await client.call(1, 3, 'noSuchGroup.noSuchFunction', []);
      } finally {
        // The service ends whatever the answer was, so a failed check cannot leave it running.
        assert.equal(await client.end(), 0);
      }
      assert.equal(answer.error[1][1],
                   'No exposed function is called noSuchGroup.noSuchFunction; is the binary older than the schema?');
    }
  });

  it('exits 64 with the usage text for unknown modes and a call without a name', async () => {
    for (const args of [['help'], ['--help'], ['call'], ['Schema']]) {
      const { code, stderr, stdout } = await run(halvard, args);
      assert.equal(code, 64, args.join(' '));
      assert.equal(stderr, `Usage: ${halvard}${kUsageTail}`);
      assert.equal(stdout, '');
    }
  });

  it('ends a call of a function it does not have with its error line and code 1', async () => {
    const { code, stderr, stdout } = await run(halvard, ['call', 'noSuchGroup.noSuchFunction']);
    assert.equal(code, 1);
    assert.equal(stdout, '');
    const message = JSON.parse(stderr);
    assert.equal(message.t, 'error');
    assert.equal(message.id, 1);
  });

  it('ends a call whose argument text is not JSON with code 1', async () => {
    const { code, stderr } = await run(halvard, ['call', 'x.y', '[1,']);
    assert.equal(code, 1);
    assert.match(stderr, /^\[error\] A message from TypeScript could not be read: /);
  });
});

describe('the answers\' descriptor', () => {
  const kLost = /^\[error\] Lines could not be written to file descriptor 3 \((.*)\); the lines that follow are dropped\n$/;

  // Serves with `fd3` as file descriptor 3 (absent: none) and sends three calls; ends the input
  // once the service has said on standard error that it lost a line (without a descriptor 3: at
  // once). Gives the exit code and standard error.
  function serveInto(fd3, beforeCalls = () => {}) {
    return new Promise((resolve, reject) => {
      const stdio = ['pipe', 'ignore', 'pipe', ...(fd3 === undefined ? [] : [fd3])];
      const child = spawn(testService, ['serve'], { stdio });
      let stderr = '';
      child.stderr.on('data', (d) => {
        stderr += d;
        if (kLost.test(stderr)) child.stdin.end();
      });
      child.on('error', reject);
      child.on('exit', (code) => resolve({ code, stderr }));
      child.stdin.on('error', () => {});  // a service that did not start closed its input
      beforeCalls(child);
      for (let id = 1; id <= 3; id++) {
        child.stdin.write(`1\t{"t":"call","id":${id},"method":"tests.echo","args":["hi"]}\n`);
      }
      if (fd3 === undefined) child.stdin.end();
    });
  }

  // Bounded: a service that does not report the lost line would wait for the end of its input.
  it('reports once that it cannot write its lines, and ends as usual', { timeout: 60000 }, async () => {
    const full = openSync('/dev/full', 'w');
    try {
      const { code, stderr } = await serveInto(full);
      assert.equal(stderr.match(kLost)?.[1], 'No space left on device', stderr);
      assert.equal(code, 0);
    } finally {
      closeSync(full);
    }
    const { code, stderr } = await serveInto('pipe', (child) => child.stdio[3].destroy());
    assert.equal(stderr.match(kLost)?.[1], 'Broken pipe', stderr);
    assert.equal(code, 0);
  });

  it('does not start without one', async () => {
    const { code, stderr } = await serveInto(undefined);
    assert.equal(code, 64);
    assert.equal(stderr, 'The service writes its lines to file descriptor 3, which is not open\n');
  });
});

describe('call mode of the test service', () => {
  it('prints the result pretty, with "/" unescaped', async () => {
    const { code, stdout } = await run(testService, ['call', 'tests.defaults', '["/tmp/a"]']);
    assert.equal(code, 0);
    assert.equal(stdout, '[\n  "/tmp/a",\n  "no callback",\n  "no signal"\n]\n');
    const scalar = await run(testService, ['call', 'tests.echo', '["a/b"]']);
    assert.equal(scalar.stdout, '"a/b"\n');
  });

  it('writes log texts alone to stderr, and a void result as null', async () => {
    const { code, stdout, stderr } = await run(testService, ['call', 'tests.log', '["hello/there"]']);
    assert.equal(code, 0);
    assert.equal(stdout, 'null\n');
    assert.equal(stderr, 'hello/there\nsecond hello/there\n');
  });

  it('ends with code 1 and the error line on a failing call', async () => {
    const { code, stderr } = await run(testService, ['call', 'tests.fail', '["no"]']);
    assert.equal(code, 1);
    assert.equal(stderr, '{"t":"error","id":1,"error":["$$tellaric:error",["TestError","no","TestError: no\\n    at Native"]]}\n');
  });

  it('publishes the test groups in the schema', async () => {
    const { code, stdout } = await run(testService, ['schema']);
    assert.equal(code, 0);
    const schema = JSON.parse(stdout);
    assert.equal(schema.version, 1);
    assert.deepEqual(schema.groups.map((g) => [g.name, g.isolation]),
                     [['tests', 'shared'], ['isolated', 'dedicatedProcess']]);
    const defaults = schema.groups[0].methods.find((m) => m.name === 'defaults');
    assert.deepEqual(defaults.parameters, [
      { hasDefaultValue: false, name: 'projectPath', type: { kind: 'string' } },
      { hasDefaultValue: true, name: 'onProgress',
        type: { kind: 'optional', wrapped: { kind: 'callback', argument: { kind: 'number' } } } },
      { hasDefaultValue: true, name: 'signal', type: { kind: 'optional', wrapped: { kind: 'abortSignal' } } },
    ]);
    const watch = schema.groups[0].methods.find((m) => m.name === 'watch');
    assert.equal(watch.kind, 'effect');
    assert.equal(watch.documentation, 'An effect.\nOn two lines.');
    assert.deepEqual(watch.result, { kind: 'void' });
    assert.deepEqual(schema.types.map((t) => t.name), ['Options', 'TypedResult', 'Shape', 'Event']);
  });
});
