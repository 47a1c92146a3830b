// The page's file browser: asked by a dialog message, listing folders through the
// program's GET /api/files, answering with the path (or paths) the user chose.
// The dialog requests come from a stand-in on the WebSocket; the listings from
// the real program.

import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, test } from 'node:test';
import { freshState, makeTempDir, programAndBrowser, saveScreenshot, until } from './quillon_harness.js';

// root/Albums/{one.mp3, two.mp3}, root/b.wav, root/c.mp3, root/list.m3u, root/notes.txt
const root = await makeTempDir('files');
await mkdir(path.join(root, 'Albums'));
for (const file of ['Albums/one.mp3', 'Albums/two.mp3', 'b.wav', 'c.mp3', 'list.m3u', 'notes.txt']) {
  await writeFile(path.join(root, file), 'x');
}
const { app, pageWithFake: pageWith } = await programAndBrowser({ viewport: { width: 1000, height: 640 } });
const listing = await app.api('GET', `/api/files?dir=${encodeURIComponent(root)}`);
const skip = listing.status === 200 && Array.isArray(listing.json?.entries) ? false : 'this build does not list folders (GET /api/files) yet';

after(() => rm(root, { recursive: true, force: true }));

const browserLayer = (page) => page.locator('#filebrowser');
const rowNames = (page) => page.locator('.fb-list .vlist-row:not([hidden])').allTextContents();
const entry = (page, name) => page.locator('.fb-list .vlist-row:not([hidden])', { hasText: new RegExp(`^${name}$`) });

// Holds the page's folder listings (GET /api/files) until the test lets each
// go, so that they can reach the page in any order. next() gives the next one
// asked; release(listing) passes it on and waits until the page has it.
async function holdListings(page) {
  const asked = [];
  let taken = 0;
  await page.route(/\/api\/files\?/, async (route) => {
    const response = await route.fetch();
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    const listing = { request: route.request(), release };
    asked.push(listing);
    await released;
    await route.fulfill({ response });
  });
  return {
    next: () => until(() => asked[taken] && asked[taken++], `listing ${taken + 1} asked`),
    async release(listing) {
      const finished = page.waitForEvent('requestfinished', (request) => request === listing.request);
      listing.release();
      await finished;
      // A frame later the page has read the answer.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
    },
  };
}

async function answerOf(fake, id) {
  return until(() => fake.sentOf('dialog').find((m) => m.id === id), `answer to dialog ${id}`);
}

test('open, several files: folders first, enter a folder, go up, pick two files', { skip }, async () => {
  const { page, fake } = await pageWith();
  fake.push({ t: 'dialog', id: 7, kind: 'open', title: 'Add File', filter: [['Audio files', '*.mp3;*.wav']], dir: root, file_name: '', multiple: true });
  await browserLayer(page).waitFor();
  assert.equal(await page.locator('#fb-title').textContent(), 'Add File');
  await until(async () => (await rowNames(page)).length === 3, 'the listing');
  assert.deepEqual(await rowNames(page), ['Albums', 'b.wav', 'c.mp3']);
  await saveScreenshot(page, 'file-browser.png');

  await entry(page, 'Albums').dblclick();
  await until(async () => (await page.locator('.fb-path').inputValue()) === path.join(root, 'Albums'), 'inside Albums');
  await page.click('.fb-up');
  await until(async () => (await page.locator('.fb-path').inputValue()) === root, 'back up');
  await entry(page, 'Albums').dblclick();
  await entry(page, 'two.mp3').waitFor();
  await entry(page, 'one.mp3').click();
  await entry(page, 'two.mp3').click({ modifiers: ['Control'] });
  await page.click('.fb-ok');
  assert.deepEqual(await answerOf(fake, 7),
    { t: 'dialog', id: 7, paths: [path.join(root, 'Albums/one.mp3'), path.join(root, 'Albums/two.mp3')] });
  await browserLayer(page).waitFor({ state: 'hidden' });
  await page.close();
});

test('save: a bare name gets the extension of the filter; an existing file needs a second OK', { skip }, async () => {
  const { page, fake } = await pageWith();
  const ask = (id) => fake.push({ t: 'dialog', id, kind: 'save', title: 'Save as...', filter: [['Play list (*.m3u)', '*.m3u']], dir: root, file_name: '', multiple: false });

  ask(8);
  await entry(page, 'list.m3u').waitFor();
  await page.fill('.fb-name', 'mix');
  await page.keyboard.press('Enter');
  assert.deepEqual(await answerOf(fake, 8), { t: 'dialog', id: 8, path: path.join(root, 'mix.m3u') });

  ask(9);
  await entry(page, 'list.m3u').waitFor();
  await page.fill('.fb-name', 'list');
  await page.click('.fb-ok');
  await page.locator('.fb-error', { hasText: 'already exists' }).waitFor();
  assert.equal(fake.sentOf('dialog').some((m) => m.id === 9), false);
  await page.click('.fb-ok');
  assert.deepEqual(await answerOf(fake, 9), { t: 'dialog', id: 9, path: path.join(root, 'list.m3u') });
  await page.close();
});

test('folder: folders only, a typed path, an unknown folder refused; cancel answers empty', { skip }, async () => {
  const { page, fake } = await pageWith();
  fake.push({ t: 'dialog', id: 10, kind: 'folder', title: 'Select a folder', filter: [], dir: root, file_name: '', multiple: false });
  await entry(page, 'Albums').waitFor();
  assert.deepEqual(await rowNames(page), ['Albums']);

  await page.fill('.fb-path', path.join(root, 'no such folder'));
  await page.keyboard.press('Enter');
  await page.locator('.fb-error', { hasText: 'no such folder' }).waitFor();
  assert.deepEqual(await rowNames(page), ['Albums']);

  await page.fill('.fb-path', path.join(root, 'Albums'));
  await page.keyboard.press('Enter');
  await until(async () => (await rowNames(page)).length === 0, 'the empty Albums listing (files hidden)');
  await page.click('.fb-ok');
  assert.deepEqual(await answerOf(fake, 10), { t: 'dialog', id: 10, path: path.join(root, 'Albums') });

  fake.push({ t: 'dialog', id: 11, kind: 'open', title: 'Open', filter: [['Play list (*.m3u)', '*.m3u']], dir: root, file_name: '', multiple: false });
  await entry(page, 'list.m3u').waitFor();
  await page.keyboard.press('Escape');
  assert.deepEqual(await answerOf(fake, 11), { t: 'dialog', id: 11, path: '' });

  fake.push({ t: 'dialog', id: 12, kind: 'open', title: 'Add File', filter: [], dir: root, file_name: '', multiple: true });
  await browserLayer(page).waitFor();
  await page.click('.fb-cancel');
  assert.deepEqual(await answerOf(fake, 12), { t: 'dialog', id: 12, paths: [] });
  await page.close();
});

test('a dialog pending when the page connects is asked again; one answered elsewhere closes', { skip }, async () => {
  const state = freshState();
  state.dialog = { id: 13, kind: 'open', title: 'Open', filter: [['Play list (*.m3u)', '*.m3u']], dir: root, file_name: '', multiple: false };
  const { page, fake } = await pageWith(state);
  await entry(page, 'list.m3u').waitFor();
  fake.pushState({ dialog: null });
  await browserLayer(page).waitFor({ state: 'hidden' });
  assert.deepEqual(fake.sentOf('dialog'), []);
  await page.close();
});

test('listings that come out of order: the folder asked last is shown, and OK waits for it', { skip }, async () => {
  const { page, fake } = await pageWith();
  const listings = await holdListings(page);
  const albums = path.join(root, 'Albums');
  const ask = (id) => fake.push({ t: 'dialog', id, kind: 'folder', title: 'Select a folder', filter: [], dir: albums, file_name: '', multiple: false });
  const enterRoot = async () => {
    await page.fill('.fb-path', root);
    await page.keyboard.press('Enter');
  };

  // OK pressed while both listings are on the way takes the folder entered.
  ask(14);
  const start = await listings.next();
  await enterRoot();
  const entered = await listings.next();
  await page.click('.fb-ok');
  await listings.release(entered);
  await listings.release(start);
  assert.deepEqual(await answerOf(fake, 14), { t: 'dialog', id: 14, path: root });

  // The start folder's listing arriving last does not replace the folder entered.
  ask(15);
  const start2 = await listings.next();
  await enterRoot();
  const entered2 = await listings.next();
  await listings.release(entered2);
  await entry(page, 'Albums').waitFor();
  await listings.release(start2);
  assert.equal(await page.locator('.fb-path').inputValue(), root);
  assert.deepEqual(await rowNames(page), ['Albums']);
  await page.click('.fb-ok');
  assert.deepEqual(await answerOf(fake, 15), { t: 'dialog', id: 15, path: root });
  await page.close();
});
