// The program driven from outside, as the page and the tests drive it: HTTP
// requests, the WebSocket, restarts on the same home folder, signals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { startQuillon, makeTempDir, until } from '../e2e/quillon_harness.js';

function wsUrl(app) {
  return `${app.origin.replace('http', 'ws')}/ws?token=${app.token}`;
}

// A page-like client: collects every message, resolves waiters on a match.
function connect(app) {
  const ws = new WebSocket(wsUrl(app));
  const messages = [];
  const waiters = [];
  ws.addEventListener('message', (e) => {
    const msg = JSON.parse(e.data);
    messages.push(msg);
    for (const w of [...waiters]) {
      if (w.match(msg)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(msg);
      }
    }
  });
  const closed = new Promise((resolve) => ws.addEventListener('close', resolve));
  const opened = new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', reject);
  });
  return {
    ws, messages, closed, opened,
    send: (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)),
    next(match, timeoutMs = 5000) {
      const found = messages.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no such message')), timeoutMs);
        waiters.push({ match, resolve: (m) => { clearTimeout(timer); resolve(m); } });
      });
    },
  };
}

// A raw request with headers fetch() will not let us set (Host, Origin, upgrade).
function rawRequest(app, { path: p, method = 'GET', headers = {} }) {
  const { port } = new URL(app.origin);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: p, method, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(101); });
    req.on('error', reject);
    req.end();
  });
}

// The exit code (null when a signal ended it); rejects when the program has not
// ended within `timeoutMs`.
function waitExit(child, timeoutMs = 15000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the program did not end')), timeoutMs);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

test('start-up, options stored at once and restored after a restart', async () => {
  const home = await makeTempDir('spine');
  let app = await startQuillon({ home });
  try {
    let state = await app.state();
    assert.equal(state.app.startupEndedAt, 24);
    assert.equal(state.panels.front, 5);
    assert.deepEqual(state.options.captions, ['Medium', 'No', 'No']);
    assert.equal(state.clock.mode, 'manual');

    for (const caption of ['Large', 'Small', 'Medium', 'Large']) {
      const res = await app.api('POST', '/api/ui', { control: 'SelOption', index: 0, event: 'click' });
      assert.equal(res.status, 200);
      const ini = await readFile(path.join(home, 'Quillon.ini'), 'latin1');
      assert.match(ini, new RegExp(`Pitch_Range=${caption}\\r\\n`));
    }
    await app.api('POST', '/api/ui', { control: 'SelOption', index: 1, event: 'click' });
    state = await app.state();
    assert.equal(state.options.PitchRange, 50);
    assert.equal(state.options.AutoResetPitch, true);
  } finally {
    await app.stop({ keepHome: true });
  }
  app = await startQuillon({ home });
  try {
    const state = await app.state();
    assert.deepEqual(state.options.captions, ['Large', 'Yes', 'No']);
    assert.equal(state.options.PitchRange, 50);
    const ini = await readFile(path.join(home, 'Quillon.ini'), 'latin1');
    assert.match(ini, /FileName=1\r\n/, 'shutdown advanced the recording counter');
  } finally {
    await app.stop();
  }
});

test('a second launch under Multi_Instance = No is refused while the first runs on', async () => {
  const home = await makeTempDir('single');
  const first = await startQuillon({ home });
  try {
    await first.api('POST', '/api/ui', { control: 'SelOption', index: 2, event: 'click' });
    await first.api('POST', '/api/ui', { control: 'SelOption', index: 2, event: 'click' });
    assert.equal((await first.state()).options.captions[2], 'No');
    const second = spawn(process.env.QUILLON_BIN, ['--home', home, '--audio', 'null', '--clock', 'manual',
      '--no-browser', '--port', '0']);
    let err = '';
    second.stderr.on('data', (d) => { err += d; });
    const code = await waitExit(second);
    assert.notEqual(code, 0);
    assert.match(err, /Multi Instance Is Not Enabled !!!/);
    assert.ok(err.includes(first.url), 'points to the running instance');
    assert.equal((await first.state()).app.startupEndedAt, 24, 'the first keeps running');
  } finally {
    await first.stop();
  }
});

test('the WebSocket gets the whole tree, then the sections a command changes', async () => {
  const app = await startQuillon();
  try {
    const page = connect(app);
    await page.opened;
    const full = await page.next((m) => m.t === 'state');
    assert.ok(full.sections.surface && full.sections.options && full.sections.clock);
    page.send({ t: 'fs', command: 'IDC_FS_OPTIONS', arg: '' });
    const push = await page.next((m) => m.t === 'state' && m.sections.panels?.front === 3);
    assert.ok(!('options' in push.sections), 'only changed sections are pushed');

    // The shared Help/About guard: "0" arms, "1" acts once.
    page.send({ t: 'fs', command: 'IDC_FS_HELP', arg: '1' });
    page.send({ t: 'fs', command: 'IDC_FS_HELP', arg: '1' });
    assert.deepEqual(await page.next((m) => m.t === 'open'), { t: 'open', url: '/help.html' });
    assert.equal((await app.state()).app.HelpAboutGuard, 0);

    const clock = await app.api('POST', '/api/clock', { advance_ms: 1500 });
    assert.equal(clock.json.now_ms, 1500);
    assert.equal((await app.state()).clock.now_ms, 1500);
  } finally {
    await app.stop();
  }
});

test('bad input is refused clearly and changes nothing', async () => {
  const app = await startQuillon();
  try {
    const before = await app.state();
    const bad = [
      ['POST', '/api/fs', '{not json'],
      ['POST', '/api/fs', '[1,2]'],
      ['POST', '/api/fs', { arg: '1' }],
      ['POST', '/api/key', { code: 'x' }],
      ['POST', '/api/key', { code: 88, shift: 2, source: 'mouse' }],
      ['POST', '/api/ui', { control: 'SelOption', index: 9, event: 'click' }],
      ['POST', '/api/ui', { control: 'NoSuchControl', event: 'click' }],
      ['POST', '/api/ui', { control: 'cmbDevice', event: 'change', value: 'x' }],
      ['POST', '/api/clock', { advance_ms: -5 }],
      ['POST', '/api/nope', {}],
    ];
    for (const [method, route, body] of bad) {
      const res = typeof body === 'string'
        ? await fetch(`${app.origin}${route}?token=${app.token}`, { method, body })
        : await app.api(method, route, body);
      assert.ok(res.status >= 400 && res.status < 500, `${route} ${JSON.stringify(body)} gave ${res.status}`);
    }
    assert.equal((await app.api('POST', '/api/dialog', { path: '' })).status, 409);

    const big = await fetch(`${app.origin}/api/fs?token=${app.token}`, {
      method: 'POST', body: JSON.stringify({ command: 'IDC_FS_PLAY', arg: 'x'.repeat(1100000) }) });
    assert.equal(big.status, 413);

    assert.equal((await fetch(`${app.origin}/api/state`)).status, 401);
    assert.equal((await fetch(`${app.origin}/api/state?token=wrong${app.token}`)).status, 401);
    assert.equal((await fetch(`${app.origin}/../../etc/passwd?token=${app.token}`)).status, 404);
    assert.equal(await rawRequest(app, { path: `/api/state?token=${app.token}`, headers: { Host: 'evil.example:80' } }), 403);
    assert.equal(await rawRequest(app, { path: `/api/state?token=${app.token}`, method: 'POST',
      headers: { Origin: 'http://evil.example' } }), 403);
    const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
    assert.equal(await rawRequest(app, { path: `/ws?token=${app.token}`, headers: upgrade }), 101);
    assert.equal(await rawRequest(app, { path: `/ws?token=${app.token}`,
      headers: { ...upgrade, Origin: 'http://evil.example' } }), 403);
    assert.equal(await rawRequest(app, { path: '/ws', headers: upgrade }), 401);

    // On the socket: malformed JSON, an unknown type, a message over 1 MiB: each closes it.
    for (const message of ['{oops', JSON.stringify({ t: 'nope' }), 'x'.repeat((1 << 20) + 10)]) {
      const page = connect(app);
      await page.opened;
      page.send(message);
      await page.closed;
    }
    const after = await app.state();
    assert.deepEqual(after.options, before.options);
    assert.deepEqual(after.panels, before.panels);
  } finally {
    await app.stop();
  }
});

test('exit from the movie and SIGTERM both run shutdown and end with code 0', async () => {
  const viaExit = await startQuillon();
  const page = connect(viaExit);
  await page.opened;
  page.send({ t: 'fs', command: 'IDC_FS_EXIT', arg: '' });
  assert.equal(await waitExit(viaExit.child), 0);
  assert.match(await readFile(path.join(viaExit.home, 'Quillon.ini'), 'latin1'), /FileName=1/);
  await viaExit.stop();

  // SIGHUP: the terminal the program was started from was closed.
  for (const signal of ['SIGTERM', 'SIGHUP']) {
    const viaSignal = await startQuillon();
    viaSignal.child.kill(signal);
    assert.equal(await waitExit(viaSignal.child), 0, signal);
    assert.match(await readFile(path.join(viaSignal.home, 'Quillon.ini'), 'latin1'), /FileName=1/, signal);
    await viaSignal.stop();
  }
});

test('closing the app window runs shutdown and ends with code 0', async () => {
  // A stand-in for the browser: it notes its arguments and its pid, and lives
  // until it is ended, as a window lives until it is closed.
  const dir = await makeTempDir('browser');
  const browser = path.join(dir, 'browser');
  await writeFile(browser, '#!/bin/sh\nprintf "%s\\n" "$@" > "$0.args"\necho $$ > "$0.pid"\nexec sleep 600\n',
    { mode: 0o755 });
  const app = await startQuillon({ browser });
  try {
    const pid = await until(async () => {
      const text = await readFile(`${browser}.pid`, 'utf8').catch(() => '');
      return /^\d+\n$/.test(text) && Number(text);
    }, 'the window opened');
    const args = (await readFile(`${browser}.args`, 'utf8')).split('\n');
    assert.ok(args.includes(`--app=${app.url}`), args.join(' '));
    process.kill(pid, 'SIGTERM');
    assert.equal(await waitExit(app.child), 0);
    assert.match(await readFile(path.join(app.home, 'Quillon.ini'), 'latin1'), /FileName=1/);
  } finally {
    await app.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

// A connected page, after the program has answered a command of its own: any
// message box it is sent on connecting has arrived by then.
async function settledPage(app) {
  const page = connect(app);
  await page.opened;
  await page.next((m) => m.t === 'state');
  await app.api('POST', '/api/fs', { command: 'IDC_FS_OPTIONS', arg: '' });
  await page.next((m) => m.t === 'state' && m.sections.panels?.front === 3);
  return page;
}
const boxes = (page) => page.messages.filter((m) => m.t === 'msgbox');

test('message boxes raised before any page connects wait, in order, until a page acknowledges them', async () => {
  // Both play list files unreadable: start-up says so twice, before any page is there.
  const home = await makeTempDir('unread');
  await mkdir(path.join(home, 'PL1.dat'));
  await mkdir(path.join(home, 'PL2.dat'));
  const app = await startQuillon({ home });
  try {
    const first = await settledPage(app);
    const shown = boxes(first);
    assert.equal(shown.length, 2, JSON.stringify(shown));
    assert.match(shown[0].text, /PL1\.dat/);
    assert.match(shown[1].text, /PL2\.dat/);
    assert.equal(shown[0].title, 'Quillon');

    // OK on the first: a page that connects next shows only the second.
    first.send({ t: 'msgbox', id: shown[0].id });
    const second = await settledPage(app);
    assert.deepEqual(boxes(second).map((m) => m.id), [shown[1].id]);
    second.send({ t: 'msgbox', id: shown[1].id });
    const third = await settledPage(app);
    assert.deepEqual(boxes(third), []);
    for (const page of [first, second, third]) page.ws.close();
  } finally {
    await app.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('shutdown failures reach the connected page before the program ends', async () => {
  const app = await startQuillon();
  const page = await settledPage(app);
  // Play list files that can no longer be written: a folder stands in each one's way.
  await mkdir(path.join(app.home, 'PL1.dat'));
  await mkdir(path.join(app.home, 'PL2.dat'));
  page.send({ t: 'fs', command: 'IDC_FS_EXIT', arg: '' });
  assert.equal(await waitExit(app.child), 0);
  await page.closed;
  const shown = boxes(page).map((m) => m.text);
  assert.equal(shown.length, 2, JSON.stringify(shown));
  assert.match(shown[0], /PL1\.dat/);
  assert.match(shown[1], /PL2\.dat/);
  assert.match(app.output(), /PL2\.dat/, 'and logged');
  await app.stop();
});
