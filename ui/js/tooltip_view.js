// The tooltip window of the panel buttons. The program decides what it shows
// and when it hides (its 2-second timer); the page reports the pointer entering
// a button that has a tooltip, or the movie around them, and draws the window:
//   tooltip   {text, visible, left, top}: left/top in movie pixels, already
//             3 px right of and 8 px below the pointer
// The buttons: the playlist buttons (data-tooltip="barraboton" with their
// data-index), and those named by id below. The browser's own tooltips of these
// buttons stay empty, so only this one shows.

const kButtonIds = ['cmdSwapList', 'CStart', 'cmdStopSearch', 'cmdRecord', 'cmdStop', 'RecFileBrowse'];
const kSelector = ['[data-tooltip]', ...kButtonIds.map((id) => `#${id}`)].join(',');

export class TooltipView {
  constructor({ stage, connection }) {
    this.stage = stage;
    this.element = document.getElementById('tooltip');
    this.sections = ['tooltip'];
    this.visible = false;
    this.over = null; // the button the pointer is over
    stage.addEventListener('pointerover', (event) => {
      const button = event.target instanceof Element ? event.target.closest(kSelector) : null;
      if (button === this.over) return;
      this.over = button;
      if (button) {
        const { x, y } = this.moviePoint(event);
        const control = button.dataset.tooltip || button.id;
        const index = button.dataset.tooltip ? Number(button.dataset.index) : undefined;
        connection.ui(control, 'mousemove', { index, value: { x, y } });
      } else if (this.visible) {
        connection.ui('surface', 'mousemove');
      }
    });
  }

  // The pointer in the movie's own pixels (the stage is scaled to the window).
  moviePoint(event) {
    const rect = this.stage.getBoundingClientRect();
    const scale = rect.width / this.stage.offsetWidth || 1;
    return { x: Math.round((event.clientX - rect.left) / scale), y: Math.round((event.clientY - rect.top) / scale) };
  }

  update(state) {
    const tip = state.tooltip || {};
    this.visible = tip.visible === true;
    this.element.hidden = !this.visible;
    this.element.textContent = tip.text ?? '';
    this.element.style.left = `${tip.left ?? 0}px`;
    this.element.style.top = `${tip.top ?? 0}px`;
  }
}
