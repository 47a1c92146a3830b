// What the program refuses or merges at its edges, driven from outside: page
// values that do not fit their control, settings files edited by hand, a second
// launch on a fresh home, and floods of messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startQuillon, makeTempDir, until } from '../e2e/quillon_harness.js';

// A page-like client that keeps every message it is sent.
async function connectPage(app) {
  const ws = new WebSocket(`${app.origin.replace('http', 'ws')}/ws?token=${app.token}`);
  const messages = [];
  let closed = false;
  ws.addEventListener('message', (e) => messages.push(JSON.parse(e.data)));
  ws.addEventListener('close', () => { closed = true; });
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', reject);
  });
  return { ws, messages, closed: () => closed, send: (m) => ws.send(JSON.stringify(m)) };
}

test('a ui value that does not fit its control is refused with its reason and changes nothing', async () => {
  const app = await startQuillon();
  try {
    const before = (await app.state()).tooltip;
    const refused = [
      [{ control: 'barraboton', index: 0, event: 'mousemove', value: { x: 1e30, y: 1 } }, /value\.x must be/],
      [{ control: 'barraboton', index: 0, event: 'mousemove', value: { x: 2147483647, y: 1 } }, /value\.x must be/],
      [{ control: 'cmbLatency', event: 'change', value: 4294967808 }, /cmbLatency change: value must be/],
      [{ control: 'sldSV', index: 1, event: 'change', value: '50' }, /value must be a number/],
      [{ control: 'obj1', event: 'select', value: { selected: [0], current: 0, extra: 1 } }, /no member "extra"/],
      [{ control: 'SelOption', index: 0, event: 'click', value: { x: 1 } }, /value must be no value/],
    ];
    for (const [body, reason] of refused) {
      const res = await app.api('POST', '/api/ui', body);
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.match(res.json.error, reason, JSON.stringify(body));
    }
    const state = await app.state();
    assert.deepEqual(state.tooltip, before);
    assert.deepEqual(state.options.captions, ['Medium', 'No', 'No']);

    // From the page: refused the same way, logged, and the page stays.
    const page = await connectPage(app);
    page.send({ t: 'ui', control: 'barraboton', index: 0, event: 'mousemove', value: { x: 1e30 } });
    page.send({ t: 'ui', control: 'barraboton', index: 0, event: 'mousemove', value: { x: 10, y: 20 } });
    await until(async () => (await app.state()).tooltip.visible, 'the fitting move shows the tooltip');
    assert.deepEqual([(await app.state()).tooltip.left, (await app.state()).tooltip.top], [13, 28]);
    assert.match(app.output(), /ignored page event: barraboton mousemove: value\.x must be/);
    assert.equal(page.closed(), false);
    page.ws.close();
  } finally {
    await app.stop();
  }
});

test('stored values outside what their keys may hold fall back to the defaults, with a log line', async () => {
  const home = await makeTempDir('settings');
  await writeFile(path.join(home, 'Quillon.ini'),
    `[Option]\r\nPitch_Range=${'L'.repeat(1 << 20)}\r\nAutoReset_Pitch=Yes\r\n` +
    '[Record]\r\nFileName=9223372036854775807\r\n', 'latin1');
  const app = await startQuillon({ home });
  try {
    const state = await app.state();
    assert.deepEqual(state.options.captions, ['Medium', 'Yes', 'No']);
    assert.ok(JSON.stringify(state).length < 200000, 'the megabyte stays out of the state');
    assert.match(app.output(), /setting \[Option\] Pitch_Range in Quillon\.ini is "L+\.\.\." \(1048576 bytes\)/);
  } finally {
    await app.stop({ keepHome: true });
  }
  const ini = await readFile(path.join(home, 'Quillon.ini'), 'latin1');
  const counter = /FileName=(-?\d+)\r\n/.exec(ini);
  assert.ok(counter && Number(counter[1]) >= 0 && Number(counter[1]) < 2 ** 31, `counter ${counter?.[1]}`);
});

test('on a fresh home the options show No and a second launch is refused', async () => {
  const first = await startQuillon();
  try {
    assert.equal((await first.state()).options.captions[2], 'No');
    const second = spawn(process.env.QUILLON_BIN || path.join(process.cwd(), 'build/quillon'),
      ['--home', first.home, '--audio', 'manual', '--clock', 'manual', '--no-browser', '--port', '0']);
    let err = '';
    second.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => second.once('exit', resolve));
    assert.notEqual(code, 0);
    assert.match(err, /Multi Instance Is Not Enabled !!!/);
    assert.equal((await first.state()).app.startupEndedAt, 24, 'the first runs on');
  } finally {
    await first.stop();
  }
});

test('one dialog answer naming many missing files sends one message to the pages', async () => {
  const app = await startQuillon();
  try {
    const page = await connectPage(app);
    await until(() => page.messages.some((m) => m.t === 'state'), 'the whole state');
    assert.equal((await app.api('POST', '/api/ui', { control: 'barraboton', index: 0, event: 'click' })).status, 200);
    const paths = Array.from({ length: 5000 }, (_, i) => `/nowhere/missing-${i}.mp3`);
    assert.equal((await app.api('POST', '/api/dialog', { paths })).status, 200);
    await until(() => page.messages.some((m) => m.t === 'msgbox'), 'the message');
    // A second answer with the same files: the box that waits counts it.
    await app.api('POST', '/api/ui', { control: 'barraboton', index: 0, event: 'click' });
    await app.api('POST', '/api/dialog', { paths });
    await until(() => page.messages.some((m) => m.t === 'msgbox' && m.count === 2), 'the count');
    const boxes = page.messages.filter((m) => m.t === 'msgbox');
    assert.deepEqual(boxes.map((m) => m.id), [boxes[0].id, boxes[0].id]);
    assert.match(boxes[0].text, /^5000 files not found:\n\/nowhere\/missing-0\.mp3\n/);
    assert.match(boxes[0].text, /\nand 4995 more$/);
    assert.deepEqual((await app.state()).messages, [boxes[0].text]);
    page.ws.close();
  } finally {
    await app.stop();
  }
});
