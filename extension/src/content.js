// Runs in the top frame of every page: fills what the extension was asked to fill, into this
// page and its frames of the same origin only, and reports submitted passwords so that the
// extension can offer to save them.
import {findFields, isUsable, originOf, sameOriginDocuments, submissionOf} from './field_finder.js';

// Fields this script filled and the user has not typed into since; a sign-in with a filled
// password is nothing new to save.
const filledByUs = new WeakSet();
const watched = new WeakSet();

// The first document (the page, then its same-origin frames) that has something of the kind.
function fieldsFor(origin) {
  const found = {username: null, password: null, newPasswords: [], oneTimeCode: null};
  for (const doc of sameOriginDocuments(document, origin)) {
    const fields = findFields(doc);
    if (found.password === null && fields.password !== null) {
      found.password = fields.password;
      found.username = fields.username;
    }
    if (found.username === null && fields.username !== null) found.username = fields.username;
    if (found.newPasswords.length === 0) found.newPasswords = fields.newPasswords;
    if (found.oneTimeCode === null) found.oneTimeCode = fields.oneTimeCode;
  }
  return found;
}

function setValue(input, value) {
  if (!isUsable(input) || originOf(input.ownerDocument) !== originOf(document)) return false;
  input.focus();
  // The page's own frameworks listen for these, as if the user had typed.
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value');
  if (setter && setter.set) setter.set.call(input, value);
  else input.value = value;
  input.dispatchEvent(new Event('input', {bubbles: true}));
  input.dispatchEvent(new Event('change', {bubbles: true}));
  filledByUs.add(input);
  return true;
}

function fill(message) {
  const fields = fieldsFor(message.origin);
  const filled = {username: false, password: false, newPassword: 0, oneTimeCode: false};
  if (typeof message.username === 'string' && fields.username) filled.username = setValue(fields.username, message.username);
  if (typeof message.password === 'string' && fields.password) filled.password = setValue(fields.password, message.password);
  if (typeof message.newPassword === 'string') {
    for (const input of fields.newPasswords) filled.newPassword += setValue(input, message.newPassword) ? 1 : 0;
  }
  if (typeof message.oneTimeCode === 'string' && fields.oneTimeCode) {
    filled.oneTimeCode = setValue(fields.oneTimeCode, message.oneTimeCode);
  }
  return filled;
}

chrome.runtime.onMessage.addListener((message, sender, respond) => {
  if (sender.id !== chrome.runtime.id || !message) return false;
  // The look-up was for one page: if this frame is no longer on it, nothing is filled here.
  if ((message.kind === 'fields' || message.kind === 'fill') && message.origin !== originOf(document)) {
    respond({wrongOrigin: true});
    return false;
  }
  if (message.kind === 'fields') {
    const fields = fieldsFor(message.origin);
    respond({username: fields.username !== null, password: fields.password !== null,
      newPassword: fields.newPasswords.length > 0, oneTimeCode: fields.oneTimeCode !== null});
  } else if (message.kind === 'fill') {
    respond(fill(message));
  }
  return false;
});

function onSubmit(event) {
  const form = event.target;
  if (!form || form.tagName !== 'FORM') return;
  const submission = submissionOf(form);
  if (submission === null) return;
  const {field, ...report} = submission;
  chrome.runtime.sendMessage({kind: 'submitted', ...report, filledByUs: filledByUs.has(field)}).catch(() => {});
}

function onTyped(event) {
  filledByUs.delete(event.target);
}

// Listens on this document and, as they appear, on its frames of the same origin.
function watch(doc) {
  if (watched.has(doc)) return;
  watched.add(doc);
  doc.addEventListener('submit', onSubmit, true);
  doc.addEventListener('keydown', onTyped, true);
  doc.addEventListener('paste', onTyped, true);
}

function watchFrames() {
  for (const doc of sameOriginDocuments(document, originOf(document))) watch(doc);
}

watchFrames();
// Forms and frames added after load: frames load on their own, so each is watched once loaded.
new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType === 1 && (node.tagName === 'IFRAME' || node.querySelector?.('iframe'))) {
        for (const frame of node.tagName === 'IFRAME' ? [node] : node.querySelectorAll('iframe')) {
          frame.addEventListener('load', watchFrames);
        }
      }
    }
  }
  watchFrames();
}).observe(document.documentElement, {childList: true, subtree: true});
