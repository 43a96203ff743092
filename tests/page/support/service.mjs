// Runs the program's real web service without its window (build/linux/tests/service_host) over a
// throw-away installation whose model server is the test double, with per-user folders of its own.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const buildDir = fileURLToPath(new URL('../../../build/linux/tests/', import.meta.url));
export const hostPath = join(buildDir, 'service_host');
export const doublePath = join(buildDir, 'fake_llama_server');

// Why the end-to-end tests cannot run, or false when they can.
export function serviceMissing() {
  for (const p of [hostPath, doublePath]) {
    if (!existsSync(p)) return `${p} is not built (scripts/build linux builds it)`;
  }
  return false;
}

export const defaultInstructions = 'You are Tamberlo, a friendly local AI assistant.';

// Starts the service; `env` steers the model server double (FAKE_LLAMA_*). With `gate` the double holds
// each event of an answer until the test opens its gate. Gates and the double's record live in the
// throw-away folder.
export async function startService({ gate = false, ...env } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tamberlo-page-'));
  const install = join(root, 'install');
  mkdirSync(join(install, 'llama.cpp'), { recursive: true });
  mkdirSync(join(install, 'models'));
  symlinkSync(doublePath, join(install, 'llama.cpp', 'llama-server'));
  writeFileSync(join(install, 'models', 'alpha.gguf'), 'GGUF');
  writeFileSync(join(install, 'models', 'beta.gguf'), 'GGUF');
  const config = join(root, 'config');
  const cache = join(root, 'cache');
  const recordPath = join(root, 'record.jsonl');
  const gatePath = join(root, 'gate');

  const child = spawn(hostPath, [install], {
    env: {
      ...process.env, XDG_CONFIG_HOME: config, XDG_CACHE_HOME: cache, FAKE_LLAMA_RECORD: recordPath,
      ...(gate ? { FAKE_LLAMA_GATE: gatePath } : {}), ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));

  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`service_host printed no address: ${stderr}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n');
      if (line.length > 1) {
        clearTimeout(timer);
        resolve(line[0].trim());
      }
    });
    exited.then((code) => reject(new Error(`service_host ended with ${code}: ${stderr}`)));
  });

  return {
    url,
    config,
    instructionsFile: join(config, 'Tamberlo', 'custom_instructions.txt'),
    // Lets the double send its content events (and its final event) up to number `to`.
    open(to, from = 1) {
      for (let k = from; k <= to; k++) writeFileSync(`${gatePath}.${k}`, '');
    },
    // What the double recorded: its starts and the requests it received.
    records() {
      if (!existsSync(recordPath)) return [];
      return readFileSync(recordPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async api(method, path, body) {
      const res = await fetch(new URL(path, url), { method, body: body === undefined ? undefined : JSON.stringify(body) });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
      rmSync(root, { recursive: true, force: true });
    },
  };
}
