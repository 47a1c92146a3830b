// The options panel, through the page and the running program.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, programAndBrowser, saveScreenshot } from './quillon_harness.js';

const { app, browser } = await programAndBrowser();
const page = await openPage(browser.context, app);

test('the options button brings the options panel, and Pitch Range cycles from Medium to Large', async () => {
  const options = page.locator('.panel[data-panel="3"]');
  await page.click('#btn-options');
  await options.waitFor({ state: 'visible' });
  assert.equal((await app.state()).panels.front, 3);

  const pitchRange = options.locator('[data-selopt="0"]');
  await assert.doesNotReject(pitchRange.filter({ hasText: /^Medium$/ }).waitFor());
  await pitchRange.click();
  await pitchRange.filter({ hasText: /^Large$/ }).waitFor();
  assert.equal((await app.state()).options.captions[0], 'Large');

  await saveScreenshot(page, 'options-panel.png');
  assert.deepEqual(page.pageErrors, []);
});

test("the device list shows the engine's devices with the stored one chosen", async () => {
  const state = await app.state();
  const names = await page.locator('#cmbDevice option').allTextContents();
  assert.deepEqual(names, state.options.devices);
  assert.equal(await page.locator('#cmbDevice').evaluate((el) => el.selectedIndex), state.options.device);
});
