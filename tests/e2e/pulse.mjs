// A private PulseAudio daemon for a browser test: its own runtime, home and configuration
// folders, no system configuration, one null sink named BlackHole at 16 kHz mono float;
// and recordings of that sink with parec.
//
//   const pulse = await startPulse();   // { server, env, record(), stop() }

import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function startPulse() {
  const root = await mkdtemp(path.join(os.tmpdir(), 'pallimor-pulse-'));
  await mkdir(path.join(root, 'run'));
  await mkdir(path.join(root, 'home'));
  const socket = path.join(root, 'run', 'native');
  const script = path.join(root, 'daemon.pa');
  await writeFile(script, `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1\n` +
    'load-module module-null-sink sink_name=BlackHole sink_properties=device.description=BlackHole ' +
    'rate=16000 channels=1 format=float32le norewinds=1\n');
  const server = `unix:${socket}`;
  const env = {
    ...process.env, HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run'),
    XDG_CONFIG_HOME: path.join(root, 'home', '.config'), PULSE_SERVER: server,
  };
  const daemon = spawn('pulseaudio', ['-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1',
    '--use-pid-file=no', '--system=no', '--disable-shm=yes', '--log-target=stderr'], { env, stdio: 'ignore' });
  const stop = async () => {
    if (daemon.exitCode === null) {
      const gone = new Promise((resolve) => daemon.once('exit', resolve));
      daemon.kill('SIGTERM');
      await gone;
    }
    await rm(root, { recursive: true, force: true });
  };
  for (const until = Date.now() + 15000; ;) {
    try {
      const { stdout } = await run('pactl', [`--server=${server}`, 'list', 'short', 'sinks'], { env });
      if (stdout.includes('BlackHole')) break;
    } catch { /* not up yet */ }
    if (Date.now() > until) { await stop(); throw new Error('pulseaudio did not come up'); }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    server,
    // Records the sink; stop() on the result gives the samples (floats, 16 kHz).
    record() {
      const parec = spawn('parec', [`--server=${server}`, '--device=BlackHole.monitor', '--format=float32le',
        '--rate=16000', '--channels=1', '--raw', '--latency-msec=20'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
      const chunks = [];
      parec.stdout.on('data', (chunk) => chunks.push(chunk));
      const ended = new Promise((resolve) => parec.once('exit', resolve));
      return {
        async stop() {
          parec.kill('SIGINT');
          await ended;
          const bytes = Buffer.concat(chunks);
          return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
        },
      };
    },
    stop,
  };
}

// The root mean square of samples.
export function rms(samples) {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return samples.length ? Math.sqrt(sum / samples.length) : 0;
}
