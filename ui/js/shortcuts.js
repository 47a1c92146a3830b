// The keyboard shortcuts: which key works which command. The program owns the
// shortcuts (every key goes to it, and it acts); the page reads this table to
// name the keys in tooltips and to keep the browser off them.
//
// A row: {key, modifiers, command, arg}
//   key        as printed: "A".."Z", "0".."9", "F1".."F12"
//   modifiers  "deck": Control works deck 1 and Shift deck 2
//              "any":  Control or Shift, the same either way
//              "none": the key alone
//   command    the movie command the key works, with its argument (arg), where
//              {deck} stands for the deck the modifier picks; keys with no movie
//              command name the operation itself (PlaySample, StartRecording)
//
// The page starts with the table below. To take the program's own (a state
// section or a GET), pass its rows to setShortcutTable: tooltips and key
// handling follow, and no view changes.

const kDeckModifiers = { 1: 'Ctrl', 2: 'Shift' };
const kDeckWord = '{deck}';

const deckRows = (keys, command, arg) =>
  [...keys].map((key, i) => ({ key, modifiers: 'deck', command, arg: arg(i) }));

const kPageTable = [
  ...Array.from({ length: 12 }, (_, i) => ({ key: `F${i + 1}`, modifiers: 'none', command: 'PlaySample', arg: String(i + 1) })),
  ...deckRows('12345', 'IDC_FS_SET_QUE', (slot) => `${kDeckWord}_${slot}`),
  ...deckRows('67890', 'IDC_FS_GET_QUE', (slot) => `${kDeckWord}_${slot}`),
  ...deckRows('ASDFGH', 'IDC_FS_LOOP', (entry) => `${kDeckWord}_${entry}`),
  ...deckRows('VBNM', 'IDC_FS_EFFECTS', (n) => `${kDeckWord}_${['flanger', 'overloop', 'brake', 'stretch'][n]}`),
  { key: 'X', modifiers: 'deck', command: 'IDC_FS_PLAY', arg: kDeckWord },
  { key: 'C', modifiers: 'deck', command: 'IDC_FS_PAUSE', arg: kDeckWord },
  { key: 'Z', modifiers: 'deck', command: 'IDC_FS_STOP', arg: kDeckWord },
  { key: 'Q', modifiers: 'deck', command: 'IDC_FS_BEAT', arg: kDeckWord },
  { key: 'W', modifiers: 'deck', command: 'IDC_FS_SELECT', arg: kDeckWord },
  { key: 'E', modifiers: 'any', command: 'IDC_FS_AUTOMIX', arg: '' },
  { key: 'J', modifiers: 'any', command: 'IDC_FS_SWAP', arg: 'SET_1' },
  { key: 'K', modifiers: 'any', command: 'IDC_FS_SWAP', arg: 'SET_2' },
  { key: 'L', modifiers: 'any', command: 'IDC_FS_SWAP', arg: 'RESET' },
  { key: 'R', modifiers: 'any', command: 'StartRecording', arg: '' },
  { key: 'T', modifiers: 'any', command: 'StopRecording', arg: '' },
];

const kFirstFunctionKeyCode = 112;

// The virtual-key code of a key as printed: letters and digits are their
// character codes, F1..F12 are 112..123.
export function keyCode(key) {
  const functionKey = /^F(\d+)$/.exec(key);
  return functionKey ? kFirstFunctionKeyCode + Number(functionKey[1]) - 1 : key.charCodeAt(0);
}

let hints = new Map();  // "command arg" -> "Ctrl+X"
let alone = new Set();  // codes of the keys that act alone
let modified = new Set();  // codes of the keys that act with Control or Shift
const listeners = new Set();

function hintKey(command, arg) {
  return `${command} ${arg}`;
}

export function setShortcutTable(rows) {
  hints = new Map();
  alone = new Set();
  modified = new Set();
  for (const { key, modifiers, command, arg = '' } of rows) {
    (modifiers === 'none' ? alone : modified).add(keyCode(key));
    if (modifiers === 'deck') {
      for (const [deck, modifier] of Object.entries(kDeckModifiers)) {
        hints.set(hintKey(command, arg.replaceAll(kDeckWord, deck)), `${modifier}+${key}`);
      }
    } else {
      // Either modifier does; tooltips name Control.
      hints.set(hintKey(command, arg), modifiers === 'none' ? key : `${kDeckModifiers[1]}+${key}`);
    }
  }
  for (const listener of listeners) listener();
}

// The key that works a command with its argument ("Ctrl+X"), or "" when none does.
export function shortcutHint(command, arg = '') {
  return hints.get(hintKey(command, arg)) ?? '';
}

// Whether a key code is a shortcut: a key that acts alone (whatever the
// modifiers, which the program then ignores), or one used with Control or Shift.
export function isShortcutCode(code, withModifier) {
  return alone.has(code) || (withModifier && modified.has(code));
}

// Runs `listener` each time the table changes.
export function onShortcutTableChange(listener) {
  listeners.add(listener);
}

setShortcutTable(kPageTable);
