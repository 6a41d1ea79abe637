// Starts the real program for a browser test: its own HOME with a known access code, a free
// loopback port, and readiness taken from the banner it prints (never a fixed wait).
//
//   const server = await startServer();            // { port, code, home, origin, pageUrl(), stop() }
//   ... drive a browser at server.pageUrl() ...
//   await server.stop();
//
// PALLIMOR_BIN overrides the program to run (default: build/pallimor under the repo root).

import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export function programPath() {
  return process.env.PALLIMOR_BIN
    ? path.resolve(process.env.PALLIMOR_BIN)
    : path.join(repoRoot, 'build', 'pallimor');
}

// Where browser tests put their pictures of the page: PALLIMOR_TEST_OUTPUT/screens, else
// test-output/screens beside the program.
export const SCREENS = process.env.PALLIMOR_TEST_OUTPUT
  ? path.join(process.env.PALLIMOR_TEST_OUTPUT, 'screens')
  : path.join(path.dirname(programPath()), 'test-output', 'screens');

// Codes use the program's own alphabet, so a test can tell a right code from a wrong one.
export const TEST_CODE = 'k7mq3xw9ptav';

const READY_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 5000;

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.unref();
    probe.once('error', () => resolve(false));
    probe.listen({ port, host: '127.0.0.1', exclusive: true }, () => probe.close(() => resolve(true)));
  });
}

// The lowest port the system hands out to client sockets on its own.
function ephemeralLow() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

// Drawn below the ephemeral range, so no client connection elsewhere takes the port as its
// own end between our check and its use, or while a test restarts the program on it.
function candidatePort() {
  const high = Math.max(ephemeralLow(), 12000) - 4;
  return 10000 + Math.floor(Math.random() * (high - 10000));
}

// The program also listens on port + 2 (HTTPS) and port + 3 (secure WebSocket), so all three
// must be free.
export async function freePortTriple() {
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = candidatePort();
    if ((await portIsFree(port)) && (await portIsFree(port + 2)) && (await portIsFree(port + 3))) return port;
  }
  throw new Error('no free loopback port with port + 2 and port + 3 also free');
}

// Children still running when the test process ends would hold ports for the next run.
const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

const BANNER_LINK = /^\s+http:\/\/(\S+):(\d+)\/#k=(\S+)\s*$/;

/**
 * @param {object} [opts]
 * @param {string} [opts.code]   access code written to $HOME/.pallimor/token
 * @param {string[]} [opts.args] extra command-line arguments
 * @param {object} [opts.env]    extra environment variables
 */
export async function startServer(opts = {}) {
  const bin = programPath();
  if (!existsSync(bin)) {
    throw new Error(`program not found at ${bin}: build it first or set PALLIMOR_BIN`);
  }
  const code = opts.code ?? TEST_CODE;
  const home = await mkdtemp(path.join(os.tmpdir(), 'pallimor-e2e-'));
  await mkdir(path.join(home, '.pallimor'), { recursive: true, mode: 0o700 });
  await writeFile(path.join(home, '.pallimor', 'token'), code, { mode: 0o600 });
  const port = await freePortTriple();

  // One run of the program on the chosen port; a test may end it and start it again on the
  // same port and home, as when the computer sleeps and wakes.
  let output = '';
  let child;
  let exited;
  const keep = (chunk) => {
    output += chunk;
    if (output.length > 200000) output = output.slice(-100000);
  };

  const end = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGINT'); // Ctrl-C: the program exits at once
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    }
  };

  const cleanUp = async () => {
    await end();
    await rm(home, { recursive: true, force: true });
  };

  const run = async () => {
    child = spawn(bin, ['--port', String(port), ...(opts.args ?? [])], {
      cwd: home,
      // Offline stand-ins first on PATH (the program's own speed test must not reach the
      // internet); a test's own PATH in opts.env replaces this.
      // No display: the service stays a console program, without tray or windows.
      env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', HOME: home, PATH: `${path.join(repoRoot, 'tests', 'fixtures', 'offline')}:${process.env.PATH}`, ...(opts.env ?? {}) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    running.add(child);
    const self = child;

    // Keep draining both pipes for the whole run: a full pipe would stall the program.
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', keep);

    exited = new Promise((resolve) => {
      self.once('exit', (status, signal) => {
        running.delete(self);
        resolve({ status, signal });
      });
    });

    await new Promise((resolve, reject) => {
      let pending = '';
      const timer = setTimeout(
        () => reject(new Error(`no banner within ${READY_TIMEOUT_MS} ms`)),
        READY_TIMEOUT_MS,
      );
      const onData = (chunk) => {
        output += chunk;
        pending += chunk;
        let nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, nl);
          pending = pending.slice(nl + 1);
          const m = BANNER_LINK.exec(line);
          if (!m) continue;
          clearTimeout(timer);
          self.stdout.off('data', onData);
          self.stdout.on('data', keep);
          if (Number(m[2]) !== port || m[3] !== code) {
            reject(new Error(`banner shows port ${m[2]} and code ${m[3]}, expected ${port} and ${code}`));
          } else {
            resolve();
          }
          return;
        }
      };
      self.stdout.on('data', onData);
      self.once('error', (err) => { clearTimeout(timer); reject(err); });
      exited.then(({ status, signal }) => {
        clearTimeout(timer);
        reject(new Error(`program exited before it was ready (status ${status}, signal ${signal})`));
      });
    });
  };

  try {
    await run();
  } catch (err) {
    await cleanUp();
    err.message += `\n--- program output ---\n${output}`;
    throw err;
  }

  const origin = `http://127.0.0.1:${port}`;
  return {
    port,
    code,
    home,
    origin,
    get child() { return child; },
    /** Ends the program but keeps its home, so start() brings the same service back. */
    kill: end,
    /** Starts the program again on the same port and home, after kill(). */
    start: run,
    /** The pairing link, as the banner shows it, for a given code (default: the right one). */
    pageUrl(withCode = code) {
      return withCode === null ? `${origin}/` : `${origin}/#k=${encodeURIComponent(withCode)}`;
    },
    /** Everything the program printed so far (for failure messages). */
    output: () => output,
    stop: cleanUp,
  };
}
