// Starts the built program headless and drives its page in Chromium.
//
// The program: env QUILLON_BIN, else <repo>/build/quillon, started with a fresh
// home folder, the null audio device, the manual clock and no browser; its URL
// is read from the line it prints (http://127.0.0.1:PORT/?token=...). stop()
// asks it to shut down (POST /api/shutdown) and kills it only if it does not end.
//
// The browser: Debian's chromium (env CHROMIUM overrides) with a fresh profile.

import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { chromium } from 'playwright-core';

export const repoDir = fileURLToPath(new URL('../..', import.meta.url));
export const artifactsDir = path.join(repoDir, 'tests/e2e/artifacts');

const kStartTimeoutMs = 30000;
const kStopTimeoutMs = 15000;
const kUrlPattern = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s"']+)/;
const kChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function makeTempDir(prefix) {
  return mkdtemp(path.join(os.tmpdir(), `quillon-${prefix}-`));
}

// A port that was free a moment ago, for a program that must come back on the same URL.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Starts the program. `home` reuses a home folder (a restart); `port` and `token`
// pin its URL.
export async function startQuillon({ home, port = 0, token } = {}) {
  const bin = process.env.QUILLON_BIN || path.join(repoDir, 'build/quillon');
  const ownHome = !home;
  const homeDir = home || (await makeTempDir('home'));
  const args = ['--home', homeDir, '--audio', 'null', '--clock', 'manual', '--no-browser', '--port', String(port)];
  if (token) args.push('--token', token);
  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(`no URL within ${kStartTimeoutMs} ms`), kStartTimeoutMs);
    function fail(why) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${bin} ${args.join(' ')}: ${why}\n${output}`));
    }
    const onData = (chunk) => {
      output += chunk;
      const match = kUrlPattern.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[0]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.once('error', (error) => fail(error.message));
    exited.then(({ code, signal }) => fail(`ended before printing its URL (code ${code}, signal ${signal})`));
  });

  const parsed = new URL(url);
  const app = {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token'),
    home: homeDir,
    child,
    output: () => output,

    async api(method, route, body) {
      const res = await fetch(`${parsed.origin}${route}${route.includes('?') ? '&' : '?'}token=${encodeURIComponent(app.token)}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      let json = null;
      try { json = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
      return { status: res.status, json, text };
    },

    state() {
      return app.api('GET', '/api/state').then((res) => res.json);
    },

    // Ends the program the polite way; `keepHome` leaves the home folder for a restart.
    async stop({ keepHome = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        await app.api('POST', '/api/shutdown').catch(() => {});
        const timer = setTimeout(() => child.kill('SIGKILL'), kStopTimeoutMs);
        await exited;
        clearTimeout(timer);
      }
      if (ownHome && !keepHome) await rm(homeDir, { recursive: true, force: true });
      return exited;
    },
  };
  return app;
}

// A Chromium with a fresh profile; close() removes the profile.
export async function launchBrowser({ viewport = { width: 760, height: 450 } } = {}) {
  const profile = await makeTempDir('chromium');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: kChromiumArgs,
    headless: true,
    viewport,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page (in `page`, or the context's first tab) and waits until the
// first state has been drawn.
export async function openPage(context, app, page = undefined) {
  page = page || context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(app.url);
  await page.waitForFunction(() => window.quillon && window.quillon.state.panels !== undefined);
  page.pageErrors = errors;
  return page;
}

export async function saveScreenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  await page.screenshot({ path: file });
  return file;
}

// Records every message the page sends on its WebSocket, passing them on to the program.
// Must be called before the page loads.
export async function recordSent(page) {
  const sent = [];
  await page.routeWebSocket(/\/ws/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      sent.push(JSON.parse(message));
      server.send(message);
    });
  });
  return sent;
}

// Waits until check() gives a truthy value and returns it. The wait is bounded only
// so that a broken page fails instead of hanging; nothing here measures speed.
export async function until(check, what) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`never happened: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const kTooltips = ['Add File', 'Add Folder', 'Load Play List', 'Save Play List', 'Repeat : True', 'Random : False', 'Clear List'];

// The state tree of a program that has just started, in the shape the page reads.
export function freshState() {
  const playlist = () => ({ current: -1, selected: [], played: [], repeat: true, random: false, count: 0, rev: 0 });
  return {
    surface: { vars: {}, frames: {} },
    panels: {
      front: 5, lblPL: 'PLAY LIST A', lblRes: 'The results will be stored in play list A',
      tooltips: { barraboton: [...kTooltips, ...kTooltips], cmdSwapList: 'Swap List' }, progress: null,
    },
    options: { PitchRange: 100, AutoResetPitch: false, captions: ['Medium', 'No', 'No'], device: 0, devices: ['System default', 'pulse', 'default'] },
    messages: [],
    dialog: null,
    app: { version: '0.1.0' },
    decks: [{ pitch: 50, volume: 100 }, { pitch: 50, volume: 100 }],
    mixer: { crossfader: 50 },
    playlists: [playlist(), playlist()],
    playlistA: { labels: [], paths: [] },
    playlistB: { labels: [], paths: [] },
  };
}

// Stands in for the program on the page's WebSocket (the page itself still comes
// from the real program over HTTP), so that a test sees exactly what the page
// sends and decides exactly what it receives. Must be called before the page loads.
// onMessage(message, fake) may answer.
export async function fakeProgram(page, state = freshState(), { onMessage } = {}) {
  const fake = {
    state,
    sent: [],
    sockets: new Set(),
    connects: 0,
    push(message) {
      for (const ws of fake.sockets) ws.send(JSON.stringify(message));
    },
    pushState(sections) {
      Object.assign(fake.state, sections);
      fake.push({ t: 'state', sections, versions: {} });
    },
    async dropConnections() {
      const sockets = [...fake.sockets];
      fake.sockets.clear();
      await Promise.all(sockets.map((ws) => ws.close({ code: 1001, reason: 'restart' })));
    },
    // The messages of one type sent since `from` (an index into sent).
    sentOf(type, from = 0) {
      return fake.sent.slice(from).filter((message) => message.t === type);
    },
  };
  await page.routeWebSocket(/\/ws/, (ws) => {
    fake.connects += 1;
    fake.sockets.add(ws);
    ws.onMessage((text) => {
      const message = JSON.parse(text);
      fake.sent.push(message);
      onMessage?.(message, fake);
    });
    ws.onClose(() => fake.sockets.delete(ws));
    ws.send(JSON.stringify({ t: 'state', sections: fake.state, versions: {} }));
  });
  return fake;
}

// One program and one browser for a test file, ended after its tests (call at the
// top level of the file). pageWithFake opens the page with a stand-in on its WebSocket.
export async function programAndBrowser({ viewport } = {}) {
  const app = await startQuillon();
  const browser = await launchBrowser({ viewport });
  after(async () => {
    await browser.close();
    await app.stop();
  });
  return {
    app,
    browser,
    async pageWithFake(state = freshState(), options = {}) {
      const page = await browser.context.newPage();
      const fake = await fakeProgram(page, state, options);
      await openPage(browser.context, app, page);
      return { page, fake };
    },
  };
}
