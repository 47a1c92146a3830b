// Modal boxes: message boxes (queued, one OK button, the title "Quillon") and the
// About box. Neither blocks the program: it has already gone on when the box shows.

// Shows one layer as a modal: focus goes to its first button; Enter and Escape
// press that button. Returns a function that closes it.
function openModal(layer, okButton, onClose) {
  const previous = document.activeElement;
  layer.hidden = false;
  okButton.focus();
  const onKey = (event) => {
    if (event.key === 'Enter' || event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    }
  };
  const close = () => {
    layer.removeEventListener('keydown', onKey);
    okButton.removeEventListener('click', close);
    layer.hidden = true;
    if (previous && document.contains(previous)) previous.focus();
    onClose();
  };
  layer.addEventListener('keydown', onKey);
  okButton.addEventListener('click', close);
  return close;
}

export class MessageBoxes {
  constructor({ focusMovie }) {
    const layer = document.getElementById('msgbox');
    this.layer = layer;
    this.text = layer.querySelector('.msgbox-text');
    this.title = layer.querySelector('.modal-title');
    this.ok = layer.querySelector('.msgbox-ok');
    this.queue = [];
    this.showing = false;
    this.onIdle = focusMovie;
    this.messages = { msgbox: (message) => this.show(message.text, message.title) };
  }

  // Boxes that come while one shows wait their turn, in order.
  show(text, title = 'Quillon') {
    this.queue.push({ text: String(text ?? ''), title: title || 'Quillon' });
    if (!this.showing) this.next();
  }

  next() {
    const box = this.queue.shift();
    if (!box) {
      this.showing = false;
      this.onIdle();
      return;
    }
    this.showing = true;
    this.text.textContent = box.text;
    this.title.textContent = box.title;
    openModal(this.layer, this.ok, () => this.next());
  }
}

export class AboutBox {
  constructor({ focusMovie }) {
    this.layer = document.getElementById('about');
    this.version = this.layer.querySelector('.about-version');
    this.ok = this.layer.querySelector('.about-ok');
    this.onClose = focusMovie;
    this.messages = { about: (message, state) => this.show(state.app) };
  }

  show(app) {
    if (!this.layer.hidden) return;
    this.version.textContent = app?.version ? `Version ${app.version}` : 'Version: development build';
    openModal(this.layer, this.ok, this.onClose);
  }
}

export function anyModalOpen() {
  return [...document.querySelectorAll('.modal-layer')].some((layer) => !layer.hidden);
}
