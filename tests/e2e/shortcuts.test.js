// The shortcut table of the page (a pure module, run without a browser): the
// keys named in the tooltips of the movie's buttons and the keys kept from the
// browser, from rows as the program sends them (state section `keys`; the
// program's own test checks every row of its table).

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isShortcutCode, onShortcutTableChange, setShortcutTable, shortcutHint } from '../../ui/js/shortcuts.js';

// Rows of each kind, in the program's format.
const deckRows = (keys, command, arg) => [...keys].map((key, i) => ({ key, modifiers: 'deck', command, arg: arg(i) }));
setShortcutTable([
  ...Array.from({ length: 12 }, (_, i) => ({ key: `F${i + 1}`, modifiers: 'none', command: 'PlaySample', arg: String(i + 1) })),
  ...deckRows('12345', 'IDC_FS_SET_QUE', (slot) => `{deck}_${slot}`),
  ...deckRows('67890', 'IDC_FS_GET_QUE', (slot) => `{deck}_${slot}`),
  ...deckRows('ASDFGH', 'IDC_FS_LOOP', (entry) => `{deck}_${entry}`),
  ...deckRows('VBNM', 'IDC_FS_EFFECTS', (n) => `{deck}_${['flanger', 'overloop', 'brake', 'stretch'][n]}`),
  ...deckRows('XCZQW', '', () => '{deck}').map((row, i) => ({
    ...row, command: ['IDC_FS_PLAY', 'IDC_FS_PAUSE', 'IDC_FS_STOP', 'IDC_FS_BEAT', 'IDC_FS_SELECT'][i],
  })),
  { key: 'E', modifiers: 'any', command: 'IDC_FS_AUTOMIX', arg: '' },
  { key: 'J', modifiers: 'any', command: 'IDC_FS_SWAP', arg: 'SET_1' },
  { key: 'L', modifiers: 'any', command: 'IDC_FS_SWAP', arg: 'RESET' },
  { key: 'R', modifiers: 'any', command: 'StartRecording', arg: '' },
  { key: 'T', modifiers: 'any', command: 'StopRecording', arg: '' },
]);

test("each movie button's command is named with its key; Control is deck 1, Shift deck 2", () => {
  const cases = [
    // [command, arg, hint]
    ['IDC_FS_PLAY', '1', 'Ctrl+X'],
    ['IDC_FS_PAUSE', '2', 'Shift+C'],
    ['IDC_FS_STOP', '1', 'Ctrl+Z'],
    ['IDC_FS_SET_QUE', '1_0', 'Ctrl+1'],
    ['IDC_FS_SET_QUE', '2_4', 'Shift+5'],
    ['IDC_FS_GET_QUE', '1_0', 'Ctrl+6'],
    ['IDC_FS_GET_QUE', '2_4', 'Shift+0'],
    ['IDC_FS_LOOP', '1_0', 'Ctrl+A'],
    ['IDC_FS_LOOP', '2_5', 'Shift+H'],
    ['IDC_FS_EFFECTS', '1_flanger', 'Ctrl+V'],
    ['IDC_FS_EFFECTS', '2_stretch', 'Shift+M'],
    ['IDC_FS_BEAT', '1', 'Ctrl+Q'],
    ['IDC_FS_BEAT', '2', 'Shift+Q'],
    // Keys that work no deck take either modifier; the tooltip names Control.
    ['IDC_FS_AUTOMIX', '', 'Ctrl+E'],
    ['IDC_FS_SWAP', 'SET_1', 'Ctrl+J'],
    ['IDC_FS_SWAP', 'RESET', 'Ctrl+L'],
    ['StartRecording', '', 'Ctrl+R'],
    ['PlaySample', '12', 'F12'],
    // No key: the panel buttons, a deck that does not exist.
    ['IDC_FS_EFFECTS', '', ''],
    ['IDC_FS_FILES', '', ''],
    ['IDC_FS_PLAY', '3', ''],
  ];
  for (const [command, arg, hint] of cases) assert.equal(shortcutHint(command, arg), hint, `${command} ${arg}`);
});

test('the keys kept from the browser: function keys whatever the modifier, letters and digits of the table with one', () => {
  const code = (key) => key.charCodeAt(0);
  const cases = [
    // [key code, Control or Shift held, a shortcut]
    [112, false, true], [123, true, true], [124, false, false],
    [code('X'), true, true], [code('X'), false, false], [code('W'), true, true], [code('T'), true, true],
    [code('0'), true, true], [code('9'), true, true],
    [code('I'), true, false], [code('P'), true, false], [code('Y'), true, false],
  ];
  for (const [keyCode, withModifier, expected] of cases) {
    assert.equal(isShortcutCode(keyCode, withModifier), expected, `${keyCode} ${withModifier}`);
  }
});

test("a table from the program replaces the page's own, and whoever shows hints hears of it", () => {
  let heard = 0;
  onShortcutTableChange(() => { heard += 1; });
  setShortcutTable([{ key: 'P', modifiers: 'deck', command: 'IDC_FS_PLAY', arg: '{deck}' }]);
  assert.equal(heard, 1);
  assert.equal(shortcutHint('IDC_FS_PLAY', '2'), 'Shift+P');
  assert.equal(shortcutHint('IDC_FS_PAUSE', '1'), '');
  assert.equal(isShortcutCode('P'.charCodeAt(0), true), true);
  assert.equal(isShortcutCode('X'.charCodeAt(0), true), false);
  assert.equal(isShortcutCode(112, false), false);
});
