// The tooltips of the page's buttons name the keys that work them: an element
// with data-tip shows that text with the key of its command (data-fs, data-arg)
// from the shortcut table, "Play (Ctrl+X)", or the text alone when no key works
// it. They follow the table when it changes.

import { onShortcutTableChange, shortcutHint } from './shortcuts.js';

export class ShortcutHints {
  constructor() {
    this.show();
    onShortcutTableChange(() => this.show());
  }

  show() {
    for (const el of document.querySelectorAll('[data-tip]')) {
      const hint = el.dataset.fs === undefined ? '' : shortcutHint(el.dataset.fs, el.dataset.arg ?? '');
      el.title = hint ? `${el.dataset.tip} (${hint})` : el.dataset.tip;
    }
  }
}
