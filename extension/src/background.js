// The service worker: holds the one connection to the desktop application and does what the
// popup and the pages' scripts ask. Nothing secret is ever stored: a revealed password passes
// straight to the page that asked for it, and a password offered for saving lives only until
// it is sealed.
import {HostConnection, HostError} from './host_connection.js';
import {sealPassword} from './seal.js';

const hostName = 'app.tarnwick.passwords';
const host = new HostConnection(hostName, (name) => chrome.runtime.connectNative(name));

// The same submission may be reported more than once (a page that submits twice); it is
// offered once.
const recentOffers = new Map(); // key → time
const offerMemoryMs = 30000;

host.onEvent((event) => {
  if (event.type === 'vault_locked' || event.type === 'vault_unlocked') {
    chrome.runtime.sendMessage({kind: 'vaultChanged', unlocked: event.type === 'vault_unlocked'}).catch(() => {});
  }
});

function failure(error) {
  if (error instanceof HostError) return {error: {code: error.code, message: error.message}};
  return {error: {code: 'internal_error', message: String(error && error.message ? error.message : error)}};
}

function originOfUrl(url) {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

// The tab's top frame only: it reaches its own same-origin frames itself, and never others.
function toPage(tabId, message) {
  return chrome.tabs.sendMessage(tabId, message, {frameId: 0});
}

async function open(url) {
  const ack = await host.request('handshake');
  const state = {running: ack.main_process_running, unlocked: ack.vault_unlocked, items: []};
  if (!state.running || !url) return state;
  try {
    state.items = (await host.request('lookup', {url, limit: 50})).items;
    state.unlocked = true;
  } catch (error) {
    if (error.code !== 'vault_locked') throw error;
    state.unlocked = false;
  }
  return state;
}

async function fill(tabId, url, itemId) {
  const origin = originOfUrl(url);
  const fields = await toPage(tabId, {kind: 'fields', origin});
  if (!fields || fields.wrongOrigin) return {error: {code: 'page_changed', message: 'The page has changed. Open this again.'}};
  const wanted = [];
  if (fields.username) wanted.push('username');
  if (fields.password) wanted.push('password');
  if (fields.oneTimeCode) wanted.push('totp');
  if (wanted.length === 0) return {error: {code: 'no_fields', message: 'This page has nothing to fill.'}};
  let revealed = await host.request('reveal', {item_id: itemId, purpose: 'autofill', fields: wanted, url});
  const values = {kind: 'fill', origin, username: revealed.username, password: revealed.password,
    oneTimeCode: revealed.totp_code};
  revealed = null;
  const filled = await toPage(tabId, values);
  return {filled};
}

async function copyCode(tabId, url, itemId) {
  const answer = await host.request('totp', {item_id: itemId});
  let filled = null;
  if (tabId !== null) {
    filled = await toPage(tabId, {kind: 'fill', origin: originOfUrl(url), oneTimeCode: answer.totp_code}).catch(() => null);
  }
  return {code: answer.totp_code, secondsRemaining: answer.totp_seconds_remaining, filled};
}

async function generate(tabId, url) {
  const answer = await host.request('generate', {length: 20});
  const filled = await toPage(tabId, {kind: 'fill', origin: originOfUrl(url), newPassword: answer.password});
  return {filled};
}

async function digestOf(...parts) {
  const bytes = new TextEncoder().encode(JSON.stringify(parts));
  return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)), (b) => b.toString(16)).join('');
}

// A submitted form: offers to save a login the vault doesn't have, or a new password for one it
// has; the desktop prompt is where the user says yes. A sign-in with a saved login is left alone.
async function offerSave(submission) {
  const {url, username, isNew, filledByUs, tabId} = submission;
  let password = submission.password;
  submission.password = null;
  if (!password || (filledByUs && !isNew)) return {offered: false};
  const key = await digestOf(originOfUrl(url), username, password);
  const now = Date.now();
  for (const [seen, at] of recentOffers) if (now - at > offerMemoryMs) recentOffers.delete(seen);
  if (recentOffers.has(key)) return {offered: false};
  recentOffers.set(key, now);

  const found = (await host.request('lookup', {url, limit: 50})).items.filter(
    (item) => item.url_match_quality === 'exact' || item.url_match_quality === 'subdomain');
  let existing = found.find((item) => item.username === username) || null;
  if (existing === null && username === '' && found.length === 1) existing = found[0];
  if (existing !== null && !isNew) return {offered: false};

  const request = existing !== null
    ? {url, username: existing.username, name: existing.name, is_update: true, existing_item_id: existing.id}
    : {url, username, name: new URL(url).hostname, is_update: false};
  try {
    const session = await host.request('save_phase1', request);
    const sealed = await sealPassword(session.ephemeral_public_key, password);
    password = null;
    const done = await host.request('save_phase2', {session_id: session.session_id, encrypted_password: sealed});
    if (tabId !== undefined) {
      chrome.action.setBadgeText({tabId, text: '✓'}).catch(() => {});
      chrome.action.setTitle({tabId, title: existing ? 'Password updated in Tarnwick Passwords' : 'Login saved in Tarnwick Passwords'}).catch(() => {});
    }
    return {offered: true, saved: done.item_id};
  } finally {
    password = null;
  }
}

const handlers = {
  open: (message) => open(message.url),
  recent: async () => ({items: (await host.request('list_recent', {limit: 50})).items}),
  fill: (message) => fill(message.tabId, message.url, message.itemId),
  copyCode: (message) => copyCode(message.tabId, message.url, message.itemId),
  generate: (message) => generate(message.tabId, message.url),
  lock: () => host.request('vault_state', {action: 'lock'}),
  unlock: () => host.request('vault_state', {action: 'unlock'}),
  // The address is the one the browser reports for the sending frame, not one the page could set.
  submitted: (message, sender) => (sender.tab && sender.url ? offerSave({...message, url: sender.url, tabId: sender.tab.id}) : {offered: false}),
};

chrome.runtime.onMessage.addListener((message, sender, respond) => {
  const handler = message && Object.hasOwn(handlers, message.kind) ? handlers[message.kind] : null;
  // Only the extension's own pages and scripts talk here; a page can't reach this listener.
  if (handler === null || sender.id !== chrome.runtime.id) return false;
  Promise.resolve()
    .then(() => handler(message, sender))
    .then(respond, (error) => respond(failure(error)));
  return true;
});
