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

// The program's boxes carry an id: OK on one tells the program (onAcknowledge),
// which otherwise shows it again to the next page that connects. A box this page
// already shows or holds is not queued twice (it comes again after a reconnect).
export class MessageBoxes {
  constructor({ focusMovie, connection }) {
    const layer = document.getElementById('msgbox');
    this.layer = layer;
    this.text = layer.querySelector('.msgbox-text');
    this.title = layer.querySelector('.modal-title');
    this.ok = layer.querySelector('.msgbox-ok');
    this.queue = [];
    this.current = null;
    this.onIdle = focusMovie;
    this.onAcknowledge = (id) => connection.send({ t: 'msgbox', id });
    this.messages = {
      msgbox: (message) =>
        this.show(message.text, message.title, Number.isInteger(message.id) ? message.id : undefined),
    };
  }

  // Boxes that come while one shows wait their turn, in order.
  show(text, title = 'Quillon', id = undefined) {
    const held = (box) => box && id !== undefined && box.id === id;
    if (held(this.current) || this.queue.some(held)) return;
    this.queue.push({ text: String(text ?? ''), title: title || 'Quillon', id });
    if (!this.current) this.next();
  }

  next() {
    const box = this.queue.shift();
    this.current = box || null;
    if (!box) {
      this.onIdle();
      return;
    }
    this.text.textContent = box.text;
    this.title.textContent = box.title;
    openModal(this.layer, this.ok, () => {
      if (box.id !== undefined) this.onAcknowledge(box.id);
      this.next();
    });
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
