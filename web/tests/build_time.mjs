// The page's build time against starloom-build's on one core, for make bench:
// a 2048 x 1024 panorama at 75,000 faces, built three times in the page (the
// first also fetches and compiles the builder), three times in the page served
// cross-origin isolated (the builder on threads) and three times by the tool
// under taskset -c 0; the best of each is printed. Not a test: the figures
// depend on the machine.
//   node web/tests/build_time.mjs IMAGE [BUILD_DIR] [WEB_WORK] [PORT]
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const [image, buildDir = 'build', work = 'build-web-work', port = '8768'] = process.argv.slice(2);
if (!existsSync(image ?? '')) throw new Error(`no image ${image}: the first argument names the panorama`);
const kRuns = 3;
const kFaces = '75000';

const scratch = join(resolve(root, work), 'build-time');

// The best of kRuns builds in the page, served plain or cross-origin isolated
// (the builder then on threads).
async function timeInPage(isolated) {
  const harness = await startBrowser({ root, work: resolve(root, work), port: Number(port),
    portVariable: 'PORT (the fourth argument)', scratch, isolated,
    chromium: process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium' });
  // the server and the browser end with the timing, whether it worked or not
  try {
    return await timeBuilds(await harness.browser.newPage());
  } finally {
    await harness.close();
  }
}

async function timeBuilds(page) {
  await page.goto(`http://127.0.0.1:${port}/index.html`);
  await page.$eval('#build-options input[name=faces]', (e, faces) => { e.value = faces; }, kFaces);
  const times = [];
  for (let run = 0; run < kRuns; run++) {
    const done = Number(await page.evaluate(() => document.body.dataset.builds ?? 0));
    const start = performance.now();
    if (run === 0) await (await page.$('#build-input')).uploadFile(resolve(image));
    else await page.click('#build-button');
    await page.waitForFunction((d) => Number(document.body.dataset.builds ?? 0) > d, { timeout: 300000 }, done);
    times.push((performance.now() - start) / 1000);
    console.log(await page.$eval('#build-result pre.console',
      (e) => e.textContent.split('\n').find((l) => /time/.test(l))));
    const state = await page.$eval('#build-result', (e) => e.dataset.state);
    if (state !== 'done') throw new Error(`the page did not build ${image}: ${state}`);
  }
  return times;
}
const inPage = await timeInPage(false);
const onThreads = await timeInPage(true);

const folder = mkdtempSync(join(scratch, 'cli-'));
const name = basename(image);
copyFileSync(image, join(folder, name));
const commandLine = [];
for (let run = 0; run < kRuns; run++) {
  const start = performance.now();
  const ran = spawnSync('taskset', ['-c', '0', resolve(root, buildDir, 'starloom-build'), name,
    '--faces', kFaces, '-o', 'out.HOD'], { cwd: folder, stdio: 'ignore' });
  if (ran.status !== 0) throw new Error(`starloom-build failed on ${image}`);
  commandLine.push((performance.now() - start) / 1000);
}
const best = (times) => Math.min(...times);
const list = (times) => times.map((s) => s.toFixed(2)).join(', ');
console.log(`page, ${kFaces} faces of ${name}: ${list(inPage)} s (the first fetches the builder)`);
console.log(`page cross-origin isolated (threads): ${list(onThreads)} s`);
console.log(`starloom-build on one core: ${list(commandLine)} s`);
console.log(`best: page ${best(inPage).toFixed(2)} s, command line ${best(commandLine).toFixed(2)} s, ` +
  `ratio ${(best(inPage) / best(commandLine)).toFixed(2)}; isolated page ${best(onThreads).toFixed(2)} s, ` +
  `ratio ${(best(onThreads) / best(commandLine)).toFixed(2)}`);
