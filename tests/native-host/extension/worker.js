// Talks to the native host as the real extension will, following the script in config.json (the
// test writes it beside this file), and posts every answer to the test's report address.
//
// config.json: { "host": name, "report": URL, "pipelined": bool, "steps": [request, ...] }
// A request's "$item" values become the id of the first item of the latest lookup_result.
// With "pipelined" every request is written at once, before any answer.

async function run() {
  const config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
  const answers = [];
  let finished = false;
  const finish = (disconnected) => {
    if (finished) return;
    finished = true;
    fetch(config.report, {method: 'POST', body: JSON.stringify({answers, disconnected})});
  };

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
  const send = (step) => {
    const request = JSON.parse(JSON.stringify(step), (key, value) => (value === '$item' ? item : value));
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
    }
  }
  finish(null);
}

run();
