// Both decks played from the page against the real program on the manual audio
// device: the play buttons reach the program, and as the clock moves both
// players' elapsed times and position sliders move in the page.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  openPage, programWithTracks, saveScreenshot, until, wavBytes,
} from './quillon_harness.js';

const { app, browser } = await programWithTracks('deck-tracks', { 'a.wav': wavBytes({ seconds: 6 }) }, { 'b.wav': wavBytes({ seconds: 6, rate: 22050, hz: 330 }) });

test('play on both players in the page, then both elapsed times move with the clock', async () => {
  const page = await openPage(browser.context, app);
  const deck = (n) => page.locator(`.deck[data-deck="${n}"]`);
  const elapsed = async () => [await deck(1).locator('.elapsed').textContent(), await deck(2).locator('.elapsed').textContent()];
  assert.deepEqual(await elapsed(), ['00:00', '00:00']);

  await deck(1).locator('.t-play').click();
  await deck(2).locator('.t-play').click();
  await until(async () => (await app.state()).engine.main.every((channel) => channel.Playing), 'both decks playing');
  for (const n of [1, 2]) await deck(n).locator('.play-led.lit').waitFor();
  await deck(1).locator('.track-title', { hasText: 'a.wav' }).waitFor();
  await deck(2).locator('.track-title', { hasText: 'b.wav' }).waitFor();

  for (const [ms, text] of [[1500, '00:01'], [3500, '00:03']]) {
    const now = (await app.state()).clock.now_ms;
    assert.equal((await app.api('POST', '/api/clock', { advance_ms: ms - now })).status, 200);
    await until(async () => (await elapsed()).every((t) => t === text), `both players at ${text}`);
  }
  assert.deepEqual(await page.locator('.deck .duration').allTextContents(), ['00:06', '00:06']);
  for (const n of [1, 2]) assert.equal(await deck(n).locator('input.position').inputValue(), '50', '3 of 6 s');
  await saveScreenshot(page, 'decks-playing.png');
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});
