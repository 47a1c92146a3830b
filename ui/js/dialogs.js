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

function boxText(box) {
  return box.count > 1 ? `${box.text}\n(${box.count} times)` : box.text;
}

// The program's boxes carry an id: OK on one tells the program (onAcknowledge),
// which otherwise shows it again to the next page that connects. A box this page
// already shows or holds is not queued twice (it comes again after a reconnect,
// and again with a higher `count` when the same message was said once more: the
// text is shown once, with how often it came).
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
        this.show(message.text, message.title, Number.isInteger(message.id) ? message.id : undefined,
          Number.isInteger(message.count) ? message.count : 1),
    };
  }

  // Boxes that come while one shows wait their turn, in order.
  show(text, title = 'Quillon', id = undefined, count = 1) {
    const held = (box) => box && id !== undefined && box.id === id;
    const box = [this.current, ...this.queue].find(held);
    if (box) {
      if (count > box.count) {
        box.count = count;
        if (box === this.current) this.text.textContent = boxText(box);
      }
      return;
    }
    this.queue.push({ text: String(text ?? ''), title: title || 'Quillon', id, count });
    if (!this.current) this.next();
  }

  next() {
    const box = this.queue.shift();
    this.current = box || null;
    if (!box) {
      this.onIdle();
      return;
    }
    this.text.textContent = boxText(box);
    this.title.textContent = box.title;
    openModal(this.layer, this.ok, () => {
      if (box.id !== undefined) this.onAcknowledge(box.id);
      this.next();
    });
  }
}

// The About box is the program's: it opens when the about section says so, and
// OK (Enter and Escape too) and System Info are the controls cmdOK and cmdSysInfo.
//   about   {open, caption, product, version, description, notice, contact,
//            sysinfo: the system information text, or null}
export class AboutBox {
  constructor({ focusMovie, connection }) {
    const layer = document.getElementById('about');
    this.layer = layer;
    this.fields = {
      caption: layer.querySelector('.modal-title'),
      product: layer.querySelector('.about-product'),
      version: layer.querySelector('.about-version'),
      description: layer.querySelector('.about-text'),
      notice: layer.querySelector('.about-notice'),
      contact: layer.querySelector('.about-contact'),
    };
    this.ok = layer.querySelector('.about-ok');
    this.sysInfoButton = layer.querySelector('.about-sysinfo-btn');
    this.sysInfo = layer.querySelector('.about-sysinfo');
    this.sysInfoText = layer.querySelector('.about-sysinfo-text');
    this.sections = ['about'];
    this.previous = null;
    this.onClosed = focusMovie;
    const ok = () => connection.ui('cmdOK', 'click');
    this.ok.addEventListener('click', ok);
    this.sysInfoButton.addEventListener('click', () => connection.ui('cmdSysInfo', 'click'));
    layer.querySelector('.about-copy').addEventListener('click', () => {
      this.sysInfoText.select();
      navigator.clipboard?.writeText(this.sysInfoText.value).catch(() => document.execCommand('copy'));
    });
    layer.addEventListener('keydown', (event) => {
      // Alt+S: "&System Info...".
      if (event.altKey && event.key.toLowerCase() === 's') {
        event.preventDefault();
        connection.ui('cmdSysInfo', 'click');
        return;
      }
      const onOtherButton = event.target !== this.ok && event.target instanceof HTMLButtonElement;
      if (event.key === 'Escape' || (event.key === 'Enter' && !onOtherButton && event.target.tagName !== 'TEXTAREA')) {
        event.preventDefault();
        event.stopPropagation();
        ok();
      }
    });
  }

  update(state) {
    const about = state.about || {};
    for (const [name, element] of Object.entries(this.fields)) element.textContent = about[name] ?? '';
    const hasInfo = typeof about.sysinfo === 'string';
    this.sysInfo.hidden = !hasInfo;
    if (hasInfo && this.sysInfoText.value !== about.sysinfo) this.sysInfoText.value = about.sysinfo;
    const open = about.open === true;
    if (open && this.layer.hidden) {
      this.previous = document.activeElement;
      this.layer.hidden = false;
      this.ok.focus();
    } else if (!open && !this.layer.hidden) {
      this.layer.hidden = true;
      if (this.previous && document.contains(this.previous)) this.previous.focus();
      this.onClosed();
    }
  }
}

export function anyModalOpen() {
  return [...document.querySelectorAll('.modal-layer')].some((layer) => !layer.hidden);
}
