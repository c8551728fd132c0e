// What the browser tests share: the page served by `make web-serve` on its
// own port (or opened as a file, with no server), Debian's Chromium started
// headless by puppeteer-core (no browser download), and downloads saved into
// the test's scratch folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

async function waitForServer(port) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/index.html`)).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`make web-serve did not answer on port ${port}`);
}

// Rejects when promise has not settled within the given seconds.
function within(promise, seconds, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${seconds} s`)), seconds * 1000);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Starts the server and the browser; portVariable names the setting that
// changes the port, for the message when another server holds it.
// With isolated, the page is served cross-origin isolated.
export async function startBrowser({ root, work, port, portVariable, scratch, chromium,
  isolated = false }) {
  const puppeteer = await loadPuppeteer(work, scratch);
  // another server on the port would serve another page
  const taken = await fetch(`http://127.0.0.1:${port}/`).then(() => true, () => false);
  assert.ok(!taken, `port ${port} is in use: set ${portVariable}`);
  const server = spawn('make', ['--no-print-directory', 'web-serve', `WEB_PORT=${port}`,
    ...(isolated ? ['WEB_ISOLATED=1'] : [])],
    { cwd: root, detached: true, stdio: 'ignore' });
  try {
    return await launch(puppeteer, server, port, scratch, chromium);
  } catch (error) {
    process.kill(-server.pid, 'SIGTERM');
    throw error;
  }
}

// The browser alone, for a page opened from a file: address.
export async function startFileBrowser({ work, scratch, chromium }) {
  return launch(await loadPuppeteer(work, scratch), null, 0, scratch, chromium);
}

// Debian's Firefox, headless, for a page opened from a file: address; over
// WebDriver BiDi, where the download folder cannot be set, a download is the
// bytes behind its link's Blob URL, read in the page.
export async function startFirefox({ work, scratch, firefox }) {
  const puppeteer = await loadPuppeteer(work, scratch);
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: firefox, headless: true,
    args: ['--profile', mkdtempSync(join(scratch, 'profile-'))] });
  async function download(link) {
    const { name, bytes } = await link.evaluate(async (e) => ({ name: e.download,
      bytes: Array.from(new Uint8Array(await (await fetch(e.href)).arrayBuffer())) }));
    return { name, bytes: Buffer.from(bytes) };
  }
  return { browser, download, close: () => browser.close() };
}

async function loadPuppeteer(work, scratch) {
  const { default: puppeteer } = await import(pathToFileURL(
    join(work, 'npm/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js')));
  rmSync(scratch, { recursive: true, force: true });
  mkdirSync(join(scratch, 'downloads'), { recursive: true });
  return puppeteer;
}

async function launch(puppeteer, server, port, scratch, chromium) {
  if (server) await waitForServer(port);
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    `--user-data-dir=${mkdtempSync(join(scratch, 'profile-'))}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
    ignoreDefaultArgs: ['--user-data-dir'] });

  // every download goes to the scratch folder, named by its id
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName',
    downloadPath: join(scratch, 'downloads'), eventsEnabled: true });
  const waiting = new Map();  // guid -> { resolve, reject }
  const completed = new Set();  // guids of the downloads that have finished
  let begun = null;
  session.on('Browser.downloadWillBegin', (event) => { if (begun) begun(event); });
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed') completed.add(event.guid);
    const waiter = waiting.get(event.guid);
    if (waiter && event.state === 'completed') waiter.resolve();
    if (waiter && event.state === 'canceled') waiter.reject(new Error('download canceled'));
  });

  // Clicks a download link and returns what the browser saved.
  async function download(link) {
    const started = new Promise((r) => { begun = r; });
    const name = await link.evaluate((e) => e.download);
    await link.click();
    const event = await within(started, 20, `download of ${name}`);
    if (!completed.has(event.guid)) {
      await new Promise((resolve, reject) => waiting.set(event.guid, { resolve, reject }));
    }
    return { name: event.suggestedFilename,
      bytes: readFileSync(join(scratch, 'downloads', event.guid)) };
  }

  async function close() {
    await browser.close();
    if (server) process.kill(-server.pid, 'SIGTERM');
  }

  return { browser, download, close };
}
