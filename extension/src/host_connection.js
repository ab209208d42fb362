// The one port to the native host. Requests carry fresh UUIDs and wait for the answer with the
// same id; a handshake opens every new port; a lost port fails what was waiting on it and the
// next request opens a new one.

export class HostError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export class HostConnection {
  constructor(hostName, connectNative, newId = () => crypto.randomUUID()) {
    this.hostName = hostName;
    this.connectNative = connectNative;
    this.newId = newId;
    this.port = null;
    this.ready = null; // the handshake's answer on the open port
    this.waiting = new Map();
    this.eventListeners = [];
  }

  onEvent(listener) {
    this.eventListeners.push(listener);
  }

  // The answer to one request; rejects with a HostError for an error answer or a lost port.
  async request(type, fields = {}) {
    const ack = await this.open();
    if (type === 'handshake') return ack;
    return this.send(type, fields);
  }

  open() {
    if (this.ready === null) {
      const port = this.connectNative(this.hostName);
      this.port = port;
      port.onMessage.addListener((message) => this.received(port, message));
      port.onDisconnect.addListener(() => this.lost(port));
      this.ready = this.send('handshake', {});
      // A refused handshake leaves the port to be reopened by the next request.
      this.ready.catch(() => this.lost(port));
    }
    return this.ready;
  }

  send(type, fields) {
    const id = this.newId();
    const port = this.port;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, {resolve, reject, port});
      try {
        port.postMessage({...fields, id, type, version: 1});
      } catch (error) {
        this.waiting.delete(id);
        reject(new HostError('disconnected', String(error.message || error)));
      }
    });
  }

  received(port, message) {
    if (typeof message !== 'object' || message === null) return;
    if (message.id === undefined) {
      for (const listener of this.eventListeners) listener(message);
      return;
    }
    const waiter = this.waiting.get(message.id);
    if (waiter === undefined || waiter.port !== port) return;
    this.waiting.delete(message.id);
    if (message.type === 'error') {
      const error = message.error || {};
      waiter.reject(new HostError(error.code || 'internal_error', error.message || 'Something went wrong.'));
    } else {
      waiter.resolve(message);
    }
  }

  lost(port) {
    if (port !== this.port) return;
    this.port = null;
    this.ready = null;
    try {
      port.disconnect();
    } catch {
      // Already gone.
    }
    for (const [id, waiter] of this.waiting) {
      if (waiter.port === port) {
        this.waiting.delete(id);
        waiter.reject(new HostError('disconnected', 'Tarnwick Passwords isn\'t reachable.'));
      }
    }
  }
}
