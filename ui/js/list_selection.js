// Selection of a list box with extended selection, as a pure value.
//
// A selection is {selected: Set of positions, current: position or -1, anchor:
// position or -1}. `current` is the caret (the entry the list reports as its
// current one); `anchor` is where a Shift range starts. The rules are those of
// an extended-selection list box:
//   click              only that entry; it becomes current and the anchor
//   Ctrl+click         toggles that entry, keeps the others; current and anchor move there
//   Shift+click        exactly the range anchor..entry; the anchor stays
//   Ctrl+Shift+click   adds the range anchor..entry to what was selected
//   arrows, Home, End, Page Up/Down: like a click on the entry moved to
//     (with Shift, like a Shift+click; with Ctrl alone, only the caret moves)

export function emptySelection() {
  return { selected: new Set(), current: -1, anchor: -1 };
}

// The selection a list shows for the program's {selected: [...], current}.
// The anchor is kept when it is still inside the list, else it follows current.
export function selectionFrom(selected, current, count, previousAnchor = -1) {
  const set = new Set();
  for (const position of selected || []) {
    if (Number.isInteger(position) && position >= 0 && position < count) set.add(position);
  }
  const cur = Number.isInteger(current) && current >= 0 && current < count ? current : -1;
  const anchor = previousAnchor >= 0 && previousAnchor < count ? previousAnchor : cur;
  return { selected: set, current: cur, anchor };
}

function range(from, to) {
  const positions = [];
  const step = from <= to ? 1 : -1;
  for (let i = from; i !== to + step; i += step) positions.push(i);
  return positions;
}

export function clickSelection(sel, index, { shift = false, ctrl = false } = {}) {
  if (shift) {
    const anchor = sel.anchor >= 0 ? sel.anchor : index;
    const selected = ctrl ? new Set(sel.selected) : new Set();
    for (const i of range(anchor, index)) selected.add(i);
    return { selected, current: index, anchor };
  }
  if (ctrl) {
    const selected = new Set(sel.selected);
    if (selected.has(index)) selected.delete(index);
    else selected.add(index);
    return { selected, current: index, anchor: index };
  }
  return { selected: new Set([index]), current: index, anchor: index };
}

const kMoves = {
  ArrowUp: (cur) => cur - 1,
  ArrowDown: (cur) => cur + 1,
  Home: () => 0,
  End: (cur, count) => count - 1,
  PageUp: (cur, count, page) => cur - page,
  PageDown: (cur, count, page) => cur + page,
};

// The selection after a navigation key, or null when the key does not navigate.
export function keySelection(sel, key, count, pageRows, { shift = false, ctrl = false } = {}) {
  const move = kMoves[key];
  if (!move || count === 0) return null;
  const from = sel.current >= 0 ? sel.current : -1;
  const target = Math.max(0, Math.min(count - 1, from < 0 ? 0 : move(from, count, Math.max(1, pageRows))));
  if (ctrl && !shift) return { selected: new Set(sel.selected), current: target, anchor: sel.anchor };
  return clickSelection(sel, target, { shift });
}

// Positions in ascending order, as the program expects them.
export function selectedList(sel) {
  return [...sel.selected].sort((a, b) => a - b);
}
