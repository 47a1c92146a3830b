// Command round trip: a page-like client sends a movie command over the
// WebSocket and waits for the state push it causes. 10,000 commands; prints
// the median, p99 and maximum in milliseconds.
import { startQuillon } from '../tests/e2e/quillon_harness.js';

const kCommands = Number(process.env.QUILLON_BENCH_COMMANDS || 10000);
const app = await startQuillon();
const ws = new WebSocket(`${app.origin.replace('http', 'ws')}/ws?token=${app.token}`);
let waiting = null;
ws.addEventListener('message', (e) => {
  const msg = JSON.parse(e.data);
  if (waiting && msg.t === 'state' && msg.sections.panels) {
    const w = waiting;
    waiting = null;
    w(msg);
  }
});
await new Promise((resolve) => ws.addEventListener('open', resolve));
await new Promise((resolve) => setTimeout(resolve, 200));  // let the first full push pass

// Alternating panels: every command changes the `panels` section.
const times = [];
for (let i = 0; i < kCommands; ++i) {
  const command = i % 2 ? 'IDC_FS_OPTIONS' : 'IDC_FS_FILES';
  const pushed = new Promise((resolve) => { waiting = resolve; });
  const t0 = process.hrtime.bigint();
  ws.send(JSON.stringify({ t: 'fs', command, arg: '' }));
  await pushed;
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
ws.close();
await app.stop();

times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(`command round trip over ${times.length} commands: median ${at(0.5).toFixed(3)} ms, ` +
  `p99 ${at(0.99).toFixed(3)} ms, max ${times[times.length - 1].toFixed(3)} ms (target p99 <= 2 ms)`);
