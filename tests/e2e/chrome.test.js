// The window chrome through the page and the running program: the tooltip
// window of the panel buttons on the manual clock, and the About box.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, programAndBrowser, saveScreenshot, until } from './quillon_harness.js';

const { app, browser } = await programAndBrowser();
const page = await openPage(browser.context, app);
const tooltip = page.locator('#tooltip');
const advance = (ms) => app.api('POST', '/api/clock', { advance_ms: ms });

test('a playlist button shows its tooltip beside the pointer until the timer hides it', async () => {
  const addFile = page.locator('[data-tooltip="barraboton"][data-index="0"]');
  const box = await addFile.boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await tooltip.waitFor();
  assert.equal(await tooltip.textContent(), '  Add File  ');
  const state = (await app.state()).tooltip;
  // Drawn where the program put it: 3 px right of and 8 px below the pointer (the
  // stage is drawn at its own size here).
  const stage = await page.locator('#stage').boundingBox();
  assert.ok(Math.abs(state.left - 3 - (box.x + 5 - stage.x)) <= 1, JSON.stringify(state));
  assert.ok(Math.abs(state.top - 8 - (box.y + 5 - stage.y)) <= 1, JSON.stringify(state));
  const drawn = await tooltip.boundingBox();
  assert.ok(Math.abs(drawn.x - stage.x - state.left) <= 1.5);
  assert.equal(await tooltip.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(47, 44, 101)');
  assert.equal(await tooltip.evaluate((el) => getComputedStyle(el).borderTopColor), 'rgb(153, 153, 153)');
  assert.equal(await addFile.getAttribute('title'), null, 'only the program\'s tooltip shows');
  await saveScreenshot(page, 'tooltip.png');

  await advance(2000);
  await tooltip.waitFor({ state: 'hidden' });

  // Over the swap button: its own text at once.
  await page.locator('#cmdSwapList').hover();
  await until(async () => (await tooltip.textContent()) === ' Swap List ' && tooltip.isVisible(), 'the swap tooltip');
  // The movie around the buttons hides it at once.
  await page.mouse.move(stage.x + 380, stage.y + 300);
  await tooltip.waitFor({ state: 'hidden' });
  assert.equal((await app.state()).tooltip.visible, false);
  assert.deepEqual(page.pageErrors, []);
});

test('the About box opens from the movie, shows the system information, and Enter and Escape close it', async () => {
  const about = page.locator('#about');
  for (const key of ['Enter', 'Escape']) {
    await page.click('#btn-about');
    await about.waitFor();
    assert.equal(await about.locator('.modal-title').textContent(), 'About Quillon');
    assert.match(await about.locator('.about-version').textContent(), /^Version \d+\.\d+\.\d+$/);
    assert.equal((await app.state()).about.open, true);
    await page.keyboard.press(key);
    await about.waitFor({ state: 'hidden' });
    assert.equal((await app.state()).about.open, false, key);
  }

  await page.click('#btn-about');
  await about.locator('.about-sysinfo-btn').click();
  const info = about.locator('.about-sysinfo-text');
  await info.waitFor();
  assert.match(await info.inputValue(), /Kernel: Linux[\s\S]*Libraries:/);
  await saveScreenshot(page, 'about-sysinfo.png');
  await about.locator('.about-ok').click();
  await about.waitFor({ state: 'hidden' });
  assert.deepEqual(page.pageErrors, []);
});

test('the skin dresses the movie and the buttons with their named looks from the theme', async () => {
  const link = page.locator('link#theme-css');
  await link.waitFor({ state: 'attached' });
  assert.equal(await link.getAttribute('href'), '/theme/theme.css');
  assert.equal(await page.locator('#stage').getAttribute('data-look'), 'MainMask');
  const addFileB = page.locator('[data-tooltip="barraboton"][data-index="7"]');
  assert.equal(await addFileB.getAttribute('data-look'), 'ButtonAddFile');
  assert.equal(await page.locator('#cmdSwapList').getAttribute('data-look'), 'ButtonSwap');
  assert.equal(await page.locator('#about .about-ok').getAttribute('data-look'), 'MainButton');
  // The theme's stylesheet and its image were served and applied.
  await until(async () => (await page.locator('[data-tooltip="barraboton"][data-index="0"]')
    .evaluate((el) => getComputedStyle(el).backgroundImage)).includes('button-face.svg'), 'the button face');
  const image = await page.evaluate(() => fetch('/theme/button-face.svg').then((r) => r.status));
  assert.equal(image, 200);
});
