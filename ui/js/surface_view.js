// Shows the movie model (the state section `surface`) in the page.
//
// Elements name what they show by movie path:
//   data-var="path"    the text of a var; data-bind says how it is shown:
//                        "text" (default) as text, "range" as a slider's value,
//                        "meter" as a level 0..100 (a vertical scale percent),
//                        "flag" as lit when the var is "1"
//   data-clip="clip"   the frame of a clip, written to data-frame; with
//                      data-clip-on="n" the element is also "on" at frame n
// Nothing is read back: the program owns the model.

export function isUserHolding(input) {
  return input.dataset.holding === '1';
}

// Marks a slider as held while the pointer drags it, so that state pushes do not
// pull it from under the user's hand.
export function trackHolding(input) {
  input.addEventListener('pointerdown', () => { input.dataset.holding = '1'; });
  const release = () => { delete input.dataset.holding; };
  input.addEventListener('pointerup', release);
  input.addEventListener('pointercancel', release);
  input.addEventListener('blur', release);
}

export function setSliderValue(input, value) {
  if (isUserHolding(input)) return;
  const number = Number(value);
  if (!Number.isFinite(number)) return;
  input.value = String(number);
  showSliderFill(input);
}

// Sliders paint their played part through --fill.
export function showSliderFill(input) {
  const min = Number(input.min), max = Number(input.max);
  input.style.setProperty('--fill', `${((Number(input.value) - min) / (max - min)) * 100}%`);
}

function clampPercent(text) {
  const n = Number(text);
  return Number.isFinite(n) ? Math.max(0, Math.min(100, n)) : 0;
}

const kShowVar = {
  text: (el, value) => {
    if (el.textContent !== value) el.textContent = value;
  },
  range: (el, value) => setSliderValue(el, value),
  meter: (el, value) => el.style.setProperty('--level', `${clampPercent(value)}%`),
  flag: (el, value) => el.classList.toggle('lit', value === '1'),
};

export class SurfaceView {
  constructor(root) {
    this.vars = new Map();
    this.clips = new Map();
    for (const el of root.querySelectorAll('[data-var]')) {
      const list = this.vars.get(el.dataset.var) || [];
      list.push(el);
      this.vars.set(el.dataset.var, list);
    }
    for (const el of root.querySelectorAll('[data-clip]')) {
      const list = this.clips.get(el.dataset.clip) || [];
      list.push(el);
      this.clips.set(el.dataset.clip, list);
    }
  }

  // Paths the page shows, for checks that every path the program writes has a place.
  boundPaths() {
    return { vars: [...this.vars.keys()], clips: [...this.clips.keys()] };
  }

  update(surface) {
    const vars = surface?.vars || {};
    const frames = surface?.frames || {};
    for (const [path, elements] of this.vars) {
      // A var never written shows its design text.
      if (!(path in vars)) continue;
      const value = String(vars[path]);
      for (const el of elements) kShowVar[el.dataset.bind || 'text'](el, value);
    }
    for (const [clip, elements] of this.clips) {
      const frame = Number(frames[clip] ?? 0);
      for (const el of elements) {
        el.dataset.frame = String(frame);
        if (el.dataset.clipOn !== undefined) el.classList.toggle('on', frame === Number(el.dataset.clipOn));
      }
    }
  }
}
