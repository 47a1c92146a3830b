// The page's entry: keeps the state tree the program pushes, and hands each
// changed section to the part of the page that shows it.

import { apiUrl, Connection } from './connection.js';
import { buildDeckRows, buildDecks, showMixerState, wireControls } from './controls.js';
import { AboutBox, anyModalOpen, MessageBoxes } from './dialogs.js';
import { FileBrowser } from './file_browser.js';
import { wireKeys } from './keys.js';
import { Panels } from './panels.js';
import { PlaylistPanel } from './playlist_view.js';
import { SurfaceView } from './surface_view.js';

const kDesignWidthPx = 760;
const kDesignHeightPx = 450;

const stage = document.getElementById('stage');
const linkStatus = document.getElementById('link-status');
const state = {};
let exiting = false;

// The movie is drawn at 760 x 450 and scaled as a whole to the window, aspect kept.
function fitStage() {
  const scale = Math.min(window.innerWidth / kDesignWidthPx, window.innerHeight / kDesignHeightPx);
  stage.style.transform = `scale(${scale})`;
}

function focusMovie() {
  if (!anyModalOpen()) stage.focus({ preventScroll: true });
}

function showLink(connected) {
  linkStatus.hidden = connected;
  linkStatus.textContent = exiting ? 'Quillon has ended; waiting for it to start again…' : 'reconnecting…';
  if (connected) exiting = false;
}

buildDecks(stage);
buildDeckRows(stage);
const surface = new SurfaceView(stage);
const connection = new Connection({ onMessage: receive, onStatus: showLink });
const panels = new Panels(stage, connection);
const playlists = new PlaylistPanel(stage.querySelector('.panel[data-panel="5"]'), connection);
const messageBoxes = new MessageBoxes(document.getElementById('msgbox'), {
  onIdle: focusMovie,
  onAcknowledge: (id) => connection.send({ t: 'msgbox', id }),
});
const about = new AboutBox(document.getElementById('about'), { onClose: focusMovie });
const fileBrowser = new FileBrowser(document.getElementById('filebrowser'), connection, { onClose: focusMovie });

function render(changed) {
  const has = (...names) => names.some((name) => changed.has(name));
  if (has('surface')) surface.update(state.surface);
  if (has('panels')) panels.showPanels(state.panels);
  if (has('options')) panels.showOptions(state.options);
  if (has('surface', 'decks', 'mixer', 'options')) showMixerState(stage, state);
  if (has('panels', 'playlists', 'playlistA', 'playlistB')) playlists.update(state);
  if (has('dialog')) fileBrowser.follow(state.dialog);
}

// Opens a page of the program (help) in a new window. Only the program's own pages:
// a message cannot send the user elsewhere.
function openUrl(url) {
  const wanted = new URL(url, location.origin);
  if (wanted.origin !== location.origin) return;
  const target = apiUrl(wanted.pathname.slice(1));
  // Opening a window needs the user's recent click; when the browser refuses, say where it is.
  if (!window.open(target, '_blank')) messageBoxes.show(`Quillon could not open a new window. Open it yourself:\n${target}`);
}

const kHandlers = {
  state(message) {
    const sections = message.sections || {};
    for (const [name, value] of Object.entries(sections)) state[name] = value;
    render(new Set(Object.keys(sections)));
  },
  msgbox(message) {
    messageBoxes.show(message.text, message.title, Number.isInteger(message.id) ? message.id : undefined);
  },
  dialog(message) {
    fileBrowser.show(message);
  },
  about() {
    about.show(state.app);
  },
  open(message) {
    if (message.url) openUrl(message.url);
  },
  // A page cannot minimise its browser window; it can leave full screen, which is the nearest it has.
  minimize() {
    if (document.fullscreenElement) document.exitFullscreen();
  },
};

function receive(message) {
  const handler = kHandlers[message?.t];
  if (handler) handler(message);
}

wireControls(stage, connection, { focusMovie });
document.getElementById('btn-exit').addEventListener('click', () => { exiting = true; });
document.getElementById('btn-fullscreen').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen().catch(() => {});
  focusMovie();
});
wireKeys(connection, (target) => {
  if (anyModalOpen()) return null;
  return target instanceof Element && target.closest('#panel-host') ? 'panel' : 'movie';
});
// The movie's own context menu never opens.
stage.addEventListener('contextmenu', (event) => event.preventDefault());

window.addEventListener('resize', fitStage);
fitStage();
connection.start();
focusMovie();

// For the browser tests: the paths the page binds.
window.quillon = { boundPaths: () => surface.boundPaths(), state };
