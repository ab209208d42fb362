// Drives headless Chromium with the extension for the end-to-end tests and the benchmark.
// Usage: node drive.mjs <config.json>; prints one JSON report on standard output.
//
// config: {chromium, extension, profile, steps: [...]}; each step is one of
//   {open: url}                   a new tab on that page, which becomes the current page
//   {popup: true}                 the popup for the current page's tab, opened as a page
//   {act: selector}               a click in the popup; "Fill anyway" is clicked when it shows
//                                 (report.warned), then the outcome is added to report.statuses
//   {wait: selector}              waits until the current page has such an element
//   {type: selector, text}        typed into the current page
//   {submit: selector}            a click in the current page that leads to a new page
//   {read: name, selector, frame} an input's value into report.values[name]; frame: a text the
//                                 address of the frame to read in contains
//   {badge: text}                 waits until the current tab's badge shows the text
//   {time: n}                     opens the popup n times; report.times holds each popup's time
//                                 from its start to its list on screen, in milliseconds
import {readFileSync} from 'node:fs';
import {chromium} from 'playwright-core';

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const report = {failure: null, warned: false, statuses: [], values: {}, times: []};
const waitMs = 60000;

const context = await chromium.launchPersistentContext(config.profile, {
  executablePath: config.chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic',
    `--disable-extensions-except=${config.extension}`, `--load-extension=${config.extension}`],
});

try {
  const worker = context.serviceWorkers()[0] || await context.waitForEvent('serviceworker', {timeout: waitMs});
  const extensionId = new URL(worker.url()).host;
  let page = null;
  let popup = null;
  const tabOf = async (current) => worker.evaluate(
    async (url) => (await chrome.tabs.query({})).find((tab) => tab.url === url)?.id, current.url());
  const openPopup = async () => {
    const tabId = await tabOf(page);
    const opened = await context.newPage();
    await opened.goto(`chrome-extension://${extensionId}/popup.html?tab=${tabId}`);
    await opened.waitForSelector('body[data-list-shown-ms]', {timeout: waitMs});
    return opened;
  };

  for (const step of config.steps) {
    if (step.open !== undefined) {
      page = await context.newPage();
      await page.goto(step.open);
    } else if (step.popup) {
      if (popup) await popup.close();
      popup = await openPopup();
    } else if (step.act !== undefined) {
      await popup.click(step.act);
      if (await popup.isVisible('#fillAnyway')) {
        report.warned = report.warned || await popup.isVisible('#insecureWarning');
        await popup.click('#fillAnyway');
      }
      await popup.waitForSelector('body:not([data-busy])', {timeout: waitMs});
      report.statuses.push(await popup.textContent('#status'));
    } else if (step.wait !== undefined) {
      await page.waitForSelector(step.wait, {timeout: waitMs});
    } else if (step.type !== undefined) {
      await page.fill(step.type, step.text);
    } else if (step.submit !== undefined) {
      await Promise.all([page.waitForNavigation({timeout: waitMs}), page.click(step.submit)]);
    } else if (step.read !== undefined) {
      const frame = step.frame ? page.frames().find((f) => f.url().includes(step.frame)) : page.mainFrame();
      report.values[step.read] = await frame.inputValue(step.selector);
    } else if (step.badge !== undefined) {
      const tabId = await tabOf(page);
      const deadline = Date.now() + waitMs;
      while (await worker.evaluate((id) => chrome.action.getBadgeText({tabId: id}), tabId) !== step.badge) {
        if (Date.now() > deadline) throw new Error(`The badge never showed ${step.badge}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    } else if (step.time !== undefined) {
      for (let i = 0; i < step.time; ++i) {
        const opened = await openPopup();
        report.times.push(Number(await opened.getAttribute('body', 'data-list-shown-ms')));
        report.values.listed = await opened.locator('li.login').count();
        await opened.close();
      }
    } else {
      throw new Error(`Unknown step ${JSON.stringify(step)}`);
    }
  }
} catch (error) {
  report.failure = String(error && error.stack ? error.stack : error);
} finally {
  await context.close();
}
process.stdout.write(JSON.stringify(report));
