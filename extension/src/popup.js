// The toolbar popup: the logins for the tab it was opened on, a search over the recent ones,
// and the actions on them. The tab comes from "?tab=<id>" when given (the tests open the popup
// as a page), else it is the active tab.
const $ = (id) => document.getElementById(id);

const qualityText = {exact: 'Exact match', subdomain: 'Same site, other subdomain', fuzzy: 'Similar site'};
let tab = null;
let pageItems = [];
let recentItems = null;
let pendingFill = null; // an action waiting for "Fill anyway" on an insecure page

function ask(message) {
  return chrome.runtime.sendMessage(message);
}

async function targetTab() {
  const given = Number(new URLSearchParams(location.search).get('tab'));
  if (Number.isInteger(given) && given > 0) return chrome.tabs.get(given);
  const [active] = await chrome.tabs.query({active: true, currentWindow: true});
  return active || null;
}

function insecure() {
  return tab !== null && typeof tab.url === 'string' && tab.url.startsWith('http:');
}

function say(text) {
  $('status').textContent = text;
}

function showState(state) {
  const running = state.running !== false;
  $('vaultState').textContent = !running ? 'Not running' : state.unlocked ? 'Unlocked' : 'Locked';
  $('unlock').hidden = !running || state.unlocked;
  $('lock').hidden = !running || !state.unlocked;
  $('vault').hidden = !running || !state.unlocked;
  if (!running) say('Start Tarnwick Passwords to fill and save logins.');
  else if (!state.unlocked) say('Unlock Tarnwick Passwords to see your logins.');
}

function row(item) {
  const li = document.createElement('li');
  li.className = 'login';
  li.dataset.itemId = item.id;
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = item.name;
  const user = document.createElement('span');
  user.className = 'user';
  user.textContent = item.username || 'No user name';
  const quality = document.createElement('span');
  quality.className = 'quality';
  quality.textContent = qualityText[item.url_match_quality] || (item.url ? new URL(item.url).hostname : '');
  const actions = document.createElement('span');
  actions.className = 'actions';
  const fillButton = document.createElement('button');
  fillButton.type = 'button';
  fillButton.className = 'fill';
  fillButton.textContent = 'Fill';
  const fillAction = () => fill(item);
  fillButton.addEventListener('click', () => guarded(fillAction));
  actions.append(fillButton);
  if (item.has_totp) {
    const codeButton = document.createElement('button');
    codeButton.type = 'button';
    codeButton.className = 'copyCode';
    codeButton.textContent = 'Copy code';
    const codeAction = () => copyCode(item);
    codeButton.addEventListener('click', () => guarded(codeAction));
    actions.append(codeButton);
  }
  li.append(name, actions, user, quality);
  return li;
}

function showItems(items, title, empty) {
  $('listTitle').textContent = title;
  $('loginList').replaceChildren(...items.map(row));
  $('emptyList').textContent = empty;
  $('emptyList').hidden = items.length > 0;
}

// Runs an action, one at a time, with its outcome in the status line. On an insecure page an
// action that fills waits for "Fill anyway".
async function guarded(action, fills = true) {
  if (document.body.dataset.busy) return;
  if (fills && insecure() && pendingFill !== action) {
    pendingFill = action;
    $('fillAnyway').hidden = false;
    $('fillAnyway').focus();
    say('');
    return;
  }
  pendingFill = null;
  $('fillAnyway').hidden = true;
  document.body.dataset.busy = 'true';
  say('Waiting for Tarnwick Passwords…');
  try {
    const answer = await action();
    say(answer && answer.error ? answer.error.message : answer);
  } catch (error) {
    say(String(error.message || error));
  } finally {
    delete document.body.dataset.busy;
  }
}

async function fill(item) {
  const answer = await ask({kind: 'fill', tabId: tab.id, url: tab.url, itemId: item.id});
  if (answer.error) return answer;
  const filled = answer.filled || {};
  return filled.username || filled.password || filled.oneTimeCode ? 'Filled.' : 'Nothing on this page could be filled.';
}

async function copyCode(item) {
  const answer = await ask({kind: 'copyCode', tabId: tab ? tab.id : null, url: tab ? tab.url : null, itemId: item.id});
  if (answer.error) return answer;
  let copied = true;
  try {
    await navigator.clipboard.writeText(answer.code);
  } catch {
    copied = false;
  }
  const filled = answer.filled && answer.filled.oneTimeCode;
  if (filled) return copied ? 'Code filled and copied.' : 'Code filled.';
  return copied ? `Code copied; it changes in ${answer.secondsRemaining} s.` : 'The code couldn\'t be copied.';
}

async function generate() {
  const answer = await ask({kind: 'generate', tabId: tab.id, url: tab.url});
  if (answer.error) return answer;
  return answer.filled && answer.filled.newPassword > 0 ? 'A new password was filled in.'
    : 'This page has no field for a new password.';
}

async function search() {
  const text = $('search').value.trim().toLowerCase();
  if (text === '') {
    showItems(pageItems, 'Logins for this page', 'No logins for this page.');
    return;
  }
  if (recentItems === null) {
    const answer = await ask({kind: 'recent'});
    if (answer.error) return say(answer.error.message);
    recentItems = answer.items;
  }
  const found = recentItems.filter((item) => [item.name, item.username, item.url || ''].some(
    (value) => value.toLowerCase().includes(text)));
  showItems(found, 'Search results', 'Nothing found.');
}

async function load() {
  tab = await targetTab();
  $('insecureWarning').hidden = !insecure();
  const state = await ask({kind: 'open', url: tab && /^https?:/.test(tab.url || '') ? tab.url : null});
  if (state.error) {
    showState({running: true, unlocked: false});
    say(state.error.message);
  } else {
    showState(state);
    pageItems = state.items;
    if (state.unlocked) showItems(pageItems, 'Logins for this page', 'No logins for this page.');
  }
  // When the list is on screen, for the benchmark; no one else reads it.
  document.body.dataset.listShownMs = String(performance.now());
}

$('fillAnyway').addEventListener('click', () => pendingFill && guarded(pendingFill));
$('generate').addEventListener('click', () => guarded(generate));
$('search').addEventListener('input', () => search());
$('lock').addEventListener('click', () => guarded(async () => {
  const answer = await ask({kind: 'lock'});
  if (!answer.error) showState({running: true, unlocked: false});
  return answer.error ? answer : 'Locked.';
}, false));
$('unlock').addEventListener('click', () => guarded(async () => {
  say('Unlock Tarnwick Passwords in its window.');
  const answer = await ask({kind: 'unlock'});
  if (answer.error) return answer;
  await load();
  return 'Unlocked.';
}, false));
chrome.runtime.onMessage.addListener((message) => {
  if (message && message.kind === 'vaultChanged') load();
});

load();
