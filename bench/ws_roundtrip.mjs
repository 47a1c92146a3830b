// Command round trip with four pages connected and both decks playing (real
// clock, null device): one page sends movie commands over the WebSocket and
// waits for the state push each causes; three passive pages only listen.
// 10,000 commands; prints the median, p99 and maximum in milliseconds, and
// the state pushes a second each passive page received meanwhile.
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { homeWithPlaylists, makeTempDir, startQuillon, wavBytes, writeTree } from '../tests/e2e/quillon_harness.js';

const kCommands = Number(process.env.QUILLON_BENCH_COMMANDS || 10000);
const kPassivePages = 3;

const tracks = await makeTempDir('bench-tracks');
await writeTree(tracks, { 'a.wav': wavBytes({ seconds: 120, rate: 22050, channels: 1 }) });
const track = path.join(tracks, 'a.wav');
const home = await homeWithPlaylists([track], [track]);
const app = await startQuillon({ home, clock: 'real', audio: 'null' });

function openPage() {
  const ws = new WebSocket(`${app.origin.replace('http', 'ws')}/ws?token=${app.token}`);
  const page = { ws, pushes: 0, waiting: null };
  ws.addEventListener('message', (e) => {
    const msg = JSON.parse(e.data);
    if (msg.t !== 'state') return;
    page.pushes += 1;
    if (page.waiting && msg.sections.panels) {
      const w = page.waiting;
      page.waiting = null;
      w(msg);
    }
  });
  page.opened = new Promise((resolve) => ws.addEventListener('open', resolve));
  return page;
}

for (const deck of ['1', '2']) {
  const res = await app.api('POST', '/api/fs', { command: 'IDC_FS_PLAY', arg: deck });
  if (res.status !== 200) throw new Error(`IDC_FS_PLAY ${deck}: ${res.status} ${res.text}`);
}
const playing = (await app.state()).decks.map((d) => d.IsPlaying);
if (!playing.every(Boolean)) throw new Error(`the decks do not play: ${playing}`);

const sender = openPage();
const passive = Array.from({ length: kPassivePages }, openPage);
await Promise.all([sender, ...passive].map((p) => p.opened));
await new Promise((resolve) => setTimeout(resolve, 300));  // let the first full pushes pass

// Alternating panels: every command changes the `panels` section.
const times = [];
const pushesBefore = passive.map((p) => p.pushes);
const started = process.hrtime.bigint();
for (let i = 0; i < kCommands; ++i) {
  const command = i % 2 ? 'IDC_FS_OPTIONS' : 'IDC_FS_FILES';
  const pushed = new Promise((resolve) => { sender.waiting = resolve; });
  const t0 = process.hrtime.bigint();
  sender.ws.send(JSON.stringify({ t: 'fs', command, arg: '' }));
  await pushed;
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
const passiveRates = passive.map((p, i) => (p.pushes - pushesBefore[i]) / seconds);
for (const p of [sender, ...passive]) p.ws.close();
await app.stop();
await rm(home, { recursive: true, force: true });
await rm(tracks, { recursive: true, force: true });

times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(`command round trip over ${times.length} commands, ${1 + kPassivePages} pages, both decks playing: ` +
  `median ${at(0.5).toFixed(3)} ms, p99 ${at(0.99).toFixed(3)} ms, max ${times[times.length - 1].toFixed(3)} ms ` +
  '(target p99 <= 1 ms)');
console.log(`pushes a passive page received: ${passiveRates.map((r) => r.toFixed(1)).join(', ')} per second ` +
  `over ${seconds.toFixed(1)} s (coalesced to about 30)`);
