// The movie's controls: each sends its command with its argument.
//
// Markup declares what a control sends:
//   data-fs="CMD" data-arg="..."   a click sends CMD with that argument
//   data-fs-down="CMD"             a left mouse press sends CMD (the drag area)
//   data-fs-guarded="CMD"          a click sends CMD "0" then "1": the program acts on a
//                                  "1" that follows a send that did not act, so one click
//                                  acts exactly once whatever came before
//   data-fs-slide="CMD"            a slider of a deck sends CMD "deck_value" while it
//                                  moves (or, with data-send-on="change", when released)
// The two decks are built here from one template, and their rows of cue, loop and
// effect buttons from one definition.

import { setSliderValue, showSliderFill, trackHolding } from './surface_view.js';

const kLoops = [
  { label: '¼', title: 'Loop 250 ms', key: 'A' },
  { label: '½', title: 'Loop 500 ms', key: 'S' },
  { label: '1', title: 'Loop 1 s', key: 'D' },
  { label: '2', title: 'Loop 2 s', key: 'F' },
  { label: '4', title: 'Loop 4 s', key: 'G' },
  { label: '8', title: 'Loop 8 s', key: 'H' },
];
const kEffects = [
  { word: 'flanger', label: 'FLANGER', key: 'V' },
  { word: 'overloop', label: 'OVERLOOP', key: 'B' },
  { word: 'brake', label: 'BRAKE', key: 'N' },
  { word: 'stretch', label: 'STRETCH', key: 'M' },
];
const kCueSetKeys = ['1', '2', '3', '4', '5'];
const kCueGetKeys = ['6', '7', '8', '9', '0'];

// The words that make a deck of the template (see #deck-template in index.html).
// Control addresses deck 1 and Shift deck 2 in the key shortcuts.
const kDeckWords = [
  { N: '1', AB: 'A', ab: 'a', LR: 'L', lr: 'l', MOD: 'Ctrl' },
  { N: '2', AB: 'B', ab: 'b', LR: 'R', lr: 'r', MOD: 'Shift' },
];

function keyHint(deck, key) {
  return `${kDeckWords[deck - 1].MOD}+${key}`;
}

// Puts Player A before the centre column and Player B after it.
export function buildDecks(root) {
  const template = root.querySelector('#deck-template');
  const centre = root.querySelector('#centre');
  for (const words of kDeckWords) {
    const html = template.innerHTML.replace(/\{(\w+)\}/g, (whole, word) => words[word] ?? whole);
    centre.insertAdjacentHTML(words.N === '1' ? 'beforebegin' : 'afterend', html);
  }
}

function makeButton({ text, title, fs, arg, className }) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = text;
  button.title = title;
  button.dataset.fs = fs;
  button.dataset.arg = arg;
  if (className) button.className = className;
  return button;
}

// Builds the cue, loop and effect rows of both decks (before the surface binds paths).
export function buildDeckRows(root) {
  for (const box of root.querySelectorAll('[data-cues]')) {
    const deck = Number(box.dataset.cues);
    for (let slot = 0; slot < 5; slot++) {
      box.append(makeButton({ text: `SET ${slot + 1}`, title: `Store cue point ${slot + 1} (${keyHint(deck, kCueSetKeys[slot])})`,
        fs: 'IDC_FS_SET_QUE', arg: `${deck}_${slot}`, className: 'cue-set' }));
    }
    for (let slot = 0; slot < 5; slot++) {
      box.append(makeButton({ text: `CUE ${slot + 1}`, title: `Go to cue point ${slot + 1} (${keyHint(deck, kCueGetKeys[slot])})`,
        fs: 'IDC_FS_GET_QUE', arg: `${deck}_${slot}`, className: 'cue-get' }));
    }
  }
  for (const box of root.querySelectorAll('[data-loops]')) {
    const deck = Number(box.dataset.loops);
    kLoops.forEach((loop, entry) => {
      const button = makeButton({ text: loop.label, title: `${loop.title} (${keyHint(deck, loop.key)})`, fs: 'IDC_FS_LOOP', arg: `${deck}_${entry}` });
      // The loop clip stands at frame entry + 1 while that loop runs, 0 when none does.
      button.dataset.clip = box.dataset.loopClip;
      button.dataset.clipOn = String(entry + 1);
      box.append(button);
    });
  }
  for (const box of root.querySelectorAll('[data-effects]')) {
    const deck = Number(box.dataset.effects);
    kEffects.forEach((effect, n) => {
      const button = makeButton({ text: '', title: `${effect.label.toLowerCase()} (${keyHint(deck, effect.key)})`, fs: 'IDC_FS_EFFECTS', arg: `${deck}_${effect.word}` });
      const led = document.createElement('span');
      led.className = 'led';
      button.append(led, effect.label);
      // Indicator clips have two frames: 1 while the effect is on.
      button.dataset.clip = `_root.effect${box.dataset.side}${n + 1}`;
      button.dataset.clipOn = '1';
      box.append(button);
    });
  }
}

function deckOf(element) {
  return Number(element.closest('[data-deck]')?.dataset.deck || 1);
}

// A slider that sends "deck_value" only when its value differs from the last one sent.
function wireDeckSlider(input, connection) {
  trackHolding(input);
  let lastSent = null;
  const send = () => {
    showSliderFill(input);
    if (input.value === lastSent) return;
    lastSent = input.value;
    connection.fs(input.dataset.fsSlide, `${deckOf(input)}_${input.value}`);
  };
  input.addEventListener(input.dataset.sendOn === 'change' ? 'change' : 'input', send);
  input.addEventListener('change', () => { lastSent = null; });
  showSliderFill(input);
}

export function wireControls(root, connection, { focusMovie }) {
  root.addEventListener('click', (event) => {
    const guarded = event.target.closest('[data-fs-guarded]');
    if (guarded) {
      connection.fs(guarded.dataset.fsGuarded, '0');
      connection.fs(guarded.dataset.fsGuarded, '1');
      return;
    }
    const control = event.target.closest('[data-fs]');
    if (!control) return;
    connection.fs(control.dataset.fs, control.dataset.arg ?? '');
    // After a movie command the movie keeps the keyboard, so the shortcuts go on working.
    if (control.dataset.fs !== 'IDC_FS_EXIT') focusMovie();
  });
  root.addEventListener('mousedown', (event) => {
    const control = event.target.closest('[data-fs-down]');
    if (control && event.button === 0) connection.fs(control.dataset.fsDown, '');
  });
  for (const input of root.querySelectorAll('[data-fs-slide]')) wireDeckSlider(input, connection);

  // The crossfader runs -100 (Player A only) .. 100 (Player B only).
  const crossfader = root.querySelector('#crossfader');
  trackHolding(crossfader);
  let lastFade = null;
  crossfader.addEventListener('input', () => {
    if (crossfader.value === lastFade) return;
    lastFade = crossfader.value;
    connection.fs('IDC_FS_FADE', crossfader.value);
  });
  crossfader.addEventListener('change', () => { lastFade = null; });
}

// Values of the state tree that the movie's sliders show (beyond the surface vars).
export function showMixerState(root, state) {
  const decks = state.decks || [];
  for (const input of root.querySelectorAll('[data-deck-field]')) {
    const value = decks[deckOf(input) - 1]?.[input.dataset.deckField];
    if (value !== undefined) setSliderValue(input, value);
  }
  for (const text of root.querySelectorAll('[data-deck-value]')) {
    const value = decks[deckOf(text) - 1]?.[text.dataset.deckValue];
    if (value !== undefined) text.textContent = String(value);
  }
  const crossfader = state.mixer?.crossfader;
  if (crossfader !== undefined) setSliderValue(root.querySelector('#crossfader'), crossfader * 2 - 100);
  // Pitch as the change of speed it gives: (value - 50) / PitchRange.
  const pitchRange = Number(state.options?.PitchRange) || 100;
  for (const readout of root.querySelectorAll('[data-pitch-readout]')) {
    const value = Number(state.surface?.vars?.[readout.dataset.pitchReadout] ?? 50);
    const percent = ((value - 50) / pitchRange) * 100;
    readout.textContent = `${percent > 0 ? '+' : ''}${percent.toFixed(1)}%`;
  }
}
