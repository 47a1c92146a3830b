// The list selection rules of the page (a pure module, run without a browser):
// the keyboard moves and the reading of the program's selection. Mouse clicks
// are covered in the browser by playlist_panel.test.js.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clickSelection, keySelection, selectedList, selectionFrom } from '../../ui/js/list_selection.js';

const at = (selected, current, anchor = current) => ({ selected: new Set(selected), current, anchor });
const plain = (sel) => sel && { selected: selectedList(sel), current: sel.current, anchor: sel.anchor };

test('navigation keys move the caret within the list, with Shift extending and Ctrl moving the caret alone', () => {
  const count = 100;
  const page = 10;
  const cases = [
    // [from, key, modifiers, expected]
    [at([5], 5), 'ArrowDown', {}, { selected: [6], current: 6, anchor: 6 }],
    [at([5], 5), 'ArrowUp', { shift: true }, { selected: [4, 5], current: 4, anchor: 5 }],
    [at([0], 0), 'ArrowUp', {}, { selected: [0], current: 0, anchor: 0 }],
    [at([95], 95), 'PageDown', {}, { selected: [99], current: 99, anchor: 99 }],
    [at([30], 30), 'PageUp', { shift: true }, { selected: [20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30], current: 20, anchor: 30 }],
    [at([40, 42], 42), 'Home', {}, { selected: [0], current: 0, anchor: 0 }],
    [at([40, 42], 42, 40), 'End', { shift: true }, { selected: [...Array(60).keys()].map((i) => i + 40), current: 99, anchor: 40 }],
    [at([40, 42], 42), 'ArrowDown', { ctrl: true }, { selected: [40, 42], current: 43, anchor: 42 }],
    // Nothing current yet: any move starts at the first entry.
    [at([], -1), 'ArrowDown', {}, { selected: [0], current: 0, anchor: 0 }],
  ];
  for (const [from, key, mods, expected] of cases) {
    assert.deepEqual(plain(keySelection(from, key, count, page, mods)), expected, `${key} ${JSON.stringify(mods)}`);
  }
  assert.equal(keySelection(at([1], 1), 'KeyA', count, page), null);
  assert.equal(keySelection(at([], -1), 'ArrowDown', 0, page), null);
});

test("the program's selection is taken within the list's bounds, keeping a valid anchor", () => {
  assert.deepEqual(plain(selectionFrom([3, 9, -1, 2.5, 40], 9, 10, 3)), { selected: [3, 9], current: 9, anchor: 3 });
  assert.deepEqual(plain(selectionFrom([1], 12, 10, 15)), { selected: [1], current: -1, anchor: -1 });
  assert.deepEqual(plain(selectionFrom(undefined, 4, 10)), { selected: [], current: 4, anchor: 4 });
  // A Shift+click with no anchor yet selects the entry alone.
  assert.deepEqual(plain(clickSelection(at([], -1), 6, { shift: true })), { selected: [6], current: 6, anchor: 6 });
});
