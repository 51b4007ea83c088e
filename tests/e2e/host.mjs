// Starting `zorhost serve` and a headless chromium for the browser tests.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
export const artifacts = path.join(here, 'artifacts');
mkdirSync(artifacts, { recursive: true });

export function hostProgram() {
  return process.env.ZORHOST_PROGRAM || path.join(repository, 'build/default/hostsim/zorhost/zorhost');
}

function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium not found: install Debian\'s chromium or set CHROMIUM_PATH');
  }
}

// Runs `zorhost serve --port 0` and resolves once it printed the address to open.
export async function startHost() {
  const child = spawn(hostProgram(), ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`zorhost serve printed no address:\n${stdout}\n${stderr}`)), 15000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /zorhost: open (\S+)/.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`zorhost serve exited (${code}):\n${stderr}`)); });
  });
  const url = new URL(address);
  return {
    address,
    origin: url.origin,
    token: url.searchParams.get('token'),
    // The host's state as the shell sees it.
    async state() {
      const response = await fetch(`${url.origin}/api/state`, { headers: { 'X-Zorhost-Token': url.searchParams.get('token') } });
      return response.json();
    },
    // Ends the host the way a user does (SIGTERM) and gives what it printed and its exit status.
    async stop() {
      child.kill('SIGTERM');
      const { code, signal } = await exited;
      return { code, signal, stdout, stderr };
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

export function screenshotPath(name) {
  return path.join(artifacts, `${name}.png`);
}

// Polls check until it gives something truthy, and returns that.
export async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
