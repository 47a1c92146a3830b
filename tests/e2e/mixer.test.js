// The mixer and the effects driven from the page against the real program on
// the manual audio device: the crossfader, BeatMix, an effect button and an
// effects panel slider reach the program, and the page shows what the program
// then holds (a BeatMix moves the page's crossfader).

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  openPage, programWithTracks, saveScreenshot, until, wavBytes,
} from './quillon_harness.js';

const { app, browser } = await programWithTracks('mixer-tracks', { 'a.wav': wavBytes({ seconds: 20 }) }, { 'b.wav': wavBytes({ seconds: 20, hz: 330 }) });

test('crossfader, BeatMix, an effect and its slider from the page', async () => {
  const page = await openPage(browser.context, app);
  const deck = (n) => page.locator(`.deck[data-deck="${n}"]`);
  const advance = async (ms) => assert.equal((await app.api('POST', '/api/clock', { advance_ms: ms })).status, 200);
  for (const n of [1, 2]) await deck(n).locator('.t-play').click();
  await until(async () => (await app.state()).engine.main.every((channel) => channel.Playing), 'both decks playing');

  await page.locator('#crossfader').fill('-40');
  await until(async () => (await app.state()).mixer.crossfader === 30, 'crossfader at 30');
  assert.deepEqual((await app.state()).engine.main.map((channel) => channel.Volume), [70, 30]);

  await page.locator('#mixer .beat >> nth=1').click();
  await until(async () => (await app.state()).mixer.fadeRunning, 'BeatMix toward Player B running');
  await advance(3000);
  const state = await app.state();
  assert.equal(state.mixer.crossfader, 100);
  assert.equal(state.mixer.fadeRunning, false);
  assert.deepEqual(state.decks.map((d) => d.pitch), [50, 50]);
  await until(async () => (await page.locator('#crossfader').inputValue()) === '100', 'the page follows the program');

  const flanger = deck(1).locator('.effects button >> nth=0');
  await flanger.click();
  await until(async () => (await app.state()).effects.decks[0].Flanger_Effect, 'flanger on');
  await page.locator('.deck-a .effects button.on').first().waitFor();
  assert.equal((await app.state()).engine.flanger[0].Playing, true);

  await page.click('#topbar button:text-is("Effects")');
  const delayB = page.locator('.fx-grid input[data-index="5"]');
  await delayB.fill('30');
  await until(async () => (await app.state()).effects.ZHEffects[5] === 30, 'Player B delay slider stored');
  assert.equal((await app.state()).effects.decks[1].Flanger_Delay, 30);
  assert.deepEqual(await page.locator('.fx-grid .fx-title').allTextContents(),
    ['FLANGER EFFECT', 'OVERLOOP EFFECT', 'BRAKE EFFECT']);
  assert.deepEqual(await page.locator('.fx-grid .fx-head').allTextContents(), ['Player A', 'Player B']);
  await saveScreenshot(page, 'mixer-effects.png');
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});
