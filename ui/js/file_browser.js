// The file browser: the page's open, save and folder dialogs.
//
// The program asks with {"t":"dialog", id, kind: "open"|"save"|"folder", title,
// filter: [[description, "*.a;*.b"], ...], dir, file_name, multiple,
// add_extension}; the same
// object stands in the state section `dialog` while it is pending (null when
// none), so a page that connects later asks the user again. The answer is
// {"t":"dialog", id, path} ("" cancels), or {"t":"dialog", id, paths: [...]} for
// a dialog that lets the user pick several files ([] cancels).
//
// Folders come from GET /api/files?dir=&filter= : {dir, parent, entries:
// [{name, path, dir}], places: [{name, path}]}, folders first.

import { getJson } from './connection.js';
import { emptySelection, selectedList } from './list_selection.js';
import { bindListSelection, VirtualList } from './virtual_list.js';

const kRowHeightPx = 22;

export function joinPath(dir, name) {
  if (name.startsWith('/')) return name;
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

// The extension a save adds to a name typed without one: that of the filter's
// first pattern when it is a plain "*.ext".
export function defaultExtension(patterns) {
  const first = String(patterns || '').split(';')[0].trim();
  const match = /^\*(\.[^*?.;/]+)$/.exec(first);
  return match ? match[1] : '';
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

export class FileBrowser {
  constructor({ connection, focusMovie }) {
    const layer = document.getElementById('filebrowser');
    this.layer = layer;
    this.connection = connection;
    this.onClose = focusMovie;
    this.sections = ['dialog'];
    this.messages = { dialog: (message) => this.show(message) };
    this.request = null;
    this.listing = null;
    this.loading = null;  // the listing asked last, while on the way and after
    this.lastAsked = null;
    this.entries = [];
    this.selection = emptySelection();
    this.replaceConfirmed = '';

    const $ = (selector) => layer.querySelector(selector);
    this.titleEl = $('.modal-title');
    this.pathBox = $('.fb-path');
    this.places = $('.fb-places');
    this.error = $('.fb-error');
    this.nameLabel = $('.fb-name-label');
    this.nameBox = $('.fb-name');
    this.filter = $('.fb-filter');
    this.ok = $('.fb-ok');

    this.list = new VirtualList($('.fb-list'), {
      rowHeight: kRowHeightPx,
      emptyText: 'Nothing here',
      renderRow: (row, index) => this.renderRow(row, index),
    });
    bindListSelection(this.list, {
      multiple: () => this.multiple,
      get: () => this.selection,
      change: (selection) => this.selected(selection),
      activate: (index) => this.activate(index),
    });
    this.list.container.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && this.selection.current >= 0) {
        event.preventDefault();
        event.stopPropagation();
        this.activate(this.selection.current);
      } else if (event.key === 'Backspace') {
        event.preventDefault();
        this.goUp();
      }
    });

    $('.fb-up').addEventListener('click', () => this.goUp());
    this.pathBox.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      event.stopPropagation();
      this.load(this.pathBox.value.trim());
    });
    this.nameBox.addEventListener('input', () => { this.error.textContent = ''; });
    this.filter.addEventListener('change', () => this.listing && this.load(this.listing.dir));
    this.ok.addEventListener('click', () => this.accept());
    $('.fb-cancel').addEventListener('click', () => this.cancel());
    layer.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        this.cancel();
      } else if (event.key === 'Enter' && event.target === this.nameBox) {
        event.preventDefault();
        this.accept();
      }
    });
  }

  get open() {
    return this.request !== null;
  }

  // Follows the state section `dialog`: shows a new pending dialog, closes one
  // that was answered elsewhere.
  update({ dialog }) {
    if (!dialog) {
      if (this.request) this.close();
      return;
    }
    if (!this.request || this.request.id !== dialog.id) this.show(dialog);
  }

  show(request) {
    if (this.request && this.request.id === request.id) return;
    this.request = request;
    this.multiple = request.kind === 'open' && request.multiple === true;
    this.replaceConfirmed = '';
    this.titleEl.textContent = request.title || { open: 'Open', save: 'Save as', folder: 'Select a folder' }[request.kind] || 'Open';
    this.ok.textContent = { save: 'Save', folder: 'Choose' }[request.kind] || 'Open';
    const filters = Array.isArray(request.filter) ? request.filter : [];
    this.filter.replaceChildren(...filters.map(([description, patterns], i) => new Option(description, String(i))));
    this.filter.hidden = request.kind === 'folder' || filters.length === 0;
    this.filter.selectedIndex = filters.length ? 0 : -1;
    this.nameLabel.hidden = request.kind === 'folder';
    this.nameBox.value = request.file_name || '';
    this.error.textContent = '';
    this.listing = null;
    this.entries = [];
    this.list.setCount(0);
    this.layer.hidden = false;
    this.list.container.focus();
    this.load(request.dir || '');
  }

  patterns() {
    const pair = this.request?.filter?.[this.filter.selectedIndex];
    return pair ? pair[1] : '';
  }

  // Shows the folder `dir`. Only the folder asked last is shown: an answer
  // that comes after a later one (a slow folder left for another) is dropped.
  load(dir) {
    const loading = this.fetchListing(dir);
    this.loading = loading;
    return loading;
  }

  async fetchListing(dir) {
    const request = this.request;
    const kind = request.kind;
    const asked = Symbol('listing');
    this.lastAsked = asked;
    const current = () => this.request === request && this.lastAsked === asked;
    let listing;
    try {
      listing = await getJson('api/files', { dir: dir || undefined, filter: kind === 'folder' ? undefined : this.patterns() || undefined });
    } catch (error) {
      if (!current()) return;
      this.error.textContent = `${dir || 'Folder'}: ${error.message}`;
      // A starting folder that is gone falls back to the program's default folder.
      if (!this.listing && dir) this.loadFallback(request);
      return;
    }
    if (!current()) return;
    this.error.textContent = '';
    this.listing = listing;
    const entries = Array.isArray(listing.entries) ? listing.entries : [];
    this.entries = kind === 'folder' ? entries.filter((entry) => entry.dir) : entries;
    this.pathBox.value = listing.dir;
    this.showPlaces(listing.places || []);
    this.selection = emptySelection();
    this.list.container.scrollTop = 0;
    this.list.setCount(this.entries.length);
  }

  async loadFallback(request) {
    const message = this.error.textContent;
    await this.load('');
    if (this.request === request) this.error.textContent = message;
  }

  showPlaces(places) {
    this.places.replaceChildren(...places.map((place) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = place.name;
      button.title = place.path;
      button.addEventListener('click', () => this.load(place.path));
      return button;
    }));
  }

  renderRow(row, index) {
    const entry = this.entries[index];
    if (!entry) return;
    row.className = `vlist-row ${entry.dir ? 'dir' : 'file'}`;
    row.classList.toggle('selected', this.selection.selected.has(index));
    row.classList.toggle('current', this.selection.current === index);
    row.innerHTML = `<svg><use href="#${entry.dir ? 'i-folder' : 'i-file'}"/></svg>`;
    row.append(entry.name);
  }

  selected(selection) {
    this.selection = selection;
    this.replaceConfirmed = '';
    const files = selectedList(selection).map((i) => this.entries[i]).filter((entry) => entry && !entry.dir);
    if (this.request.kind !== 'folder' && files.length) {
      this.nameBox.value = files.length === 1 ? files[0].name : files.map((entry) => `"${entry.name}"`).join(' ');
    }
    this.list.draw(true);
  }

  activate(index) {
    const entry = this.entries[index];
    if (!entry) return;
    if (entry.dir) this.load(entry.path);
    else if (this.request.kind !== 'folder') this.answer([entry.path]);
  }

  goUp() {
    if (this.listing?.parent) this.load(this.listing.parent);
  }

  async accept() {
    const request = this.request;
    // OK acts on the folder being opened (a path typed and entered just
    // before), not on the one shown while its listing is on the way.
    for (let loading; loading !== this.loading;) {
      loading = this.loading;
      await loading;
    }
    if (!request || this.request !== request || !this.listing) return;
    const dir = this.listing.dir;
    const chosen = selectedList(this.selection).map((i) => this.entries[i]).filter(Boolean);
    if (request.kind === 'folder') {
      const folder = chosen.length === 1 && chosen[0].dir ? chosen[0].path : dir;
      this.answer([folder]);
      return;
    }
    if (chosen.length === 1 && chosen[0].dir && !this.nameBox.value.trim()) {
      this.load(chosen[0].path);
      return;
    }
    const files = chosen.filter((entry) => !entry.dir);
    const typed = this.nameBox.value.trim();
    if (request.kind === 'open') {
      if (files.length && (files.length > 1 || files[0].name === typed)) {
        this.answer(files.map((entry) => entry.path));
        return;
      }
      if (!typed) {
        this.error.textContent = 'Choose a file.';
        return;
      }
      const folder = this.entries.find((entry) => entry.dir && entry.name === typed);
      if (folder) this.load(folder.path);
      else this.answer([joinPath(dir, typed)]);
      return;
    }
    // Save: a name is needed; one typed without an extension gets the
    // filter's, unless the asker takes the name as typed.
    if (!typed) {
      this.error.textContent = 'Type a file name.';
      return;
    }
    let name = typed;
    if (this.request.add_extension !== false && !baseName(name).includes('.')) name += defaultExtension(this.patterns());
    const path = joinPath(dir, name);
    const exists = this.entries.some((entry) => !entry.dir && entry.path === path);
    if (exists && this.replaceConfirmed !== path) {
      this.replaceConfirmed = path;
      this.error.textContent = `${baseName(path)} already exists. Press ${this.ok.textContent} again to replace it.`;
      return;
    }
    this.answer([path]);
  }

  cancel() {
    if (this.request) this.answer([]);
  }

  answer(paths) {
    const request = this.request;
    const message = { t: 'dialog', id: request.id };
    if (this.multiple) message.paths = paths;
    else message.path = paths[0] ?? '';
    this.connection.send(message);
    this.close();
  }

  close() {
    this.request = null;
    this.layer.hidden = true;
    this.onClose();
  }
}
