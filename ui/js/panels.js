// The seven panels over the movie (state section `panels`) and the options panel
// (section `options`).
//
// Panel numbers: 1 search, 2 tag editor, 3 options, 4 record, 5 playlists,
// 6 samples, 7 effects. One is in front (panels.front); the page shows that one.
// Elements with data-panels-field="name" show the text panels[name].

export class Panels {
  constructor(root, connection) {
    this.root = root;
    this.connection = connection;
    this.panels = [...root.querySelectorAll('.panel[data-panel]')];
    this.panelButtons = [...root.querySelectorAll('#topbar [data-panel]')];
    this.optionButtons = [...root.querySelectorAll('[data-selopt]')];
    this.device = root.querySelector('#cmbDevice');
    this.deviceNames = null;

    for (const button of this.optionButtons) {
      button.addEventListener('click', () => {
        connection.ui('SelOption', 'click', { index: Number(button.dataset.selopt) });
      });
    }
    this.device.addEventListener('change', () => {
      connection.ui('cmbDevice', 'change', { value: this.device.selectedIndex });
    });
  }

  showPanels(panels) {
    if (!panels) return;
    const front = Number(panels.front);
    for (const panel of this.panels) panel.classList.toggle('front', Number(panel.dataset.panel) === front);
    for (const button of this.panelButtons) button.classList.toggle('front', Number(button.dataset.panel) === front);
    for (const el of this.root.querySelectorAll('[data-panels-field]')) {
      const text = panels[el.dataset.panelsField];
      if (typeof text === 'string') el.textContent = text;
    }
  }

  showOptions(options) {
    if (!options) return;
    const captions = options.captions || [];
    this.optionButtons.forEach((button, i) => { button.textContent = captions[i] ?? ''; });
    const names = options.devices || [];
    // Rebuild the list only when the names change, so an open drop-down is not disturbed.
    const key = JSON.stringify(names);
    if (key !== this.deviceNames) {
      this.deviceNames = key;
      this.device.replaceChildren(...names.map((name, i) => new Option(name, String(i))));
    }
    const position = Number(options.device);
    this.device.selectedIndex = Number.isInteger(position) && position >= 0 && position < names.length ? position : -1;
  }
}
