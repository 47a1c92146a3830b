// The skin: the program loads the theme at start-up and names the look of each
// window and button; this view links the theme's stylesheet and marks each
// control with its look (data-look), which the stylesheet dresses.
//   skin   {stylesheet, window, menu, looks: [{control, index, look}], about: {labels, buttons}}

const kAboutLabels = '#about .about-name, #about .about-version, #about .about-text, #about .about-notice, #about .about-contact';
const kAboutButtons = '#about .about-ok, #about .about-sysinfo-btn';

function controlElements(control, index) {
  if (control === 'barraboton') return [...document.querySelectorAll(`[data-tooltip="barraboton"][data-index="${index}"]`)];
  const element = document.getElementById(control);
  return element ? [element] : [];
}

export class ThemeView {
  constructor({ stage }) {
    this.stage = stage;
    this.sections = ['skin'];
  }

  update(state) {
    const skin = state.skin;
    if (!skin?.stylesheet) return;
    let link = document.getElementById('theme-css');
    if (!link) {
      link = document.createElement('link');
      link.id = 'theme-css';
      link.rel = 'stylesheet';
      document.head.append(link);
    }
    if (link.getAttribute('href') !== skin.stylesheet) link.setAttribute('href', skin.stylesheet);
    this.stage.dataset.look = skin.window;
    const menu = document.getElementById('Mn');
    if (menu) menu.dataset.look = skin.menu;
    for (const { control, index, look } of skin.looks || []) {
      for (const element of controlElements(control, index)) element.dataset.look = look;
    }
    for (const element of document.querySelectorAll(kAboutLabels)) element.dataset.look = skin.about?.labels;
    for (const element of document.querySelectorAll(kAboutButtons)) element.dataset.look = skin.about?.buttons;
  }
}
