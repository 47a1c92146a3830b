// A scrolling list that draws only the rows in view, so a list of any length
// (tens of thousands of playlist entries) scrolls as lightly as a short one.
//
// Rows have one fixed height. The list owns a pool of row elements, places them
// at the scroll position, and asks renderRow(element, position) to fill each;
// rows carry their position in data-index, so event handlers find it with
// rowIndexOf(event).

import { clickSelection, keySelection } from './list_selection.js';

const kOverscanRows = 4;

export class VirtualList {
  constructor(container, { rowHeight, renderRow, emptyText = '' }) {
    this.container = container;
    this.rowHeight = rowHeight;
    this.renderRow = renderRow;
    this.emptyText = emptyText;
    this.count = 0;
    this.first = -1;
    this.last = -1;
    this.pool = [];
    container.style.setProperty('--row-h', `${rowHeight}px`);
    this.spacer = document.createElement('div');
    this.spacer.className = 'vlist-spacer';
    this.empty = document.createElement('div');
    this.empty.className = 'vlist-empty';
    container.append(this.spacer, this.empty);
    container.addEventListener('scroll', () => this.draw(false), { passive: true });
    // A list that starts hidden (a panel behind another) has no height until shown.
    new ResizeObserver(() => this.draw(true)).observe(container);
  }

  setCount(count) {
    this.count = count;
    this.spacer.style.height = `${count * this.rowHeight}px`;
    this.empty.textContent = count === 0 ? this.emptyText : '';
    this.empty.hidden = count !== 0 || !this.emptyText;
    this.draw(true);
  }

  // Number of whole rows that fit in view (the page of Page Up and Page Down).
  pageRows() {
    return Math.max(1, Math.floor(this.container.clientHeight / this.rowHeight));
  }

  // Redraws the rows in view; `all` also refills rows whose position did not change.
  draw(all = true) {
    const height = this.container.clientHeight;
    const top = this.container.scrollTop;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - kOverscanRows);
    const last = Math.min(this.count, Math.ceil((top + height) / this.rowHeight) + kOverscanRows) - 1;
    if (!all && first === this.first && last === this.last) return;
    this.first = first;
    this.last = last;
    const needed = Math.max(0, last - first + 1);
    while (this.pool.length < needed) {
      const row = document.createElement('div');
      row.className = 'vlist-row';
      row.setAttribute('role', 'option');
      this.container.append(row);
      this.pool.push(row);
    }
    for (let k = 0; k < this.pool.length; k++) {
      const row = this.pool[k];
      if (k >= needed) {
        row.hidden = true;
        continue;
      }
      const index = first + k;
      row.hidden = false;
      row.dataset.index = index;
      row.style.transform = `translateY(${index * this.rowHeight}px)`;
      this.renderRow(row, index);
    }
  }

  // Scrolls the least needed to show the row at `index` whole.
  scrollToIndex(index) {
    if (index < 0 || index >= this.count) return;
    const top = index * this.rowHeight;
    const bottom = top + this.rowHeight;
    const view = this.container;
    if (top < view.scrollTop) view.scrollTop = top;
    else if (bottom > view.scrollTop + view.clientHeight) view.scrollTop = bottom - view.clientHeight;
  }

  // Position of the row an event happened on, or -1.
  rowIndexOf(event) {
    const row = event.target.closest('.vlist-row');
    if (!row || !this.container.contains(row) || row.hidden) return -1;
    return Number(row.dataset.index);
  }
}

// Mouse and keyboard selection on a VirtualList, as a list box does it: a press
// selects, a double-click activates, the arrows, Home, End and the Page keys
// move. multiple() tells whether Shift and Ctrl extend the selection; get()
// gives the selection now; change(selection) receives each new one.
export function bindListSelection(list, { multiple, get, change, activate }) {
  const container = list.container;
  const mods = (event) => (multiple() ? { shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey } : {});
  container.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const index = list.rowIndexOf(event);
    if (index < 0) return;
    event.preventDefault();  // no text selection; focus is given below
    container.focus({ preventScroll: true });
    change(clickSelection(get(), index, mods(event)));
  });
  container.addEventListener('dblclick', (event) => {
    const index = list.rowIndexOf(event);
    if (index >= 0) activate(index);
  });
  container.addEventListener('keydown', (event) => {
    const next = keySelection(get(), event.key, list.count, list.pageRows(), mods(event));
    if (!next) return;
    event.preventDefault();
    list.scrollToIndex(next.current);
    change(next);
  });
}
