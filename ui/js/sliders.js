// Sliders of the page: the state shows in them unless the user holds one, and
// they paint their played part.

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

// Wires a slider that sends its value through send(value) while it moves (or,
// with data-send-on="change", when released), once per value.
export function wireSlider(input, send) {
  trackHolding(input);
  let lastSent = null;
  input.addEventListener(input.dataset.sendOn === 'change' ? 'change' : 'input', () => {
    showSliderFill(input);
    if (input.value === lastSent) return;
    lastSent = input.value;
    send(input.value);
  });
  input.addEventListener('change', () => { lastSent = null; });
  showSliderFill(input);
}
