// The page's link to the program: the session token, HTTP requests and the WebSocket.
//
// Every request carries the token the program printed in the page's URL. The
// socket reconnects by itself once a second after it closes, so a page left
// open across a restart of the program picks up again; the first message after
// each connect is the whole state tree.

const kRetryMs = 1000;

export const token = new URLSearchParams(location.search).get('token') || '';

// A URL of the program with the token and the given query parameters.
export function apiUrl(path, params = {}) {
  const url = new URL(path, location.href);
  url.search = '';
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null) url.searchParams.set(name, value);
  }
  if (token) url.searchParams.set('token', token);
  return url.href;
}

// GET a JSON answer. Rejects with the program's "error" text on a non-2xx answer.
export async function getJson(path, params) {
  const res = await fetch(apiUrl(path, params), { headers: { 'X-Quillon-Token': token } });
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(body.error || `${res.status} ${res.statusText}`);
  return body;
}

export class Connection {
  // onMessage(object) for each message; onStatus(connected: boolean) on each change.
  constructor({ onMessage, onStatus }) {
    this.onMessage = onMessage;
    this.onStatus = onStatus;
    this.socket = null;
    this.connected = null;  // unknown until the first open or close
  }

  start() {
    const url = new URL(apiUrl('ws'));
    url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(url.href);
    this.socket = socket;
    socket.onopen = () => this.setConnected(true);
    socket.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        console.warn('Quillon: a message that is not JSON was dropped');
        return;
      }
      this.onMessage(message);
    };
    // onerror is always followed by onclose; the retry lives there only.
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.setConnected(false);
      setTimeout(() => this.start(), kRetryMs);
    };
  }

  setConnected(connected) {
    if (connected === this.connected) return;
    this.connected = connected;
    this.onStatus(connected);
  }

  // Sends a message when connected; a message sent while disconnected is dropped
  // (the program is the truth, and the state that arrives on reconnect shows it).
  send(message) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) {
      this.socket.send(JSON.stringify(message));
      return true;
    }
    return false;
  }

  fs(command, arg = '') {
    return this.send({ t: 'fs', command, arg: String(arg) });
  }

  // A panel control's event: index only for indexed controls, value only when the event has one.
  ui(control, event, { index, value } = {}) {
    const message = { t: 'ui', control, event };
    if (index !== undefined) message.index = index;
    if (value !== undefined) message.value = value;
    return this.send(message);
  }
}
