// The page served cross-origin isolated builds with the threaded builder, in
// Debian's headless Chromium: the module with threads is the one fetched, and
// the file the page builds equals build/starloom-build's, byte for byte.
//   STARLOOM_BUILD_DIR (build), STARLOOM_WEB_WORK (build-web-work),
//   STARLOOM_WEB_DIR (build-web), STARLOOM_WEB_THREADS_TEST_PORT (8768),
//   STARLOOM_CHROMIUM (/usr/bin/chromium)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startBrowser } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = resolve(root, process.env.STARLOOM_BUILD_DIR ?? 'build');
const work = resolve(root, process.env.STARLOOM_WEB_WORK ?? 'build-web-work');
const webDir = resolve(root, process.env.STARLOOM_WEB_DIR ?? 'build-web');
const port = Number(process.env.STARLOOM_WEB_THREADS_TEST_PORT ?? 8768);
const chromium = process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium';
const { buildArguments, buildOutputName } = await import(pathToFileURL(join(webDir, 'build_options.js')));

const scratch = join(work, 'threads-test');
const requested = [];
const pageErrors = [];
let harness, page;

before(async () => {
  harness = await startBrowser({ root, work, port, portVariable: 'STARLOOM_WEB_THREADS_TEST_PORT',
    scratch, chromium, isolated: true });
  page = await harness.browser.newPage();
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`http://127.0.0.1:${port}/index.html`);
});

after(async () => {
  if (harness) await harness.close();
});

test('an isolated page builds on threads with the command line\'s bytes', async () => {
  assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
  const image = join(root, 'tests/images/planet.png');
  const options = { faces: '3000', gain: '', fullRange: false, stars: false, uniform: false,
    output: 'hod' };
  await page.evaluate((o) => {
    const form = document.getElementById('build-options');
    form.elements.faces.value = o.faces;
    form.elements.output.value = o.output;
  }, options);
  await (await page.$('#build-input')).uploadFile(image);
  await page.waitForFunction(() => Number(document.body.dataset.builds ?? 0) > 0,
    { timeout: 120000 });
  const box = await page.$('#build-result');
  const state = await box.evaluate((e) => e.dataset.state);
  const message = await box.evaluate((e) => e.querySelector('pre.message')?.textContent ?? '');
  assert.equal(state, 'done', message);
  assert.ok(requested.some((url) => url.endsWith('/starloom_web_build_threads.wasm')),
    requested.join('\n'));
  assert.ok(!requested.some((url) => url.endsWith('/starloom_web_build.wasm')));

  const folder = mkdtempSync(join(scratch, 'cli-'));
  copyFileSync(image, join(folder, basename(image)));
  const run = spawnSync(join(buildDir, 'starloom-build'), buildArguments(options, basename(image)),
    { cwd: folder, env: { ...process.env, STARLOOM_THREADS: '1' } });
  assert.equal(run.status, 0, run.stderr.toString());
  const saved = await harness.download(await box.$('a.download'));
  const expected = readFileSync(join(folder, buildOutputName(basename(image), options.output)));
  assert.ok(saved.bytes.equals(expected), `${saved.name} differs from starloom-build's`);
});

test('no page met an uncaught error', () => assert.deepEqual(pageErrors, []));
