// Command round trip while strangers hold requests open: 300 connections,
// each sending the headers of `POST /api/fs` with `Content-Length: 1000000`
// and no token, then nothing (the program answers 401 and closes them). One
// page sends movie commands over its WebSocket and waits for the state push
// each causes; every 100th command the page also makes a new HTTP request
// with its token. Prints the median, p99 and maximum round trip and the
// page's requests that failed, with their targets.
// QUILLON_BENCH_REOPEN_MS=N turns it into a sustained flood: each stranger
// connects again N ms after the program has closed it (figures for
// comparison; the target is for the held requests).
import net from 'node:net';
import { startQuillon } from '../tests/e2e/quillon_harness.js';

const kCommands = Number(process.env.QUILLON_BENCH_COMMANDS || 3000);
const kStrangers = 300;
const kReopenMs = Number(process.env.QUILLON_BENCH_REOPEN_MS ?? -1);

const app = await startQuillon({ clock: 'real', audio: 'null' });
const { port } = new URL(app.origin);

let running = true;
let strangerConnections = 0;
function stranger() {
  if (!running) return;
  strangerConnections += 1;
  const socket = net.connect({ host: '127.0.0.1', port: Number(port) }, () => {
    socket.write(`POST /api/fs HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 1000000\r\n\r\n`);
  });
  socket.on('error', () => {});
  socket.on('data', () => {});
  if (kReopenMs >= 0) socket.on('close', () => setTimeout(stranger, kReopenMs));
}

const ws = new WebSocket(`${app.origin.replace('http', 'ws')}/ws?token=${app.token}`);
let waiting = null;
ws.addEventListener('message', (e) => {
  const msg = JSON.parse(e.data);
  if (msg.t === 'state' && msg.sections.panels && waiting) {
    const w = waiting;
    waiting = null;
    w();
  }
});
await new Promise((resolve) => ws.addEventListener('open', resolve));
await new Promise((resolve) => setTimeout(resolve, 300));  // the first full push passes

for (let i = 0; i < kStrangers; ++i) stranger();
await new Promise((resolve) => setTimeout(resolve, 500));  // the flood is up

const times = [];
let failedRequests = 0;
let requests = 0;
for (let i = 0; i < kCommands; ++i) {
  const pushed = new Promise((resolve) => { waiting = resolve; });
  const t0 = process.hrtime.bigint();
  ws.send(JSON.stringify({ t: 'fs', command: i % 2 ? 'IDC_FS_OPTIONS' : 'IDC_FS_FILES', arg: '' }));
  await pushed;
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  if (i % 100 === 0) {
    requests += 1;
    const res = await fetch(`${app.origin}/api/state`, { headers: { 'X-Quillon-Token': app.token } })
      .catch(() => null);
    if (!res || res.status !== 200) failedRequests += 1;
  }
}
running = false;
ws.close();
await app.stop();

times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const p99 = at(0.99);
console.log(`command round trip over ${times.length} commands with ${kStrangers} strangers' requests held open: ` +
  `median ${at(0.5).toFixed(3)} ms, p99 ${p99.toFixed(3)} ms, max ${times[times.length - 1].toFixed(3)} ms ` +
  `(target p99 <= 5 ms) ${p99 <= 5 ? 'ok' : 'MISSED'}`);
console.log(`the page's new requests that failed meanwhile: ${failedRequests} of ${requests} (target 0) ` +
  `${failedRequests === 0 ? 'ok' : 'MISSED'}; strangers' connections made: ${strangerConnections}`);
process.exit(p99 <= 5 && failedRequests === 0 ? 0 : 1);
