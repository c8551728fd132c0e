// The page opened as a file (`make web-file`), as a user opens index.html
// from an unpacked package: a file:// address, no server, in Debian's
// headless Chromium and Firefox. It must convert, show and build with the
// command line's bytes both ways its worker can run (from a Blob URL, and on
// the page's thread where the browser throws on a worker), and ask for
// nothing but the files beside it.
//   STARLOOM_BUILD_DIR (build), STARLOOM_WEB_WORK (build-web-work),
//   STARLOOM_WEB_DIR (build-web), STARLOOM_WEB_FILE_DIR (build-web-file),
//   STARLOOM_CHROMIUM (/usr/bin/chromium), STARLOOM_FIREFOX (/usr/bin/firefox-esr)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startFileBrowser, startFirefox } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = resolve(root, process.env.STARLOOM_BUILD_DIR ?? 'build');
const work = resolve(root, process.env.STARLOOM_WEB_WORK ?? 'build-web-work');
const webDir = resolve(root, process.env.STARLOOM_WEB_DIR ?? 'build-web');
const fileDir = resolve(root, process.env.STARLOOM_WEB_FILE_DIR ?? 'build-web-file');
const chromium = process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium';
const firefox = process.env.STARLOOM_FIREFOX ?? '/usr/bin/firefox-esr';
const { buildArguments, buildOutputName } = await import(pathToFileURL(join(webDir, 'build_options.js')));
const { unzipSync } = await import(pathToFileURL(join(work, 'npm/node_modules/fflate/esm/index.mjs')));

const scratch = join(work, 'file-page-test');
const pageUrl = pathToFileURL(join(fileDir, 'index.html')).href;

// A tool's run on a copy of the file in a folder of its own: its output's bytes.
function cli(tool, args, path, outputName) {
  const folder = mkdtempSync(join(scratch, 'cli-'));
  copyFileSync(path, join(folder, basename(path)));
  const run = spawnSync(join(buildDir, tool), args, { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(run.status, 0, `${tool} ${args.join(' ')}: ${run.stderr}`);
  const output = join(folder, outputName);
  assert.ok(existsSync(output), `${tool} wrote ${outputName}`);
  return { stdout: run.stdout.toString('utf8'), bytes: readFileSync(output) };
}

const kConverted = [join(root, 'samples/nebula.btg'), join(root, 'tests/vectors/stars-b15.btg')];
const kBuildOptions = { faces: '600', gain: '', fullRange: false, stars: false, uniform: false,
  output: 'hod' };
const kPanorama = join(root, 'tests/images/planet.png');

const kBrowsers = [
  { name: 'Chromium', view: true,
    start: () => startFileBrowser({ work, scratch: join(scratch, 'chromium'), chromium }) },
  // Headless Firefox finds no GL driver it takes here, so it has no WebGL2:
  // the page must say so where the view would be.
  { name: 'Firefox', view: false,
    start: () => startFirefox({ work, scratch: join(scratch, 'firefox'), firefox }) },
];
const kWays = [
  { name: 'its worker from a Blob URL', refuseWorker: false },
  { name: 'its work on the page\'s thread when the browser throws on a worker', refuseWorker: true },
];

for (const browser of kBrowsers) {
  describe(`the page as a file in ${browser.name}`, () => {
    let harness;
    before(async () => {
      harness = await browser.start();
    });
    after(async () => {
      if (harness) await harness.close();
    });

    for (const way of kWays) describe(way.name, () => fileTests(() => harness, browser, way));
  });
}

// The workers the page starts are listed in startedWorkers.
function fileTests(harnessOf, { view }, { refuseWorker }) {
  let page, harness;
  const requested = [];
  const problems = [];  // uncaught errors and the console's errors

  before(async () => {
    harness = harnessOf();
    page = await harness.browser.newPage();
    page.on('request', (request) => requested.push(request.url()));
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    await page.setViewport({ width: 1000, height: 900, deviceScaleFactor: 1 });
    await page.evaluateOnNewDocument((refuse) => {
      const Real = window.Worker;
      window.startedWorkers = [];
      window.Worker = refuse ? class { constructor() { throw new DOMException('refused', 'SecurityError'); } }
        : class extends Real {
          constructor(url, options) {
            super(url, options);
            window.startedWorkers.push(String(url));
          }
        };
    }, refuseWorker);
    await page.goto(pageUrl);
  });
  after(async () => {
    if (page) await page.close();
  });

  // The view shows what was made, or, where the browser has no WebGL2, says so.
  async function assertShown(what) {
    if (view) assert.equal(await page.$eval('#sky', (e) => e.dataset.showing), what);
    else assert.match(await page.$eval('#view-note', (e) => e.textContent), /^No view: this browser offers no WebGL2\./);
  }

  test('converts with the command line\'s console text and bytes, one by one and in the zip', async () => {
    await (await page.$('#file-input')).uploadFile(...kConverted);
    await page.waitForFunction(() => Number(document.body.dataset.finishedRun ?? 0) > 0,
      { timeout: 120000 });
    const cards = await page.$$('#files .file');
    assert.equal(cards.length, kConverted.length);
    const expected = [];
    for (const [i, card] of cards.entries()) {
      const input = basename(kConverted[i]);
      const hodName = input.replace(/\.btg$/, '.HOD');
      const reference = cli('starloom', ['/B:1.0', input], kConverted[i], hodName);
      assert.equal(await card.evaluate((e) => e.dataset.state), 'done', input);
      assert.equal(await card.$eval('pre.console', (e) => e.textContent), reference.stdout);
      const saved = await harness.download(await card.$('a.download'));
      assert.equal(saved.name, hodName);
      assert.ok(saved.bytes.equals(reference.bytes), `${hodName} differs from the command line's`);
      expected.push(reference.bytes);
    }
    const zip = await harness.download(await page.$('#zip-line a.download'));
    const entries = Object.values(unzipSync(new Uint8Array(zip.bytes)));
    assert.deepEqual(entries.map((bytes) => Buffer.from(bytes)), expected);
    await assertShown('nebula.btg hod');
  });

  test('builds with starloom-build\'s bytes, and shows what it built', async () => {
    await page.evaluate((o) => {
      const form = document.getElementById('build-options');
      for (const [key, value] of Object.entries(o)) {
        if (typeof value === 'boolean') form.elements[key].checked = value;
        else form.elements[key].value = value;
      }
    }, kBuildOptions);
    await (await page.$('#build-input')).uploadFile(kPanorama);
    await page.waitForFunction(() => Number(document.body.dataset.builds ?? 0) > 0, { timeout: 120000 });
    const box = await page.$('#build-result');
    const message = await box.evaluate((e) => e.querySelector('pre.message')?.textContent ?? '');
    assert.equal(await box.evaluate((e) => e.dataset.state), 'done', message);
    const outputName = buildOutputName(basename(kPanorama), 'hod');
    const reference = cli('starloom-build', buildArguments(kBuildOptions, basename(kPanorama)),
      kPanorama, outputName);
    const saved = await harness.download(await box.$('a.download'));
    assert.equal(saved.name, outputName);
    assert.ok(saved.bytes.equals(reference.bytes), `${outputName} differs from starloom-build's`);
    await assertShown(`${outputName} hod`);
  });

  test('the work ran where it was meant to', async () => {
    const workers = await page.evaluate(() => window.startedWorkers);
    if (refuseWorker) assert.deepEqual(workers, []);
    else assert.ok(workers.length === 1 && workers[0].startsWith('blob:'), workers.join(', '));
  });

  test('nothing was asked for but the page\'s own files, and nothing failed', () => {
    const outside = requested.filter((url) => !url.startsWith(pathToFileURL(fileDir).href + '/') &&
      !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(outside, []);
    assert.deepEqual(problems, []);
  });
}
