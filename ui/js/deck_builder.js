// Builds the two players from one template (#deck-template in index.html), and
// their rows of cue, loop and effect buttons from one definition. Buttons carry
// their tooltip text in data-tip; the key that works them is added from the
// shortcut table (shortcut_hints.js).

const kCueSlots = 5;
const kLoops = [
  { label: '¼', tip: 'Loop 250 ms' },
  { label: '½', tip: 'Loop 500 ms' },
  { label: '1', tip: 'Loop 1 s' },
  { label: '2', tip: 'Loop 2 s' },
  { label: '4', tip: 'Loop 4 s' },
  { label: '8', tip: 'Loop 8 s' },
];
const kEffects = [
  { word: 'flanger', label: 'FLANGER' },
  { word: 'overloop', label: 'OVERLOOP' },
  { word: 'brake', label: 'BRAKE' },
  { word: 'stretch', label: 'STRETCH' },
];

// The words that make a deck of the template: {N} its number, {I} its index in
// the state's deck list, {AB}/{ab} its letter, {LR}/{lr} its side in the movie's paths.
const kDeckWords = [
  { N: '1', I: '0', AB: 'A', ab: 'a', LR: 'L', lr: 'l' },
  { N: '2', I: '1', AB: 'B', ab: 'b', LR: 'R', lr: 'r' },
];

function makeButton({ text, tip, fs, arg, className }) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = text;
  button.dataset.tip = tip;
  button.dataset.fs = fs;
  button.dataset.arg = arg;
  if (className) button.className = className;
  return button;
}

function buildCues(box, { N: deck }) {
  for (let slot = 0; slot < kCueSlots; slot++) {
    box.append(makeButton({ text: `SET ${slot + 1}`, tip: `Store cue point ${slot + 1}`,
      fs: 'IDC_FS_SET_QUE', arg: `${deck}_${slot}`, className: 'cue-set' }));
  }
  for (let slot = 0; slot < kCueSlots; slot++) {
    box.append(makeButton({ text: `CUE ${slot + 1}`, tip: `Go to cue point ${slot + 1}`,
      fs: 'IDC_FS_GET_QUE', arg: `${deck}_${slot}`, className: 'cue-get' }));
  }
}

function buildLoops(box, { N: deck, LR }) {
  kLoops.forEach((loop, entry) => {
    const button = makeButton({ text: loop.label, tip: loop.tip, fs: 'IDC_FS_LOOP', arg: `${deck}_${entry}` });
    // The loop clip stands at frame entry + 1 while that loop runs, 0 when none does.
    button.dataset.clip = `_root.${LR}loops_mc`;
    button.dataset.clipOn = String(entry + 1);
    box.append(button);
  });
}

function buildEffects(box, { N: deck, AB }) {
  kEffects.forEach((effect, n) => {
    const button = makeButton({ text: '', tip: effect.word, fs: 'IDC_FS_EFFECTS', arg: `${deck}_${effect.word}` });
    const led = document.createElement('span');
    led.className = 'led';
    button.append(led, effect.label);
    // Indicator clips have two frames: 1 while the effect is on.
    button.dataset.clip = `_root.effect${AB}${n + 1}`;
    button.dataset.clipOn = '1';
    box.append(button);
  });
}

// Puts Player A before the centre column and Player B after it, each with its
// rows of buttons; returns the two deck elements, deck 1 first.
export function buildDecks(root) {
  const template = root.querySelector('#deck-template');
  const centre = root.querySelector('#centre');
  return kDeckWords.map((words) => {
    const html = template.innerHTML.replace(/\{(\w+)\}/g, (whole, word) => words[word] ?? whole);
    centre.insertAdjacentHTML(words.N === '1' ? 'beforebegin' : 'afterend', html);
    const deck = words.N === '1' ? centre.previousElementSibling : centre.nextElementSibling;
    buildCues(deck.querySelector('.cues'), words);
    buildLoops(deck.querySelector('.loops'), words);
    buildEffects(deck.querySelector('.effects'), words);
    return deck;
  });
}
