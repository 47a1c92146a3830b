// The page's window: the full-screen button, and the program's requests to open
// one of its pages (help) in a new window or to minimise.

import { apiUrl } from './connection.js';

export class WindowView {
  constructor({ focusMovie, messageBoxes }) {
    this.messageBoxes = messageBoxes;
    this.messages = {
      open: (message) => {
        if (message.url) this.openUrl(message.url);
      },
      // A page cannot minimise its browser window; it can leave full screen, which is the nearest it has.
      minimize: () => {
        if (document.fullscreenElement) document.exitFullscreen();
      },
    };
    document.getElementById('btn-fullscreen').addEventListener('click', () => {
      if (document.fullscreenElement) document.exitFullscreen();
      else document.documentElement.requestFullscreen().catch(() => {});
      focusMovie();
    });
  }

  // Only the program's own pages: a message cannot send the user elsewhere.
  openUrl(url) {
    const wanted = new URL(url, location.origin);
    if (wanted.origin !== location.origin) return;
    const target = apiUrl(wanted.pathname.slice(1));
    // Opening a window needs the user's recent click; when the browser refuses, say where it is.
    if (!window.open(target, '_blank')) this.messageBoxes.show(`Quillon could not open a new window. Open it yourself:\n${target}`);
  }
}
