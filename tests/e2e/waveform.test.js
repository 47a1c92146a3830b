// The players' overviews against the real program on the manual clock: a loaded
// track's overview is drawn as the position bar, a click on it jumps there
// (through IDC_FS_POSITION, as the slider does), and the tempo shows by the clock.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after, test } from 'node:test';
import {
  homeWithPlaylists, launchBrowser, makeTempDir, openPage, saveScreenshot, startQuillon, until, wavBytes, writeTree,
} from './quillon_harness.js';

const tracks = await makeTempDir('overview-tracks');
await writeTree(tracks, { 'a.wav': wavBytes({ seconds: 8 }), 'b.wav': wavBytes({ seconds: 8, rate: 22050, hz: 330 }) });
const home = await homeWithPlaylists([path.join(tracks, 'a.wav')], [path.join(tracks, 'b.wav')]);
const app = await startQuillon({ home, audio: 'manual' });
const browser = await launchBrowser();

after(async () => {
  await browser.close();
  await app.stop();
  for (const dir of [home, tracks]) await rm(dir, { recursive: true, force: true });
});

test('both overviews fill in, and a click on one jumps there', async () => {
  const page = await openPage(browser.context, app);
  const deck = (n) => page.locator(`.deck[data-deck="${n}"]`);
  for (const n of [1, 2]) await deck(n).locator('.t-play').click();
  await until(async () => (await app.state()).decks.every((d) => d.waveform.complete && d.tempo), 'both analysed');
  for (const n of [1, 2]) {
    await deck(n).locator('canvas.overview[data-complete="true"]').waitFor();
    await deck(n).locator('.bpm', { hasText: 'BPM' }).waitFor();
  }
  const { waveformA } = await app.state();
  assert.equal(waveformA.columns, 1024);
  assert.ok(waveformA.peak.mid.every((v) => v > 0), 'the tone fills every column');

  const box = await deck(2).locator('canvas.overview').boundingBox();
  await page.mouse.click(box.x + 0.75 * box.width, box.y + box.height / 2);
  await until(async () => {
    const channel = (await app.state()).engine.main[1];
    return channel.Position === Math.floor(0.75 * channel.Length);
  }, 'deck 2 at 75%');
  await saveScreenshot(page, 'overviews.png');
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});
