// Starts the real program on free loopback ports with its own home folder and waits for
// its banner. PALLIMOR_BIN names the program (ctest sets it); default: the build tree's.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.PALLIMOR_BIN || join(here, '..', '..', 'build', 'pallimor');

function portFree(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, () => probe.close(() => resolve(true)));
  });
}

// A port that is free together with port + 2 (HTTPS) and port + 3 (WebSocket).
export async function freePort() {
  for (let i = 0; i < 100; i++) {
    const port = await new Promise((resolve) => {
      const probe = createServer();
      probe.listen(0, '127.0.0.1', () => { const { port } = probe.address(); probe.close(() => resolve(port)); });
    });
    if (port <= 65532 && (await portFree(port + 2)) && (await portFree(port + 3))) return port;
  }
  throw new Error('no free port');
}

export async function startServer() {
  const home = mkdtempSync(join(tmpdir(), 'pallimor-e2e-'));
  const port = await freePort();
  const child = spawn(binary, ['--port', String(port)], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const banner = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no banner:\n' + output)), 20000);
    const take = (chunk) => {
      output += chunk;
      if (output.includes('Ctrl-C to quit.')) { clearTimeout(timer); resolve(); }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error('exited ' + code + ':\n' + output)); });
  });
  await banner;
  const code = /\/#k=([a-z0-9]+)/.exec(output)[1];
  return {
    port, securePort: port + 2, code, home,
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGKILL');
        await gone;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
