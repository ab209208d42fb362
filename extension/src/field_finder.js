// Finds the inputs of a login, sign-up, password-change or one-time code form in one document.
// Works on any DOM (the browser's, or a test's without layout), so it never measures anything.

const usernameHint = /user|login|e-?mail|account|identifier|member/i;
const searchHint = /search|query|^q$/i;
const oneTimeHint = /one.?time|otp|2fa|mfa|two.?factor|verification.?code|security.?code|auth.?code|token/i;
const newPasswordHint = /new|confirm|repeat|again|retype|verify|create/i;
const currentPasswordHint = /old|current|existing/i;
const textTypes = new Set(['', 'text', 'email', 'tel']);

function hints(input) {
  return [input.getAttribute('name'), input.getAttribute('id'), input.getAttribute('placeholder'),
    input.getAttribute('aria-label')].filter(Boolean).join(' ');
}

function autocompleteOf(input) {
  return (input.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
}

export function isUsable(input) {
  if (input.disabled || input.readOnly || input.hasAttribute('hidden')) return false;
  const type = (input.getAttribute('type') || '').toLowerCase();
  if (type === 'hidden') return false;
  const style = input.getAttribute('style') || '';
  if (/display\s*:\s*none|visibility\s*:\s*hidden/i.test(style)) return false;
  // Only a browser with layout can tell; a test's DOM has none.
  if (typeof input.checkVisibility === 'function' && !input.checkVisibility()) return false;
  return true;
}

function isPassword(input) {
  return (input.getAttribute('type') || '').toLowerCase() === 'password';
}

export function isOneTimeCode(input) {
  if (isPassword(input) && !autocompleteOf(input).includes('one-time-code')) return false;
  return autocompleteOf(input).includes('one-time-code') || oneTimeHint.test(hints(input));
}

function isTextLike(input) {
  return textTypes.has((input.getAttribute('type') || '').toLowerCase());
}

function looksLikeUsername(input) {
  if (!isTextLike(input) || isOneTimeCode(input) || searchHint.test(hints(input))) return false;
  const autocomplete = autocompleteOf(input);
  return autocomplete.includes('username') || autocomplete.includes('email') ||
    (input.getAttribute('type') || '').toLowerCase() === 'email' || usernameHint.test(hints(input));
}

// A password field that takes a new password: marked so, or named so, or one of two in a form
// (the second repeats the first).
function isNewPassword(field, passwordsOfForm) {
  const autocomplete = autocompleteOf(field);
  if (autocomplete.includes('new-password')) return true;
  if (autocomplete.includes('current-password')) return false;
  if (currentPasswordHint.test(hints(field))) return false;
  if (newPasswordHint.test(hints(field))) return true;
  return passwordsOfForm.length === 2 || (passwordsOfForm.length === 3 && field !== passwordsOfForm[0]);
}

// A DOM without forms' own bookkeeping (a test's) still has the element tree.
function formOf(input) {
  return input.form ?? input.closest('form');
}

// The form an input belongs to, or its document for inputs outside any form.
function groupOf(input) {
  return formOf(input) || input.ownerDocument;
}

function inputsOf(group) {
  return Array.from(group.querySelectorAll('input'));
}

// The user name field that goes with a password field: the nearest plausible text input before
// it in its form; any text input before it when it is the only one.
function usernameFor(password, inputs) {
  const before = inputs.slice(0, inputs.indexOf(password)).filter((input) => isUsable(input) && isTextLike(input) &&
    !isOneTimeCode(input) && !searchHint.test(hints(input)));
  for (let i = before.length - 1; i >= 0; --i) {
    if (looksLikeUsername(before[i])) return before[i];
  }
  return before.length > 0 ? before[before.length - 1] : null;
}

// Hidden or read-only user names count for saving (a password-change form often carries one).
function usernameValueFor(group) {
  for (const input of inputsOf(group)) {
    if (autocompleteOf(input).includes('username')) return input.value || input.getAttribute('value') || '';
  }
  return null;
}

// {username, password, newPasswords, oneTimeCode}: the elements to fill, each null or empty
// when the document has none. The form with a password field wins over one without.
export function findFields(document) {
  const inputs = Array.from(document.querySelectorAll('input')).filter(isUsable);
  const passwords = inputs.filter((input) => isPassword(input) && !isOneTimeCode(input));
  const found = {username: null, password: null, newPasswords: [], oneTimeCode: null};
  found.oneTimeCode = inputs.find((input) => isOneTimeCode(input)) || null;

  if (passwords.length > 0) {
    const group = groupOf(passwords[0]);
    const ofGroup = passwords.filter((input) => groupOf(input) === group);
    found.newPasswords = ofGroup.filter((input) => isNewPassword(input, ofGroup));
    found.password = ofGroup.find((input) => !found.newPasswords.includes(input)) || null;
    found.username = usernameFor(ofGroup[0], inputs.filter((input) => groupOf(input) === group));
    return found;
  }
  // The first step of a two-step sign-in: only the user name.
  found.username = inputs.find((input) => looksLikeUsername(input) &&
    (autocompleteOf(input).includes('username') || formOf(input) !== null)) || null;
  return found;
}

// What a submitted form asks to keep: {username, password, isNew}, or null when it holds no
// password. isNew tells that the password is a new one (sign-up, change), not a sign-in.
export function submissionOf(form) {
  const inputs = inputsOf(form);
  const passwords = inputs.filter((input) => isPassword(input) && !isOneTimeCode(input) && input.value !== '');
  if (passwords.length === 0) return null;
  const fresh = passwords.filter((input) => isNewPassword(input, passwords));
  const chosen = fresh.length > 0 ? fresh[0] : passwords[0];
  const typedUsername = usernameFor(passwords[0], inputs);
  const username = usernameValueFor(form) ?? (typedUsername ? typedUsername.value : '');
  return {username, password: chosen.value, isNew: fresh.length > 0, field: chosen};
}

// The page's own document and every frame of the same origin inside it; a frame of another
// origin can't be read, and is never looked into.
export function sameOriginDocuments(document, origin) {
  const documents = [];
  const visit = (doc) => {
    documents.push(doc);
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      let inner = null;
      try {
        inner = frame.contentDocument;
      } catch {
        inner = null;
      }
      if (inner && originOf(inner) === origin) visit(inner);
    }
  };
  if (originOf(document) === origin) visit(document);
  return documents;
}

export function originOf(document) {
  try {
    const view = document.defaultView;
    // A frame without its own address (about:blank, srcdoc) takes its parent's origin.
    return view && view.origin ? view.origin : document.location.origin;
  } catch {
    return null;
  }
}
