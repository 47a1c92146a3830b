// The server under input nobody should send and load nobody should make:
// ill-typed fields, refused requests with bodies, idle and surplus connections,
// descriptors running out, a taken port, other pages' commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import { makeTempDir, startQuillon } from '../e2e/quillon_harness.js';

const kWait = { timeout: 90000 };

function wsUrl(app) {
  return `${app.origin.replace('http', 'ws')}/ws?token=${app.token}`;
}

// A page-like client that counts the state pushes it receives.
function page(app) {
  const ws = new WebSocket(wsUrl(app));
  const client = { ws, states: [], waiters: [] };
  ws.addEventListener('message', (e) => {
    const msg = JSON.parse(e.data);
    if (msg.t !== 'state') return;
    client.states.push(msg);
    for (const w of [...client.waiters]) {
      if (w.match(msg)) {
        client.waiters.splice(client.waiters.indexOf(w), 1);
        w.resolve(msg);
      }
    }
  });
  client.closed = new Promise((resolve) => ws.addEventListener('close', resolve));
  client.opened = new Promise((resolve, reject) => {
    ws.addEventListener('open', () => resolve(true));
    ws.addEventListener('close', () => resolve(false));
    ws.addEventListener('error', () => resolve(false));
  });
  // The first push from states[since] on that matches.
  client.next = (match, since = 0) => {
    const found = client.states.slice(since).find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => client.waiters.push({ match, resolve }));
  };
  client.send = (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
  return client;
}

// A raw TCP connection: what it receives, and when it ends. `localAddress`
// (another loopback address) makes it come from another peer.
function rawSocket(app, host = '127.0.0.1', localAddress = undefined) {
  const { port } = new URL(app.origin);
  const socket = net.connect({ host, port: Number(port), localAddress });
  const conn = { socket, data: '' };
  socket.on('data', (d) => { conn.data += d.toString('latin1'); });
  socket.on('error', () => {});
  conn.connected = new Promise((resolve) => socket.once('connect', resolve));
  conn.ended = new Promise((resolve) => socket.once('close', resolve));
  return conn;
}

function waitExit(child) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

// CPU seconds the process has used (user + system).
async function cpuSeconds(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'latin1');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

test('every field of every request and message, with a value of every JSON type', kWait, async () => {
  const app = await startQuillon();
  try {
    const bases = {
      fs: { command: 'IDC_FS_NOPE', arg: '1' },
      key: { code: 88, shift: 2, source: 'movie' },
      ui: { control: 'SelOption', index: 9, event: 'click', value: 0 },
      dialog: { id: 1, path: '' },
      clock: { advance_ms: 1 },
    };
    const values = [null, true, 0, -1, 1.5, 2 ** 53, 'x', [], [1, 'a'], {}, { a: 1 }];
    for (const [type, base] of Object.entries(bases)) {
      for (const field of Object.keys(base)) {
        for (const value of values) {
          const body = { ...base, [field]: value };
          const res = await app.api('POST', `/api/${type}`, body);
          assert.ok([200, 400, 409].includes(res.status), `${type} ${JSON.stringify(body)}: ${res.status}`);
          if (res.status === 400) assert.ok(res.json.error, 'a refusal says why');
          if (type === 'clock') continue;
          // Over the socket: taken, or refused by closing it; the program lives on.
          const p = page(app);
          assert.ok(await p.opened);
          p.send({ t: type, ...body });
          p.send({ t: 'fs', command: 'IDC_FS_NOPE', arg: '' });
          p.ws.close();
          await p.closed;
        }
      }
    }
    // The report's own example, and absurd clock advances.
    assert.equal((await app.api('POST', '/api/key', { code: 88, shift: 2, source: 1 })).status, 400);
    for (const advance_ms of [3600001, 1e12]) {
      const res = await app.api('POST', '/api/clock', { advance_ms });
      assert.equal(res.status, 400);
      assert.match(res.json.error, /advance_ms/);
    }
    assert.equal((await app.state()).clock.now_ms, 0, 'only an advance of 0 was taken');
  } finally {
    await app.stop();
  }
});

test('a taken port or an address that is not ours ends the program with the reason', kWait, async () => {
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  const { port } = holder.address();
  const home = await makeTempDir('port');
  try {
    for (const args of [['--port', String(port)], ['--listen', 'not-an-address'], ['--listen', '192.0.2.123']]) {
      const child = spawn(process.env.QUILLON_BIN, ['--home', home, '--audio', 'null', '--clock', 'manual',
        '--no-browser', ...args]);
      let err = '';
      child.stderr.on('data', (d) => { err += d; });
      assert.notEqual(await waitExit(child), 0, args.join(' '));
      assert.match(err, /Cannot listen on/, args.join(' '));
    }
    // The instance lock went with it.
    const app = await startQuillon({ home });
    await app.stop();
  } finally {
    holder.close();
  }
});

test('a refused request is answered on its headers, before its body', kWait, async () => {
  const app = await startQuillon();
  try {
    const { port } = new URL(app.origin);
    for (const [headers, status] of [
      [`Host: 127.0.0.1:${port}`, 401],                            // no token
      [`Host: evil.example\r\nX-Quillon-Token: ${app.token}`, 403],  // foreign host
    ]) {
      const conn = rawSocket(app);
      await conn.connected;
      // The body is announced and never sent.
      conn.socket.write(`POST /api/fs HTTP/1.1\r\n${headers}\r\nContent-Length: 1000000\r\n\r\n`);
      await conn.ended;
      assert.match(conn.data, new RegExp(`^HTTP/1.1 ${status} `));
    }
  } finally {
    await app.stop();
  }
});

test('idle connections close soon and make room; pages have a cap of their own', kWait, async () => {
  const app = await startQuillon();
  try {
    // 300 idle sockets, some with half a request: the page is still served.
    const idle = [];
    for (let i = 0; i < 300; i++) {
      const conn = rawSocket(app);
      await conn.connected;
      if (i % 3 === 0) conn.socket.write('GET / HTTP/1.1\r\n');
      idle.push(conn);
    }
    assert.equal((await fetch(app.url)).status, 200);
    assert.equal((await app.api('GET', '/api/state')).status, 200);
    // Every one of them is closed by the program, the last ones for idling.
    await Promise.all(idle.map((c) => c.ended));

    // 32 pages are the most; the next is refused while requests are still
    // served, and one more page fits once a page has gone.
    const kMaxPages = 32;
    const pages = [];
    for (let i = 0; i < kMaxPages; i++) {
      const p = page(app);
      assert.ok(await p.opened, `page ${i}`);
      pages.push(p);
    }
    const surplus = page(app);
    assert.equal(await surplus.opened, false);
    assert.equal((await app.api('GET', '/api/state')).status, 200);
    const gone = pages.pop();
    gone.ws.close();
    await gone.closed;
    const again = page(app);
    assert.ok(await again.opened);
    for (const p of [...pages, again]) p.ws.close();
  } finally {
    await app.stop();
  }
});

test('out of descriptors, the program waits before accepting again instead of spinning', kWait, async () => {
  const app = await startQuillon({ audio: 'manual', maxOpenFiles: 48 });
  const conns = [];
  try {
    // From several addresses, so that no cap per address closes them first.
    for (let i = 0; i < 60; i++) {
      const conn = rawSocket(app, '127.0.0.1', `127.0.0.${2 + (i % 6)}`);
      await conn.connected;  // the kernel accepts what the program cannot take yet
      conns.push(conn);
    }
    const before = await cpuSeconds(app.child.pid);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const used = (await cpuSeconds(app.child.pid)) - before;
    assert.match(app.output(), /cannot accept connections/, 'descriptors did run out');
    assert.ok(used < 0.5, `${used} CPU seconds in 2 s while descriptors ran out`);
    for (const c of conns) c.socket.destroy();
    assert.equal((await app.api('GET', '/api/state')).status, 200);
  } finally {
    for (const c of conns) c.socket.destroy();
    await app.stop();
  }
});

test('listening on every interface takes this machine\'s addresses as hosts', kWait, async () => {
  const app = await startQuillon({ listen: '0.0.0.0' });
  try {
    const { port } = new URL(app.origin);
    const addresses = Object.values(os.networkInterfaces()).flat()
      .filter((a) => a.family === 'IPv4').map((a) => a.address);
    assert.ok(addresses.includes('127.0.0.1'));
    for (const address of addresses) {
      const res = await fetch(`http://${address}:${port}/api/state?token=${app.token}`);
      assert.equal(res.status, 200, address);
    }
    const conn = rawSocket(app);
    await conn.connected;
    conn.socket.write(`GET /api/state?token=${app.token} HTTP/1.1\r\nHost: evil.example:${port}\r\n\r\n`);
    await conn.ended;
    assert.match(conn.data, /^HTTP\/1.1 403 /);
  } finally {
    await app.stop();
  }
});

test('refused paths are logged with their control characters escaped', kWait, async () => {
  const app = await startQuillon();
  try {
    const res = await fetch(`${app.origin}/api/%1b%5d0%3bowned%07%1b%5b2J%c2%9b31m`);
    assert.equal(res.status, 401);
    while (!app.output().includes('owned')) await new Promise((resolve) => setTimeout(resolve, 20));
    const log = app.output();
    assert.match(log, /refused \/api\/\\x1b\]0;owned\\x07\\x1b\[2J\\xc2\\x9b31m: token/);
    assert.doesNotMatch(log, /[\x00-\x08\x0b-\x1f\x7f]/);
  } finally {
    await app.stop();
  }
});

test('a page\'s commands answer it at once; other pages get coalesced pushes', kWait, async () => {
  const app = await startQuillon();
  try {
    const sender = page(app);
    const watcher = page(app);
    assert.ok(await sender.opened);
    assert.ok(await watcher.opened);
    await sender.next((m) => m.full);
    await watcher.next((m) => m.full);
    const before = watcher.states.length;
    const started = Date.now();
    const kCommands = 60;
    for (let i = 0; i < kCommands; i++) {
      const since = sender.states.length;
      sender.send({ t: 'fs', command: i % 2 ? 'IDC_FS_OPTIONS' : 'IDC_FS_FILES', arg: '' });
      await sender.next((m) => m.sections.panels !== undefined, since);
    }
    const elapsed = Date.now() - started;
    // The watcher still gets the final state, in pushes at most ~30 a second.
    const { front } = (await app.state()).panels;
    const lastFront = () => watcher.states.findLast((m) => m.sections.panels)?.sections.panels.front;
    if (lastFront() !== front) await watcher.next((m) => m.sections.panels?.front === front, watcher.states.length);
    const pushes = watcher.states.length - before;
    assert.ok(pushes <= 2 + elapsed / 30, `${pushes} pushes for ${kCommands} commands in ${elapsed} ms`);
    sender.ws.close();
    watcher.ws.close();
  } finally {
    await app.stop();
  }
});
