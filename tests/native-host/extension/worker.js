// Talks to the native host as the real extension will, following the script in config.json (the
// test writes it beside this file), and posts every answer to the test's report address.
//
// config.json: { "host": name, "report": URL, "pipelined": bool, "steps": [request, ...] }
// A request's "$item" values become the id of the first item of the latest lookup_result, and
// "$session" the session of the latest save_phase1_response; a request's "seal" member becomes
// its encrypted_password: that text sealed to the session's key.
// With "pipelined" every request is written at once, before any answer.
import {sealPassword} from '../../../extension/src/seal.js';

async function run() {
  const config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
  const answers = [];
  let finished = false;
  const finish = (disconnected, failure = null) => {
    if (finished) return;
    finished = true;
    fetch(config.report, {method: 'POST', body: JSON.stringify({answers, disconnected, failure})});
  };
  try {
    await converse(config, answers, finish);
  } catch (error) {
    finish(null, String(error && error.stack ? error.stack : error));
  }
}

async function converse(config, answers, finish) {

  const port = chrome.runtime.connectNative(config.host);
  const waiting = new Map();
  port.onMessage.addListener((message) => {
    const resolve = waiting.get(message.id);
    if (resolve === undefined) return; // events carry no id
    waiting.delete(message.id);
    answers.push(message);
    resolve(message);
  });
  port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError;
    finish(error ? error.message : 'disconnected');
  });

  let item = null;
  let session = null;
  let sessionKey = null;
  const send = async (step) => {
    const placeholders = {$item: item, $session: session};
    const request = JSON.parse(JSON.stringify(step), (key, value) => (typeof value === 'string' && Object.hasOwn(placeholders, value) ? placeholders[value] : value));
    if (request.seal !== undefined) {
      request.encrypted_password = await sealPassword(sessionKey, request.seal);
      delete request.seal;
    }
    request.id = crypto.randomUUID();
    const answered = new Promise((resolve) => waiting.set(request.id, resolve));
    port.postMessage(request);
    return answered;
  };

  if (config.pipelined) {
    await Promise.all(config.steps.map(send));
  } else {
    for (const step of config.steps) {
      const answer = await send(step);
      if (answer.type === 'lookup_result' && answer.items.length > 0) item = answer.items[0].id;
      if (answer.type === 'save_phase1_response') {
        session = answer.session_id;
        sessionKey = answer.ephemeral_public_key;
      }
    }
  }
  finish(null);
}

run();
