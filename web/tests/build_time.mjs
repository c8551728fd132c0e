// The page's build time against starloom-build's on one core, for make bench:
// a 2048 x 1024 panorama at 75,000 faces, built in the page, in the page
// served cross-origin isolated (the builder on threads) and by the tool under
// taskset, with the arguments the page gives the tool (its --report
// included), taken in turns so that a busy machine slows all three alike.
// The page's time runs from the pick (or the click on Build) to the sky in
// the view: the file into the worker and the module, the build, the report,
// the file back and its drawing; the tool's, over its whole process. The best
// of each is printed; the first build in each page also fetches and compiles
// the builder. Not a test: the figures depend on the machine.
//   node web/tests/build_time.mjs IMAGE [BUILD_DIR] [WEB_WORK] [PORT]
// RUNS sets the builds of each (default 4), STARLOOM_BENCH_CPU the tool's
// core (default 0); the isolated page is served on PORT + 1.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startBrowser } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const [image, buildDir = 'build', work = 'build-web-work', port = '8768'] = process.argv.slice(2);
if (!existsSync(image ?? '')) throw new Error(`no image ${image}: the first argument names the panorama`);
const kRuns = Number(process.env.RUNS ?? 4);
const kCpu = process.env.STARLOOM_BENCH_CPU ?? '0';
const kFaces = '75000';
const name = basename(image);

const { buildArguments, buildCommandLine, kDefaultBuildOptions } =
  await import(pathToFileURL(join(root, 'web/build_options.js')));
const options = { ...kDefaultBuildOptions, faces: kFaces };
const args = buildArguments(options, name);

const scratch = join(resolve(root, work), 'build-time');
const chromium = process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium';

// A page, served plain or cross-origin isolated, with the face budget set.
async function openPage(isolated, pagePort) {
  const harness = await startBrowser({ root, work: resolve(root, work), port: pagePort,
    portVariable: 'PORT (the fourth argument; the isolated page takes the next)',
    scratch: join(scratch, isolated ? 'isolated' : 'plain'), isolated, chromium });
  try {
    const page = await harness.browser.newPage();
    await page.goto(`http://127.0.0.1:${pagePort}/index.html`);
    await page.$eval('#build-options input[name=faces]', (e, faces) => { e.value = faces; }, kFaces);
    return { harness, page, builds: 0 };
  } catch (error) {
    await harness.close();
    throw error;
  }
}

// One build in the page: { seconds (to the sky in the view), result (to the
// result's line), tool (the tool's own time, from its report) }.
async function buildInPage(opened) {
  const { page } = opened;
  // the page's clock marks the result: the first state after 'building'
  const done = await page.evaluate(() => {
    const box = document.querySelector('#build-result');
    const marks = { start: performance.now(), building: false, result: null };
    window.buildMarks = marks;
    new MutationObserver((changes, observer) => {
      if (box.dataset.state === 'building') marks.building = true;
      else if (marks.building) {
        marks.result = performance.now();
        observer.disconnect();
      }
    }).observe(box, { attributes: true, attributeFilter: ['data-state'] });
    return Number(document.body.dataset.builds ?? 0);
  });
  const start = performance.now();
  if (opened.builds++ === 0) await (await page.$('#build-input')).uploadFile(resolve(image));
  else await page.click('#build-button');
  await page.waitForFunction((d) => Number(document.body.dataset.builds ?? 0) > d,
    { timeout: 300000, polling: 10 }, done);
  const seconds = (performance.now() - start) / 1000;
  const result = await page.evaluate(() => (window.buildMarks.result - window.buildMarks.start) / 1000);
  const state = await page.$eval('#build-result', (e) => e.dataset.state);
  if (state !== 'done') throw new Error(`the page did not build ${image}: ${state}`);
  // the same run as the tool's below
  const shown = await page.$eval('#build-result p.help', (e) => e.textContent);
  if (shown !== buildCommandLine(options, name)) throw new Error(`the page ran ${shown}`);
  return { seconds, result, tool: await page.$eval('#build-result pre.console', toolTime) };
}

// The seconds of the report's time line, in the page.
function toolTime(e) {
  return Number(/time\s+([0-9.]+) s/.exec(e.textContent)[1]);
}

rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const folder = mkdtempSync(join(scratch, 'cli-'));
copyFileSync(image, join(folder, name));
function buildOnCommandLine() {
  const start = performance.now();
  const ran = spawnSync('taskset', ['-c', kCpu, resolve(root, buildDir, 'starloom-build'), ...args],
    { cwd: folder, encoding: 'utf8' });
  const seconds = (performance.now() - start) / 1000;
  if (ran.status !== 0) throw new Error(`starloom-build failed on ${image}: ${ran.stderr}`);
  return { seconds, tool: Number(/time\s+([0-9.]+) s/.exec(ran.stdout)[1]) };
}

const plain = await openPage(false, Number(port));
let isolated = null;
const times = { page: [], isolated: [], tool: [] };
try {
  isolated = await openPage(true, Number(port) + 1);
  for (let run = 0; run < kRuns; run++) {
    times.page.push(await buildInPage(plain));
    times.isolated.push(await buildInPage(isolated));
    times.tool.push(buildOnCommandLine());
  }
} finally {
  await plain.harness.close();
  if (isolated) await isolated.harness.close();
}

const best = (list, key = 'seconds') => Math.min(...list.map((t) => t[key]));
const list = (runs) => runs.map((t) => t.seconds.toFixed(2)).join(', ');
console.log(`${args.join(' ')}, ${kRuns} runs of each, in turns`);
console.log(`page: ${list(times.page)} s (the first fetches the builder)`);
console.log(`page cross-origin isolated (threads): ${list(times.isolated)} s`);
console.log(`starloom-build on one core (taskset -c ${kCpu}): ${list(times.tool)} s`);
const commandLine = best(times.tool);
for (const [label, runs] of [['page', times.page], ['isolated page', times.isolated]]) {
  console.log(`best, ${label}: ${best(runs).toFixed(2)} s to the sky in the view ` +
    `(${best(runs, 'result').toFixed(2)} s to the result, the tool's own time ${best(runs, 'tool').toFixed(2)} s), ` +
    `ratio ${(best(runs) / commandLine).toFixed(2)}`);
}
console.log(`best, command line: ${commandLine.toFixed(2)} s (the tool's own time ${best(times.tool, 'tool').toFixed(2)} s)`);
