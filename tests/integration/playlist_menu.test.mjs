// The playlist pop-up menu, its keys, the file search and the tag editor
// through the automation API, as the page drives them. Under the manual clock
// an answer returns only once the search it started has finished.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { makeTempDir, startQuillon, taggedMp3Bytes, wavBytes, writeTree } from '../e2e/quillon_harness.js';

const music = await makeTempDir('menu-music');
after(() => rm(music, { recursive: true, force: true }));
const at = (...parts) => path.join(music, ...parts);
await writeTree(music, {
  'a.wav': wavBytes({ seconds: 0.5 }),
  'b.mp3': taggedMp3Bytes({ artist: 'Band', title: 'Song' }),
  'deep/c.mp3': taggedMp3Bytes({ title: 'Deep' }),
});

async function started(t) {
  const app = await startQuillon({ audio: 'manual' });
  t.after(() => app.stop());
  return app;
}

async function ui(app, control, event, value) {
  const res = await app.api('POST', '/api/ui', { control, event, value });
  assert.equal(res.status, 200, `${control} ${event}: ${res.text}`);
}

async function addFiles(app, button, paths) {
  await app.api('POST', '/api/ui', { control: 'barraboton', index: button, event: 'click' });
  assert.equal((await app.api('POST', '/api/dialog', { paths })).status, 200);
}

test('a right click on B, then Play, plays B\'s current entry on Deck 2', async (t) => {
  const app = await started(t);
  await addFiles(app, 7, [at('a.wav'), at('b.mp3')]);
  await ui(app, 'obj2', 'select', { selected: [0], current: 0 });
  await ui(app, 'obj2', 'mousedown', { button: 2 });
  let state = await app.state();
  assert.deepEqual(state.menu, { CurObjList: 3, mnuSend: 'Send To Play List A', open: true });
  assert.deepEqual(state.playlists[1].selected, [0]);
  await ui(app, 'mnuPlay', 'click');
  await app.api('POST', '/api/clock', { advance_ms: 100 });
  state = await app.state();
  assert.equal(state.menu.open, false);
  assert.equal(state.decks[1].IsPlaying, true);
  assert.equal(state.decks[1].TrackFile, at('a.wav'));
  assert.equal(state.decks[0].IsPlaying, false);
  // A control the menu does not have, or a malformed press, changes nothing.
  assert.equal((await app.api('POST', '/api/ui', { control: 'obj2', event: 'mousedown', value: 'right' })).status, 400);
});

test('Send To and Delete from the menu, Ctrl+F3 in the list, Save in the tag editor', async (t) => {
  const app = await started(t);
  await addFiles(app, 0, [at('a.wav'), at('b.mp3'), at('deep/c.mp3')]);
  await ui(app, 'obj1', 'select', { selected: [0, 2], current: 2 });
  await ui(app, 'obj1', 'mousedown', { button: 2 });
  await ui(app, 'mnuSend', 'click');
  let state = await app.state();
  assert.deepEqual(state.playlistB.paths, [at('deep/c.mp3'), at('a.wav')]);
  assert.deepEqual(state.playlistA.paths, [at('b.mp3')]);

  await ui(app, 'obj1', 'select', { selected: [0], current: 0 });
  await ui(app, 'obj1', 'keydown', { code: 114, shift: 2 });  // Ctrl+F3
  state = await app.state();
  assert.equal(state.panels.front, 2);
  assert.equal(state.tagEditor.TagFile, at('b.mp3'));
  assert.equal(state.tagEditor.Title, 'Song');
  assert.equal(state.tagEditor.genreCount, 149);
  assert.deepEqual(state.tagEditor.genre, { index: 0, text: '', data: 255 });
  await ui(app, 'Title', 'change', 'Renamed');
  await ui(app, 'SAve', 'click');
  state = await app.state();
  assert.match(JSON.stringify(state.messages.at(-1)), /Saving is OK!!/);
  const bytes = await readFile(at('b.mp3'));
  assert.equal(bytes.subarray(bytes.length - 125, bytes.length - 118).toString('latin1'), 'Renamed');
  assert.equal(bytes[bytes.length - 1], 255);  // still no genre
  await ui(app, 'cmdClose', 'click');
  assert.equal((await app.state()).panels.front, 5);

  await ui(app, 'obj1', 'keydown', { code: 46, shift: 0 });
  assert.deepEqual((await app.state()).playlistA.paths, []);
});

test('a search started through the API has filled the list when it answers', async (t) => {
  const app = await started(t);
  // The tree holds the drives; a folder node comes from expanding one.
  let state = await app.state();
  assert.ok(state.search.nodes.some((n) => n.key === '/' && n.parent === null));
  const parent = path.dirname(music);
  // Expand from the root down to the music folder's parent.
  const parts = parent.split('/').filter(Boolean);
  let key = '/';
  for (const part of parts) {
    await ui(app, 'obj4', 'expand', { key });
    key = key === '/' ? `/${part}` : `${key}/${part}`;
  }
  await ui(app, 'obj4', 'expand', { key });
  await ui(app, 'obj4', 'check', { key: music, checked: true });
  await app.api('POST', '/api/fs', { command: 'IDC_FS_SELECT', arg: '2' });
  await ui(app, 'CStart', 'click');
  state = await app.state();
  assert.deepEqual(state.playlistB.paths, [at('b.mp3'), at('deep/c.mp3')]);
  assert.equal(state.search.running, false);
  assert.equal(state.search.found, 2);
  assert.equal(state.search.lFile, 'c.mp3');
  assert.equal(state.panels.lblRes, 'The results will be stored in play list B');
});
