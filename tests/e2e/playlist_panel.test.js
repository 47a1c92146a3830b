// The playlist panel of the page: the label list (drawn in part, selected as a
// list box with extended selection), the buttons of the shown playlist, the
// swap, and the progress of long work. The WebSocket talks to a stand-in that
// answers selections as the program does.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freshState, programAndBrowser, saveScreenshot, until } from './quillon_harness.js';

const { pageWithFake: pageWith } = await programAndBrowser();

function withEntries(count, which = 'playlistA') {
  const state = freshState();
  const labels = Array.from({ length: count }, (_, i) => `Artist ${i % 7} - Track ${i}`);
  state[which] = { labels, paths: labels.map((label, i) => `/music/${i}.mp3`) };
  state.playlists[which === 'playlistA' ? 0 : 1].count = count;
  return state;
}

// Echoes list selections back as the program's state, as the program does.
function echoSelections(message, fake) {
  if (message.t !== 'ui' || message.event !== 'select') return;
  const i = message.control === 'obj1' ? 0 : 1;
  const playlists = structuredClone(fake.state.playlists);
  Object.assign(playlists[i], message.value);
  fake.pushState({ playlists });
}

const row = (page, index) => page.locator(`#pl-list .vlist-row[data-index="${index}"]`);

test('a list of 30,000 entries draws only the rows in view and scrolls to its last entry', async () => {
  const { page } = await pageWith(withEntries(30000));
  await row(page, 0).waitFor();
  const drawn = () => page.locator('#pl-list .vlist-row:not([hidden])').count();
  assert.ok(await drawn() < 100, `rows drawn: ${await drawn()}`);

  await page.locator('#pl-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await row(page, 29999).waitFor();
  assert.match(await row(page, 29999).textContent(), /^30000\.Artist 4 - Track 29999$/);
  assert.ok(await drawn() < 100);
  await page.close();
});

test('click, Shift, Ctrl and the arrows select as a list box with extended selection does', async () => {
  const { page, fake } = await pageWith(withEntries(50), { onMessage: echoSelections });
  await row(page, 0).waitFor();
  const steps = [
    [(p) => row(p, 2).click(), [2], 2],
    [(p) => row(p, 5).click({ modifiers: ['Shift'] }), [2, 3, 4, 5], 5],
    [(p) => row(p, 3).click({ modifiers: ['Control'] }), [2, 4, 5], 3],
    // The anchor moved to 3 with the Ctrl+click; Ctrl+Shift adds the range to what is selected.
    [(p) => row(p, 7).click({ modifiers: ['Control', 'Shift'] }), [2, 3, 4, 5, 6, 7], 7],
    [(p) => row(p, 3).click({ modifiers: ['Control'] }), [2, 4, 5, 6, 7], 3],
    [(p) => row(p, 0).click(), [0], 0],
    [(p) => p.keyboard.press('Shift+ArrowDown'), [0, 1], 1],
    [(p) => p.keyboard.press('End'), [49], 49],
    [(p) => p.keyboard.press('ArrowDown'), [49], 49],
  ];
  for (const [act, selected, current] of steps) {
    const from = fake.sent.length;
    await act(page);
    const sent = await until(() => fake.sentOf('ui', from).find((m) => m.event === 'select'), `select ${selected}`);
    assert.deepEqual(sent, { t: 'ui', control: 'obj1', event: 'select', value: { selected, current } });
    await until(() => fake.state.playlists[0].current === current, 'echo');
    // The page takes the echo as the truth: the next step acts once the page
    // holds it, or an echo still on its way would undo that step.
    const echoed = JSON.stringify(fake.state.playlists[0]);
    await until(() => page.evaluate((want) => JSON.stringify(window.quillon.state.playlists?.[0]) === want, echoed), 'the echo in the page');
  }
  await row(page, 49).waitFor();
  assert.equal(await page.locator('#pl-list .vlist-row.selected').count(), 1);
  assert.equal(await row(page, 49).evaluate((el) => el.classList.contains('current')), true);
  await page.close();
});

test('double-click, right button and Delete reach the program as events of the shown list', async () => {
  const state = withEntries(5, 'playlistB');
  state.panels.lblPL = 'PLAY LIST B';
  const { page, fake } = await pageWith(state, { onMessage: echoSelections });
  const events = [
    [() => row(page, 3).dblclick(), { event: 'dblclick', index: 3 }],
    [() => row(page, 1).click({ button: 'right' }), { event: 'mousedown', value: { button: 2 } }],
    [() => page.keyboard.press('Delete'), { event: 'keydown', value: { code: 46, shift: 0 } }],
  ];
  for (const [act, expected] of events) {
    const from = fake.sent.length;
    await act();
    const sent = await until(() => fake.sentOf('ui', from).find((m) => m.event === expected.event), expected.event);
    assert.deepEqual(sent, { t: 'ui', control: 'obj2', ...expected });
  }
  await page.close();
});

test("the buttons are the shown playlist's, with the program's tooltips; progress shows", async () => {
  const { page, fake } = await pageWith(withEntries(3));
  const buttons = page.locator('.pl-buttons:not([hidden]) button');
  assert.equal(await buttons.count(), 7);
  const clickAll = async () => {
    const from = fake.sent.length;
    for (let k = 0; k < 7; k++) await buttons.nth(k).click();
    // Entering a button also reports it to the tooltip window (a mousemove).
    const clicks = () => fake.sentOf('ui', from).filter((m) => m.event === 'click');
    await until(() => clicks().length >= 7, 'seven clicks');
    return clicks().map((m) => `${m.control}:${m.index}:${m.event}`);
  };
  assert.deepEqual(await clickAll(), [0, 1, 2, 3, 4, 5, 6].map((i) => `barraboton:${i}:click`));

  const from = fake.sent.length;
  await page.click('#cmdSwapList');
  const swapClick = () => fake.sentOf('ui', from).find((m) => m.event === 'click');
  assert.deepEqual(await until(swapClick, 'swap'), { t: 'ui', control: 'cmdSwapList', event: 'click' });

  const tooltips = structuredClone(fake.state.panels.tooltips);
  tooltips.barraboton[11] = 'Repeat : False';
  const playlists = structuredClone(fake.state.playlists);
  playlists[1].repeat = false;
  fake.pushState({ panels: { ...fake.state.panels, lblPL: 'PLAY LIST B', tooltips }, playlists });
  await page.locator('#lblPL', { hasText: 'PLAY LIST B' }).waitFor();
  assert.equal(await page.locator('#pl-list .vlist-empty').isVisible(), true);
  assert.deepEqual(await clickAll(), [7, 8, 9, 10, 11, 12, 13].map((i) => `barraboton:${i}:click`));
  // The program's tooltip window shows the text; the button names it for screen readers.
  assert.equal(await buttons.nth(4).getAttribute('aria-label'), 'Repeat : False');
  assert.equal(await buttons.nth(4).evaluate((el) => el.classList.contains('on')), false);

  fake.pushState({ panels: { ...fake.state.panels, progress: { text: 'Adding files', done: 5, total: 20 } } });
  const progress = page.locator('.pl-progress');
  await progress.waitFor();
  assert.equal(await progress.locator('.pl-progress-text').textContent(), 'Adding files 5 / 20');
  assert.equal(await progress.locator('.pl-progress-bar').evaluate((el) => el.style.width), '25%');
  await saveScreenshot(page, 'playlist-progress.png');
  fake.pushState({ panels: { ...fake.state.panels, progress: null } });
  await progress.waitFor({ state: 'hidden' });
  await page.close();
});
