// The keyboard shortcuts: which key works which command. The program owns the
// shortcuts (every key goes to it, and it acts); the page reads this table to
// name the keys in tooltips and to keep the browser off them.
//
// A row: {key, modifiers, command, arg, help}
//   key        as printed: "A".."Z", "0".."9", "F1".."F12"
//   modifiers  "deck": Control works deck 1 and Shift deck 2
//              "any":  Control or Shift, the same either way
//              "none": the key alone
//   command    the movie command the key works, with its argument (arg), where
//              {deck} stands for the deck the modifier picks; keys with no movie
//              command name the operation itself (PlaySample, StartRecording)
//   help       what the key (or its group of keys) does, for the help page
//
// The table is the program's (state section `keys`, which ShortcutHints passes
// to setShortcutTable); the page holds no copy. Until it arrives no key is a
// shortcut here: the keys still reach the program, which acts on them.

const kDeckModifiers = { 1: 'Ctrl', 2: 'Shift' };
const kDeckWord = '{deck}';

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
