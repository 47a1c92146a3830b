// The library as the user meets it, on the generated collection of the
// library benchmark (QUILLON_BENCH_LIBRARY_FILES files, 100,000 by default):
//  - the program's memory with that library open (after its start-up scan
//    and a few searches) against the program with no library;
//  - in headless Chromium, the time from each keystroke in the search box to
//    the first page of results drawn for the text typed so far.
// Prints medians, p99s and whether the targets were met.
import { spawnSync } from 'node:child_process';
import { readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, makeTempDir, openPage, repoDir, startQuillon } from '../tests/e2e/quillon_harness.js';

const kFiles = Number(process.env.QUILLON_BENCH_LIBRARY_FILES || 100000);
const kMemoryTargetMb = 150;
const kFirstPageTargetMs = 50;
const build = path.dirname(process.env.QUILLON_BIN || path.join(repoDir, 'build/quillon'));
let met = true;

function line(name, value, unit, target) {
  const verdict = target === undefined ? '' : `${target.ok ? 'ok' : 'MISSED'} (target ${target.text})`;
  console.log(`  ${name.padEnd(62)} ${value.toFixed(3).padStart(12)} ${unit.padEnd(4)} ${verdict}`);
  if (target && !target.ok) met = false;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? 0;
}

async function residentMb(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

async function settle(app, what) {
  for (const deadline = Date.now() + 600000; ;) {
    const lib = (await app.state()).library;
    if (lib && !lib.scanning.running) return lib;
    if (Date.now() > deadline) throw new Error(`never happened: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const queries = ['k', 'ka', 'kal', 'bpm:120-126 m', 'genre:house d', 'key:8A l', 'lo', ''];

async function measureMemory(home) {
  const app = await startQuillon({ home, clock: 'real', audio: 'null' });
  try {
    await settle(app, 'the start-up scan');
    for (const q of queries) {
      await app.api('GET', `/api/library?query=${encodeURIComponent(q)}&offset=0&limit=50`);
    }
    return { app, mb: await residentMb(app.child.pid) };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

console.log(`library page: ${kFiles} generated files`);
const home = await makeTempDir('bench-library-home');
const empty = await makeTempDir('bench-library-empty');
try {
  const made = spawnSync(path.join(build, 'bench/library/bench_library'), [String(kFiles)], {
    env: { ...process.env, QUILLON_BENCH_LIBRARY_HOME: home },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  if (made.status !== 0) throw new Error(`the collection could not be made (${made.status})`);

  const without = await measureMemory(empty);
  await without.app.stop();
  const withLibrary = await measureMemory(home);
  const { app } = withLibrary;
  try {
    line('program without a library, resident', without.mb, 'MB');
    line('program with the library open, resident', withLibrary.mb, 'MB');
    const more = withLibrary.mb - without.mb;
    line('memory the library takes', more, 'MB', { ok: more <= kMemoryTargetMb, text: `<= ${kMemoryTargetMb} MB` });

    const browser = await launchBrowser();
    try {
      const page = await openPage(browser.context, app);
      await page.locator('#btn-library').click();
      await page.locator('#library').waitFor();
      await page.waitForFunction(() => window.quillonLibraryShown !== undefined);
      const typed = ['kalo', 'mirante', 'bel dor', 'zu', 'fen gar', 'lum mor', 'pa qui', 'tor ul'];
      const times = [];
      const keystrokes = [];
      for (const text of typed) {
        for (let i = 1; i <= text.length; i += 1) {
          const sofar = text.slice(0, i);
          const pressed = await page.evaluate(() => performance.now());
          await page.keyboard.type(text[i - 1]);
          const shown = await page.waitForFunction((q) => {
            const s = window.quillonLibraryShown;
            return s && s.query === q ? s : false;
          }, sofar, { timeout: 60000 });
          const { at, ms } = await shown.jsonValue();
          times.push(at - pressed);
          keystrokes.push({ typed: sofar, ms: at - pressed, asked: ms });
        }
        for (let i = 0; i < text.length; i += 1) await page.keyboard.press('Backspace');
        await page.waitForFunction(() => window.quillonLibraryShown?.query === '', null, { timeout: 60000 });
      }
      line('keystrokes timed', times.length, '');
      line('keystroke to first page drawn, median', percentile(times, 0.5), 'ms');
      const p99 = percentile(times, 0.99);
      line('keystroke to first page drawn, p99', p99, 'ms', { ok: p99 <= kFirstPageTargetMs, text: `<= ${kFirstPageTargetMs} ms` });
      // Where the slowest ones went: the page's ask (request, answer, rows
      // drawn) against the rest (the key's event reaching the page).
      for (const k of [...keystrokes].sort((a, b) => b.ms - a.ms).slice(0, 3)) {
        line(`slow keystroke "${k.typed}": asked and drawn in ${k.asked.toFixed(1)} ms of`, k.ms, 'ms');
      }
    } finally {
      await browser.close();
    }
  } finally {
    await app.stop();
  }
} finally {
  await rm(home, { recursive: true, force: true });
  await rm(empty, { recursive: true, force: true });
}
process.exit(met ? 0 : 1);
