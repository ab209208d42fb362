// The connection to the native host over a scripted port: handshake first, answers matched by
// id, errors and lost ports, and a new port after a lost one.
import assert from 'node:assert/strict';
import {test} from 'node:test';
import {HostConnection} from '../../extension/src/host_connection.js';

// A port that records what is posted and lets the test answer, push events or drop it.
class FakePort {
  constructor() {
    this.posted = [];
    this.messageListeners = [];
    this.disconnectListeners = [];
    this.onMessage = {addListener: (listener) => this.messageListeners.push(listener)};
    this.onDisconnect = {addListener: (listener) => this.disconnectListeners.push(listener)};
  }

  postMessage(message) {
    this.posted.push(message);
  }

  disconnect() {}

  answer(message) {
    for (const listener of this.messageListeners) listener(message);
  }

  drop() {
    for (const listener of this.disconnectListeners) listener();
  }

  last() {
    return this.posted[this.posted.length - 1];
  }
}

function connection() {
  const ports = [];
  let count = 0;
  const host = new HostConnection('app.tarnwick.passwords', () => {
    ports.push(new FakePort());
    return ports[ports.length - 1];
  }, () => `00000000-0000-4000-8000-${String(++count).padStart(12, '0')}`);
  return {host, ports};
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

async function handshaken(host, port) {
  await tick();
  port.answer({type: 'handshake_ack', vault_unlocked: true, id: port.posted[0].id});
  await tick();
}

test('a request waits for the handshake and gets the answer with its id', async () => {
  const {host, ports} = connection();
  const answer = host.request('lookup', {url: 'https://example.com/'});
  await tick();
  assert.equal(ports.length, 1);
  assert.deepEqual(ports[0].posted.map((m) => m.type), ['handshake']);
  await handshaken(host, ports[0]);
  const request = ports[0].last();
  assert.deepEqual(request, {url: 'https://example.com/', id: request.id, type: 'lookup', version: 1});
  ports[0].answer({type: 'lookup_result', items: [], id: 'ffffffff-0000-4000-8000-000000000000'});
  ports[0].answer({type: 'lookup_result', items: [1], id: request.id});
  assert.deepEqual((await answer).items, [1]);
});

test('an error answer rejects with its code and message', async () => {
  const {host, ports} = connection();
  const answer = host.request('reveal', {item_id: 'x'});
  await handshaken(host, ports[0]);
  ports[0].answer({type: 'error', error: {code: 'user_denied', message: 'Denied in Tarnwick Passwords.'},
    id: ports[0].last().id});
  await assert.rejects(answer, {code: 'user_denied', message: 'Denied in Tarnwick Passwords.'});
});

test('a lost port fails what waits on it, and the next request opens a new one', async () => {
  const {host, ports} = connection();
  const first = host.request('totp', {item_id: 'x'});
  await handshaken(host, ports[0]);
  ports[0].drop();
  await assert.rejects(first, {code: 'disconnected'});

  const second = host.request('list_recent', {});
  await tick();
  assert.equal(ports.length, 2);
  assert.equal(ports[1].posted[0].type, 'handshake');
  await handshaken(host, ports[1]);
  // An answer arriving late on the old port is not taken for the new request.
  ports[0].answer({type: 'list_recent_result', items: ['stale'], id: ports[1].last().id});
  ports[1].answer({type: 'list_recent_result', items: [], id: ports[1].last().id});
  assert.deepEqual((await second).items, []);
});

test('events without an id go to the listeners, not to a request', async () => {
  const {host, ports} = connection();
  const events = [];
  host.onEvent((event) => events.push(event.type));
  const answer = host.request('vault_state', {action: 'query'});
  await handshaken(host, ports[0]);
  ports[0].answer({type: 'vault_locked'});
  ports[0].answer({type: 'vault_state_result', vault_unlocked: false, id: ports[0].last().id});
  assert.equal((await answer).vault_unlocked, false);
  assert.deepEqual(events, ['vault_locked']);
});

test('request ids are fresh UUIDs', async () => {
  const ports = [];
  const host = new HostConnection('app.tarnwick.passwords', () => {
    ports.push(new FakePort());
    return ports[0];
  });
  host.request('generate', {});
  host.request('generate', {});
  await handshaken(host, ports[0]);
  const ids = ports[0].posted.map((m) => m.id);
  assert.equal(new Set(ids).size, 3);
  for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});
