// The quillon tests' client: the module loaded into this Node process and spoken to as the app
// does, one JSON message per line, and the Xvfb fixture's windows, pointer and properties.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(import.meta.url);
const binaryDir = process.env.TESSERINE_BINARY_DIR;
// The module the app loads is a deliverable (bin/); the tests' own build of it is not (tests/).
export const modulePath = (name) =>
  join(binaryDir, name === 'quillon' ? 'bin' : 'tests', `${name}.node`);
export const loadModule = (name = 'quillon_testing') => require(modulePath(name));

if (process.env.QUILLON_X11_STATE) {
  // The fixture starts its display again first if its server has ended since it was started.
  const revived = spawnSync('/bin/sh', [join(process.env.TESSERINE_SOURCE_DIR,
    'tests/fixtures/x11/xvfb-fixture.sh'), 'revive', process.env.QUILLON_X11_STATE],
  { stdio: ['ignore', 'inherit', 'inherit'] });
  if (revived.status !== 0) throw new Error('the Xvfb fixture cannot be started again');
  process.env.DISPLAY = readFileSync(join(process.env.QUILLON_X11_STATE, 'display'), 'utf8').trim();
}

// One connection: call() resolves with the result or error message of its id.
export class Client {
  constructor(module) {
    this.lines = [];
    this.waiting = new Map();
    this.nextId = 1;
    this.handle = module.connect((line) => this.receive(line));
  }

  receive(line) {
    this.lines.push(line);
    const message = JSON.parse(line);
    const waiter = this.waiting.get(message.id);
    if ((message.t === 'result' || message.t === 'error') && waiter) {
      this.waiting.delete(message.id);
      waiter(message);
    }
  }

  call(method, args) {
    const id = this.nextId++;
    const answer = new Promise((resolve) => this.waiting.set(id, resolve));
    this.handle.send(JSON.stringify({ t: 'call', id, method, args }));
    return answer;
  }

  // The value of a call that must succeed.
  async value(method, args) {
    const answer = await this.call(method, args);
    if (answer.t !== 'result') throw new Error(`${method} failed: ${JSON.stringify(answer.error)}`);
    return answer.value;
  }

  // [name, message] of a call that must fail.
  async failure(method, args) {
    const answer = await this.call(method, args);
    if (answer.t !== 'error') throw new Error(`${method} did not fail: ${JSON.stringify(answer)}`);
    const [name, message] = answer.error[1];
    return [name, message];
  }

  close() { return this.handle.close(); }
}

const helper = join(process.env.TESSERINE_SOURCE_DIR, 'quillon/tests/x11.py');
const children = [];
export function closeAllWindows() {
  for (const child of children) {
    child.removeAllListeners('exit');
    child.kill('SIGKILL');
  }
}
process.on('exit', closeAllWindows);

// A window whose _NET_WM_PID is `pid` (this process by default): {id, close()} once mapped.
export function openWindow(title, x, y, width, height, pid = process.pid) {
  const child = spawn('/usr/bin/python3',
                      [helper, 'window', String(pid), title, String(x), String(y), String(width),
                       String(height)],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`x11.py window ended with ${code}`)));
    lines.once('line', (line) => resolve({ id: Number(line) }));
  });
}

function runHelper(...args) {
  const out = spawnSync('/usr/bin/python3', [helper, ...args.map(String)], { encoding: 'utf8' });
  if (out.status !== 0) throw new Error(`x11.py ${args.join(' ')}: ${out.stderr}`);
  return out.stdout;
}

// {x, y, width, height, properties, children: [{id, properties, size, shape}]}
export const probe = (id) => JSON.parse(runHelper('probe', id));
export const resizeWindow = (id, width, height) => runHelper('resize', id, width, height);
export const pointer = (...args) => runHelper('pointer', ...args);

// Resolves once `condition()` holds; polls every 20 ms for up to `timeoutMs`.
export async function waitFor(condition, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for a condition');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
