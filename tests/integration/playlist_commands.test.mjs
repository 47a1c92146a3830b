// The fourteen playlist buttons, the swap and the deck selection, driven as the
// page drives them: panel events, with the file dialogs answered through the API.
// Under the manual clock an answer returns only once the folder walk or the list
// file it started has been added, so each step reads the state straight after.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { makeTempDir, startQuillon, taggedMp3Bytes, wavBytes, writeTree } from '../e2e/quillon_harness.js';

const music = await makeTempDir('playlist-music');
after(() => rm(music, { recursive: true, force: true }));
const F = path.join(music, 'F');
const at = (...parts) => path.join(music, ...parts);

const wav = wavBytes({ seconds: 0.05 });
await writeTree(music, {
  'F/a.wav': wav,
  'F/b.mp3': taggedMp3Bytes({ artist: 'Band', title: 'Song' }),
  'F/c.m3u': `${at('F/a.wav')}\r\n`,
  'F/d.pls': '[playlist]\r\n',
  'F/e.mp2': 'only the name counts',
  'F/f.MP3': taggedMp3Bytes({ title: 'Loud' }),
  'F/notes.txt': 'not music',
  'F/.hidden.mp3': taggedMp3Bytes({ title: 'Hidden' }),
  'F/s1/z.mp3': taggedMp3Bytes(),
  'F/s1/deeper/h.mp3': taggedMp3Bytes({ title: 'Too deep' }),
  'F/s2/a.wav': wav,
  'F/.hid/i.mp3': taggedMp3Bytes({ title: 'In a hidden folder' }),
  'lists/sub/x.wav': wav,
  // An extended M3U as Linux players write it: LF line ends, comments, paths
  // relative to the list's own folder, one absolute path with trailing blanks.
  'lists/mix.m3u': ['#EXTM3U', '#EXTINF:1,Band - Song', '../F/b.mp3', '', `${at('F/s2/a.wav')}   `,
    'missing.mp3', '../F/.hidden.mp3', 'sub/x.wav', ''].join('\n'),
});

// Add Folder on F: F's files, then each direct subfolder's, each folder in
// alphabetical order; the five patterns in any letter case; nothing hidden.
const folderEntries = [
  ['F/a.wav', 'a.wav'], ['F/b.mp3', 'Band - Song'], ['F/c.m3u', 'c.m3u'], ['F/d.pls', 'd.pls'],
  ['F/e.mp2', 'e.mp2'], ['F/f.MP3', 'Artist - Loud'], ['F/s1/z.mp3', 'z.mp3'], ['F/s2/a.wav', 'a.wav'],
].map(([file, label]) => ({ path: at(file), label }));

function entriesOf(state, list) {
  const { paths, labels } = list === 0 ? state.playlistA : state.playlistB;
  return paths.map((p, i) => ({ path: p, label: labels[i] }));
}

// A program on a fresh home (or `home`), ended after the test.
async function started(t, options) {
  const app = await startQuillon(options);
  t.after(() => app.stop());
  return app;
}

async function click(app, control, index) {
  const res = await app.api('POST', '/api/ui', { control, index, event: 'click' });
  assert.equal(res.status, 200, res.text);
}

// Presses a button that asks for a file or folder and answers the dialog it
// opens; `answer` {path} or {paths}, {path: ''} cancels. Returns the dialog.
async function command(app, button, answer) {
  await click(app, 'barraboton', button);
  const { dialog } = await app.state();
  assert.ok(dialog, `button ${button} opened no dialog`);
  const res = await app.api('POST', '/api/dialog', answer);
  assert.equal(res.status, 200, res.text);
  const state = await app.state();
  assert.equal(state.dialog, null);
  assert.equal(state.app.busy, 0);
  return dialog;
}

for (const list of [0, 1]) {
  const name = list === 0 ? 'A' : 'B';
  const base = list * 7;
  const [addFile, addFolder, load, save, repeat, random, clear] = [0, 1, 2, 3, 4, 5, 6].map((k) => base + k);
  const other = 1 - list;

  test(`the seven commands of playlist ${name}`, async (t) => {
    const app = await started(t);
    const out = await makeTempDir('playlist-out');
    t.after(() => rm(out, { recursive: true, force: true }));
    const tooltip = async (button) => (await app.state()).panels.tooltips.barraboton[button];
    const entries = async () => entriesOf(await app.state(), list);

    // Repeat and Random on an empty playlist change nothing, tooltips included.
    const empty = await app.state();
    await click(app, 'barraboton', repeat);
    await click(app, 'barraboton', random);
    let state = await app.state();
    assert.deepEqual(state.playlists, empty.playlists);
    assert.deepEqual(state.panels.tooltips, empty.panels.tooltips);

    // Add File: the open form, several files at once, only existing files.
    const dialog = await command(app, addFile, { paths: [at('F/b.mp3'), at('F/a.wav'), at('F/gone.wav')] });
    assert.equal(dialog.kind, 'open');
    assert.equal(dialog.multiple, true);
    assert.deepEqual(await entries(), [folderEntries[1], folderEntries[0]]);
    state = await app.state();
    assert.match(state.messages.at(-1), /gone\.wav/);
    assert.equal(state.playlists[list].current, 1, 'the last added entry is current');
    assert.equal(entriesOf(state, other).length, 0, 'the other playlist is untouched');

    await click(app, 'barraboton', clear);
    assert.deepEqual(await entries(), []);

    // Cancelling Add File, Add Folder or Load Play List adds nothing.
    for (const button of [addFile, addFolder, load]) await command(app, button, { path: '' });
    assert.deepEqual(await entries(), []);

    assert.equal((await command(app, addFolder, { path: F })).kind, 'folder');
    assert.deepEqual(await entries(), folderEntries);
    assert.equal((await app.state()).panels.progress, null, 'the progress is gone once done');

    // Repeat and Random flip their flags and tell it in their tooltips.
    for (const [button, field, texts] of [[repeat, 'repeat', ['Repeat : False', 'Repeat : True']],
      [random, 'random', ['Random : True', 'Random : False']]]) {
      const before = (await app.state()).playlists[list][field];
      for (const text of texts) {
        await click(app, 'barraboton', button);
        assert.equal(await tooltip(button), text);
      }
      assert.equal((await app.state()).playlists[list][field], before);
    }
    await click(app, 'barraboton', random);
    state = await app.state();
    assert.equal(state.playlists[list].random, true);
    assert.deepEqual(state.playlists[list].played, [], 'Random on clears the played flags...');
    assert.equal(state.playlists[list].playedSize, folderEntries.length, '...and sizes them to the playlist');

    // Save Play List: a cancel writes nothing; a name without extension gets
    // ".m3u"; the file holds exactly the paths, one per CR LF line.
    assert.equal((await command(app, save, { path: '' })).kind, 'save');
    assert.deepEqual(await readdir(out), []);
    await command(app, save, { path: path.join(out, 'saved') });
    const saved = path.join(out, 'saved.m3u');
    assert.equal(await readFile(saved, 'utf8'), folderEntries.map((e) => `${e.path}\r\n`).join(''));

    // Clear List keeps the flags and tooltips; loading the saved file gives the same entries.
    await click(app, 'barraboton', clear);
    state = await app.state();
    assert.equal(state.playlists[list].count, 0);
    assert.equal(state.playlists[list].random, true);
    assert.equal(state.panels.tooltips.barraboton[random], 'Random : True');
    await command(app, load, { path: saved });
    assert.deepEqual(await entries(), folderEntries);

    await click(app, 'barraboton', clear);
    await command(app, load, { path: at('lists/mix.m3u') });
    assert.deepEqual(await entries(), [folderEntries[1], folderEntries[7], { path: at('lists/sub/x.wav'), label: 'x.wav' }]);
    assert.equal(entriesOf(await app.state(), other).length, 0);
  });
}

test('the swap shows the other playlist; selecting a deck shows its playlist', async (t) => {
  const app = await started(t);
  const view = (state) => ({
    lblPL: state.panels.lblPL,
    lblRes: state.panels.lblRes,
    selectA: state.surface.frames['_root.selectA_mc'],
    selectB: state.surface.frames['_root.selectB_mc'],
    SelectedDeck: state.app.SelectedDeck,
    Letra: state.app.Letra,
  });
  // lblRes names the marked deck's playlist, where a search's results go.
  const shows = (letter, selected) => ({
    lblPL: `PLAY LIST ${letter}`,
    lblRes: `The results will be stored in play list ${selected === 1 ? 'A' : 'B'}`,
    selectA: letter === 'A' ? 1 : 0,
    selectB: letter === 'B' ? 1 : 0,
    SelectedDeck: selected,
    Letra: selected + 4,
  });
  const swap = () => click(app, 'cmdSwapList');
  const select = (deck) => app.api('POST', '/api/fs', { command: 'IDC_FS_SELECT', arg: deck });
  const steps = [
    ['swap while A is shown', swap, shows('B', 1)],
    ['select deck 2 while B is shown', () => select('2'), shows('B', 2)],
    ['select deck 1', () => select('1'), shows('A', 1)],
    ['select deck 1 again', () => select('1'), shows('A', 1)],
    ['select deck 2 while A is shown', () => select('2'), shows('B', 2)],
    ['swap keeps the selected deck', swap, shows('A', 2)],
    ['a deck that does not exist', () => select('3'), shows('A', 2)],
  ];
  for (const [what, act, expected] of steps) {
    await act();
    assert.deepEqual(view(await app.state()), expected, what);
  }
});

test('a restart on the same home restores both playlists from PL1.dat and PL2.dat', async (t) => {
  const home = await makeTempDir('playlist-home');
  t.after(() => rm(home, { recursive: true, force: true }));
  const first = await startQuillon({ home });
  let filled;
  try {
    await command(first, 1, { path: F });
    await command(first, 7, { paths: [at('F/s1/z.mp3'), at('F/b.mp3')] });
    await click(first, 'barraboton', 4);  // Repeat off: flags are not stored
    filled = await first.state();
  } finally {
    await first.stop({ keepHome: true });
  }
  const lines = (entries) => entries.map((e) => `${e.path}\r\n`).join('');
  assert.equal(await readFile(path.join(home, 'PL1.dat'), 'utf8'), lines(folderEntries));
  assert.equal(await readFile(path.join(home, 'PL2.dat'), 'utf8'), lines(entriesOf(filled, 1)));

  const second = await started(t, { home });
  const state = await second.state();
  for (const list of [0, 1]) {
    assert.deepEqual(entriesOf(state, list), entriesOf(filled, list));
    assert.equal(state.playlists[list].current, 0);
    assert.equal(state.playlists[list].repeat, true);
  }
  assert.equal(state.panels.tooltips.barraboton[4], 'Repeat : True');
});

test('a kill a second after adding a folder finds its entries at the next start', async (t) => {
  const home = await makeTempDir('playlist-kill');
  t.after(() => rm(home, { recursive: true, force: true }));
  const first = await startQuillon({ home });
  try {
    await command(first, 1, { path: F });
    const advance = (ms) => first.api('POST', '/api/clock', { advance_ms: ms });
    assert.equal((await advance(900)).status, 200);
    await assert.rejects(readFile(path.join(home, 'PL1.dat')), 'not written before the second is up');
    assert.equal((await advance(100)).status, 200);
  } finally {
    first.child.kill('SIGKILL');
    await first.stop({ keepHome: true });
  }
  const lines = folderEntries.map((e) => `${e.path}\r\n`).join('');
  assert.equal(await readFile(path.join(home, 'PL1.dat'), 'utf8'), lines);
  const second = await started(t, { home });
  assert.deepEqual(entriesOf(await second.state(), 0), folderEntries);
});
