// The music library (state section `library`: {tracks, scanning:{running,
// done, total}, analysing, query, results:{rev, count, changed}, crates:[{id,
// name, tracks}], folders, problems}). It covers the centre (panels and mixer) when
// opened with the Library button, and closes with Escape or the button.
//
// Rows come in pages from GET /api/library?query=&offset=&limit=&sort= as the
// list scrolls: never all of them. Each keystroke in the search box asks for
// the first page at once; an answer for an older text is dropped. The text
// reaches the state (POST /api/library/query) once typing pauses.
//
// Keys (the program hears none of them while the library has the focus):
// arrows, Page keys, Home and End move; Enter loads the track on Player A,
// Shift+Enter on Player B (paused); Alt+1 and Alt+2 add it to play list A
// or B; Ctrl+F goes to the search box; Escape closes. Rows can be dragged
// onto a deck, a play list or a crate.

import { apiUrl, getJson, token } from './connection.js';
import { VirtualList } from './virtual_list.js';

const kRowPx = 16;
const kPageRows = 100;
const kStateDelayMs = 400;
const kColumnsKey = 'quillon.library.columns';

// Every column: its sort name, heading, width and text.
const kColumns = [
  { id: 'artist', head: 'Artist', width: '1.3fr', text: (r) => r.artist },
  { id: 'title', head: 'Title', width: '1.6fr', text: (r) => r.title || r.path.split('/').pop() },
  { id: 'album', head: 'Album', width: '1fr', text: (r) => r.album },
  { id: 'genre', head: 'Genre', width: '.8fr', text: (r) => r.genre },
  { id: 'bpm', head: 'BPM', width: '34px', text: (r) => (r.bpm ? r.bpm.toFixed(1) : '') },
  { id: 'key', head: 'Key', width: '26px', text: (r) => r.key },
  { id: 'length', head: 'Time', width: '42px', text: (r) => time(r.lengthMs) },
  { id: 'loudness', head: 'LUFS', width: '40px', text: (r) => (r.loudness == null ? '' : r.loudness.toFixed(1)) },
  { id: 'bitrate', head: 'kbps', width: '36px', text: (r) => (r.bitrate ? String(r.bitrate) : '') },
  { id: 'format', head: 'Type', width: '36px', text: (r) => r.format },
  { id: 'added', head: 'Added', width: '70px', text: (r) => date(r.addedAt) },
  { id: 'plays', head: 'Plays', width: '36px', text: (r) => (r.playCount ? String(r.playCount) : '') },
  { id: 'lastPlayed', head: 'Last played', width: '70px', text: (r) => date(r.lastPlayed) },
  { id: 'rating', head: 'Rating', width: '46px', text: (r) => '★'.repeat(r.rating || 0) },
];
const kDefaultColumns = ['artist', 'title', 'bpm', 'key'];

function time(ms) {
  if (!ms) return '';
  const s = Math.round(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function date(ms) {
  return ms ? new Date(ms).toISOString().slice(0, 10) : '';
}

async function post(path, body) {
  const res = await fetch(apiUrl(path), {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'X-Quillon-Token': token },
    body: JSON.stringify(body),
  });
  if (!res.ok) {
    const answer = await res.json().catch(() => ({}));
    throw new Error(answer.error || `${res.status}`);
  }
}

export class LibraryView {
  constructor({ stage, focusMovie }) {
    this.sections = ['library', 'decks'];
    this.focusMovie = focusMovie;
    this.root = stage.querySelector('#library');
    this.search = this.root.querySelector('#lib-search');
    this.rowsEl = this.root.querySelector('#lib-rows');
    this.headEl = this.root.querySelector('#lib-head');
    this.cratesEl = this.root.querySelector('#lib-crates');
    this.countEl = this.root.querySelector('#lib-count');
    this.scanEl = this.root.querySelector('#lib-scan');
    this.stopEl = this.root.querySelector('#lib-stop');
    this.keyButtons = [...this.root.querySelectorAll('[data-key-deck]')];
    this.columnsEl = this.root.querySelector('#lib-columns');
    this.sort = 'artist';
    this.crate = 0;
    this.selected = -1;
    this.count = 0;
    this.generation = 0;  // the text and order asked for: answers for older ones are dropped
    this.rowsRev = 0;  // the library's rows changed under the same text this many times
    this.pages = new Map();  // page number -> {rows, rev}, for this.generation
    this.pending = new Map();  // page number -> the rowsRev it was asked at
    this.changed = -1;  // the library's results.changed last seen
    this.stateTimer = 0;
    this.columns = this.loadColumns();
    this.list = new VirtualList(this.rowsEl, { rowHeight: kRowPx, renderRow: (el, i) => this.renderRow(el, i), emptyText: 'No tracks' });

    stage.querySelector('#btn-library').addEventListener('click', () => this.toggle());
    this.root.querySelector('#lib-close').addEventListener('click', () => this.toggle(false));
    this.root.querySelector('#lib-add').addEventListener('click', () => post('/api/library/folders', {}).catch(() => {}));
    this.stopEl.addEventListener('click', () => post('/api/library/scan', { stop: true }).catch(() => {}));
    this.root.querySelector('#lib-new-crate').addEventListener('click', () => this.newCrate());
    this.search.addEventListener('input', () => this.refetch(true));
    this.root.addEventListener('keydown', (event) => this.key(event));
    this.rowsEl.addEventListener('mousedown', (event) => {
      const i = this.list.rowIndexOf(event);
      if (i >= 0) this.select(i);
    });
    this.rowsEl.addEventListener('dblclick', (event) => {
      const i = this.list.rowIndexOf(event);
      if (i >= 0) this.load(i, 1);
    });
    this.rowsEl.addEventListener('dragstart', (event) => {
      const row = this.rowAt(this.list.rowIndexOf(event));
      if (!row) return;
      event.dataTransfer.setData('application/x-quillon-path', row.path);
      event.dataTransfer.setData('text/plain', row.path);
    });
    this.cratesEl.addEventListener('click', (event) => {
      const item = event.target.closest('[data-crate]');
      if (!item) return;
      this.crate = Number(item.dataset.crate);
      this.drawCrates();
      this.refetch(true);
    });
    this.dropOn(this.cratesEl, (path, event) => {
      const item = event.target.closest('[data-crate]');
      const id = item && Number(item.dataset.crate);
      if (id) post('/api/library/crates', { action: 'add', id, paths: [path] }).catch(() => {});
    });
    for (const deck of stage.querySelectorAll('.deck[data-deck]')) {
      this.dropOn(deck, (path) => post('/api/library/load', { path, deck: Number(deck.dataset.deck) }).catch(() => {}));
    }
    const playlist = stage.querySelector('#pl-list');
    if (playlist) {
      this.dropOn(playlist, () => {}, (path) => {
        const list = this.state?.panels?.lblPL === 'PLAY LIST B' ? 2 : 1;
        post('/api/library/playlist', { paths: [path], deck: list }).catch(() => {});
      });
    }
    for (const button of this.keyButtons) {
      button.addEventListener('click', () => this.mixWith(Number(button.dataset.keyDeck)));
    }
    this.buildColumns();
  }

  loadColumns() {
    try {
      const saved = JSON.parse(localStorage.getItem(kColumnsKey));
      if (Array.isArray(saved) && saved.every((id) => kColumns.some((c) => c.id === id))) return saved;
    } catch { /* none saved */ }
    return kDefaultColumns;
  }

  // A drop target for dragged rows; `take` gets the row's path.
  dropOn(el, take, takeInstead) {
    el.addEventListener('dragover', (event) => {
      if (event.dataTransfer.types.includes('application/x-quillon-path')) event.preventDefault();
    });
    el.addEventListener('drop', (event) => {
      const path = event.dataTransfer.getData('application/x-quillon-path');
      if (!path) return;
      event.preventDefault();
      (takeInstead || take)(path, event);
    });
  }

  buildColumns() {
    const shown = kColumns.filter((c) => this.columns.includes(c.id));
    this.template = shown.map((c) => c.width).join(' ');
    this.shown = shown;
    this.headEl.style.gridTemplateColumns = this.template;
    this.headEl.replaceChildren(...shown.map((c) => {
      const b = document.createElement('button');
      b.className = 'lib-col';
      b.dataset.sort = c.id;
      const dir = this.sort === c.id ? ' ▲' : this.sort === `-${c.id}` ? ' ▼' : '';
      b.textContent = c.head + dir;
      b.addEventListener('click', () => {
        this.sort = this.sort === c.id ? `-${c.id}` : c.id;
        this.buildColumns();
        this.refetch(true);
      });
      return b;
    }));
    this.columnsEl.replaceChildren(...kColumns.map((c) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = this.columns.includes(c.id);
      box.addEventListener('change', () => {
        this.columns = kColumns.map((k) => k.id).filter((id) => (id === c.id ? box.checked : this.columns.includes(id)));
        if (this.columns.length === 0) this.columns = ['title'];
        localStorage.setItem(kColumnsKey, JSON.stringify(this.columns));
        this.buildColumns();
        this.list.draw(true);
      });
      label.append(box, c.head);
      return label;
    }));
  }

  toggle(open = this.root.hidden) {
    this.root.hidden = !open;
    document.getElementById('stage').classList.toggle('library-open', open);
    if (open) {
      this.search.focus();
      this.refetch(false);
    } else {
      this.focusMovie();
    }
  }

  query() {
    const text = this.search.value;
    return this.crate ? `${text} crate:${this.crate}` : text;
  }

  // Asks for the first page anew: `fresh` when the query or order changed.
  refetch(fresh) {
    this.generation += 1;
    this.pages.clear();
    this.pending.clear();
    if (fresh) {
      this.selected = this.count ? 0 : -1;
      this.rowsEl.scrollTop = 0;
      clearTimeout(this.stateTimer);
      this.stateTimer = setTimeout(() => {
        post('/api/library/query', { query: this.query(), sort: this.sort }).catch(() => {});
      }, kStateDelayMs);
    }
    this.fetchPage(Math.floor(Math.max(0, this.list.first) / kPageRows));
  }

  // The library's rows changed (a scan, the analysis, a play) while the text
  // stayed: the pages in view are asked again, and shown as they are until
  // the new copies come. An answer on its way is never dropped for this,
  // only asked again after it, so a steady stream of changes (the analysis
  // filling rows) cannot keep the typed text's rows from being drawn.
  reload() {
    this.rowsRev += 1;
    const last = Math.max(this.list.first, this.list.last);
    for (let page = Math.floor(Math.max(0, this.list.first) / kPageRows); page <= Math.floor(Math.max(0, last) / kPageRows); page += 1) {
      this.fetchPage(page);
    }
  }

  async fetchPage(page) {
    if (this.pending.has(page) || this.pages.get(page)?.rev === this.rowsRev) return;
    const generation = this.generation;
    const rev = this.rowsRev;
    this.pending.set(page, rev);
    const started = performance.now();
    let answer;
    try {
      answer = await getJson('/api/library', { query: this.query(), offset: page * kPageRows, limit: kPageRows, sort: this.sort });
    } catch (error) {
      if (generation !== this.generation) return;  // the newer text has its own asks
      this.pending.delete(page);
      // Another page's newer search went first: ask again while this text stands.
      if (/superseded/.test(error.message)) this.fetchPage(page);
      return;
    }
    if (generation !== this.generation) return;  // an older text's answer
    this.pending.delete(page);
    this.pages.set(page, { rows: answer.rows, rev });
    if (this.selected >= answer.count) this.selected = answer.count - 1;
    if (this.selected < 0 && answer.count) this.selected = 0;
    if (answer.count !== this.count) {
      this.count = answer.count;
      this.list.setCount(this.count);  // draws
    } else {
      this.list.draw(true);
    }
    this.more = Boolean(answer.more);
    this.countEl.textContent = this.countText(this.state?.library?.tracks ?? this.count);
    // For the benchmark: when the rows of the newest text were drawn.
    window.quillonLibraryShown = { query: this.query(), ms: performance.now() - started, at: performance.now() };
    // The rows changed again while this page was on its way.
    if (rev !== this.rowsRev) this.fetchPage(page);
  }

  // "1050+ of 100000" while the server has counted only part of a large result.
  countText(tracks) {
    return `${this.count}${this.more ? '+' : ''} of ${tracks}`;
  }

  rowAt(i) {
    if (i < 0) return null;
    return this.pages.get(Math.floor(i / kPageRows))?.rows[i % kPageRows] || null;
  }

  renderRow(el, i) {
    const row = this.rowAt(i);
    el.classList.toggle('selected', i === this.selected);
    el.draggable = Boolean(row);
    el.style.gridTemplateColumns = this.template;
    if (!row) {
      el.replaceChildren();
      this.fetchPage(Math.floor(i / kPageRows));
      return;
    }
    // A page from before the rows changed stays shown while its new copy comes.
    if (this.pages.get(Math.floor(i / kPageRows)).rev !== this.rowsRev) this.fetchPage(Math.floor(i / kPageRows));
    el.classList.toggle('missing', row.missing);
    el.title = row.missing ? `Missing: ${row.path}` : row.path;
    el.replaceChildren(...this.shown.map((c) => {
      const cell = document.createElement('span');
      cell.className = `lib-cell c-${c.id}`;
      cell.textContent = c.text(row) ?? '';
      return cell;
    }));
  }

  select(i) {
    this.selected = Math.max(0, Math.min(this.count - 1, i));
    this.list.scrollToIndex(this.selected);
    this.list.draw(true);
  }

  load(i, deck) {
    const row = this.rowAt(i);
    if (row) post('/api/library/load', { path: row.path, deck }).catch(() => {});
  }

  key(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      this.toggle(false);
      return;
    }
    if (event.ctrlKey && (event.key === 'f' || event.key === 'F')) {
      event.preventDefault();
      this.search.focus();
      this.search.select();
      return;
    }
    const page = this.list.pageRows();
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves) {
      event.preventDefault();
      this.select(this.selected + moves[event.key]);
      return;
    }
    if ((event.key === 'Home' || event.key === 'End') && event.target !== this.search) {
      event.preventDefault();
      this.select(event.key === 'Home' ? 0 : this.count - 1);
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      this.load(this.selected, event.shiftKey ? 2 : 1);
      return;
    }
    if (event.altKey && (event.key === '1' || event.key === '2')) {
      event.preventDefault();
      const row = this.rowAt(this.selected);
      if (row) post('/api/library/playlist', { paths: [row.path], deck: Number(event.key) }).catch(() => {});
    }
  }

  // Adds the filter of keys that mix with the deck's key to the search.
  mixWith(deck) {
    const wheel = this.state?.decks?.[deck - 1]?.key?.wheel;
    if (!wheel) return;
    const text = this.search.value.replace(/\bkey:\S+\s*/g, '').trim();
    this.search.value = `${text} key:${wheel}`.trim();
    this.refetch(true);
  }

  async newCrate() {
    const name = window.prompt('Name of the new crate');
    if (name) await post('/api/library/crates', { action: 'create', name }).catch((e) => window.alert(e.message));
  }

  drawCrates() {
    const crates = this.state?.library?.crates || [];
    const item = (id, text) => {
      const b = document.createElement('button');
      b.className = 'lib-crate';
      b.dataset.crate = id;
      b.classList.toggle('front', id === this.crate);
      b.textContent = text;
      return b;
    };
    this.cratesEl.replaceChildren(
      item(0, `All tracks (${this.state?.library?.tracks ?? 0})`),
      ...crates.map((c) => item(c.id, `${c.name} (${c.tracks})`)),
    );
  }

  update(state, changed) {
    this.state = state;
    const lib = state.library;
    if (!lib) return;
    if (changed.has('decks')) {
      for (const b of this.keyButtons) b.disabled = !state.decks?.[Number(b.dataset.keyDeck) - 1]?.key?.wheel;
    }
    if (!changed.has('library')) return;
    this.drawCrates();
    const scan = lib.scanning || {};
    this.scanEl.textContent = scan.running ? `Scanning… ${scan.done} of ${scan.total}` : lib.problems ? `${lib.problems} files unreadable` : '';
    this.stopEl.hidden = !scan.running;
    this.countEl.textContent = this.countText(lib.tracks);
    this.root.title = 'Enter: Player A · Shift+Enter: Player B · Alt+1 / Alt+2: play list A / B · Esc: close';
    // The library's rows changed (a scan, a play): the rows in view are asked
    // again. (Not when only this page's own text reached the state: the rows
    // in view are that text's already.)
    if (lib.results && lib.results.changed !== this.changed) {
      this.changed = lib.results.changed;
      if (!this.root.hidden) this.reload();
    }
  }
}
