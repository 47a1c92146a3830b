// The tooltips of the page's buttons name the keys that work them: an element
// with data-tip shows that text with the key of its command (data-fs, data-arg,
// or data-key-command for an operation that has a key but no movie command)
// from the program's shortcut table (state section `keys`), "Play (Ctrl+X)",
// or the text alone when no key works it.

import { onShortcutTableChange, setShortcutTable, shortcutHint } from './shortcuts.js';

export class ShortcutHints {
  constructor() {
    this.sections = ['keys'];
    this.show();
    onShortcutTableChange(() => this.show());
  }

  update({ keys }) {
    if (Array.isArray(keys)) setShortcutTable(keys);
  }

  show() {
    for (const el of document.querySelectorAll('[data-tip]')) {
      const command = el.dataset.keyCommand ?? el.dataset.fs;
      const hint = command === undefined ? '' : shortcutHint(command, el.dataset.arg ?? '');
      el.title = hint ? `${el.dataset.tip} (${hint})` : el.dataset.tip;
    }
  }
}
