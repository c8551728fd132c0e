// Building from a panorama in the page, in Debian's headless Chromium: the
// file the page lets the user download must equal build/starloom-build's on
// the same image and arguments, byte for byte, its messages the tool's, and
// the builder's module must be fetched on the first build only.
//   STARLOOM_BUILD_DIR (build), STARLOOM_WEB_WORK (build-web-work),
//   STARLOOM_WEB_DIR (build-web), STARLOOM_WEB_BUILD_TEST_PORT (8766),
//   STARLOOM_CHROMIUM (/usr/bin/chromium)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync,
  writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startBrowser } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = resolve(root, process.env.STARLOOM_BUILD_DIR ?? 'build');
const work = resolve(root, process.env.STARLOOM_WEB_WORK ?? 'build-web-work');
const webDir = resolve(root, process.env.STARLOOM_WEB_DIR ?? 'build-web');
const port = Number(process.env.STARLOOM_WEB_BUILD_TEST_PORT ?? 8766);
const chromium = process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium';
const { buildArguments, buildOutputName } = await import(pathToFileURL(join(webDir, 'build_options.js')));

const scratch = join(work, 'build-test');
const requested = [];
const pageErrors = [];
let harness, page;

before(async () => {
  harness = await startBrowser({ root, work, port, portVariable: 'STARLOOM_WEB_BUILD_TEST_PORT',
    scratch, chromium });
  page = await harness.browser.newPage();
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewport({ width: 1000, height: 900, deviceScaleFactor: 1 });
  await page.goto(`http://127.0.0.1:${port}/index.html`);
});

after(async () => {
  if (harness) await harness.close();
});

const download = (link) => harness.download(link);

async function setBuildOptions(options) {
  await page.evaluate((o) => {
    const form = document.getElementById('build-options');
    form.elements.faces.value = o.faces;
    form.elements.gain.value = o.gain;
    form.elements.fullRange.checked = o.fullRange;
    form.elements.stars.checked = o.stars;
    form.elements.uniform.checked = o.uniform;
    form.elements.stretch.checked = Boolean(o.stretch);
    form.elements.cubemap.value = o.cubemap ?? '';
    form.elements.output.value = o.output;
  }, options);
}

// Picks the image (or a cube map's faces) in the page and waits for its
// build to finish.
async function buildInPage(...paths) {
  const before = Number(await page.evaluate(() => document.body.dataset.builds ?? 0));
  await (await page.$('#build-input')).uploadFile(...paths);
  await page.waitForFunction((b) => Number(document.body.dataset.builds ?? 0) > b,
    { timeout: 120000 }, before);
  return buildResult();
}

async function buildResult() {
  const box = await page.$('#build-result');
  return {
    state: await box.evaluate((e) => e.dataset.state),
    message: await box.evaluate((e) => e.querySelector('pre.message')?.textContent ?? ''),
    report: await box.evaluate((e) => e.querySelector('pre.console')?.textContent ?? ''),
    link: await box.$('a.download'),
  };
}

// The command line's run on a copy of the image (and of the other files it
// names), in a folder of its own. A cube map's NAME.png is no file: its
// faces come in extra.
function cli(path, options, extra = []) {
  const folder = mkdtempSync(join(scratch, 'cli-'));
  const name = basename(path);
  if (existsSync(path)) copyFileSync(path, join(folder, name));
  for (const file of extra) copyFileSync(file, join(folder, basename(file)));
  const run = spawnSync(join(buildDir, 'starloom-build'), buildArguments(options, name),
    { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = join(folder, buildOutputName(name, options.output));
  return { status: run.status, stdout: run.stdout.toString('utf8'), stderr: run.stderr.toString('utf8'),
    bytes: existsSync(output) ? readFileSync(output) : null };
}

// The report without its time line, which no two runs share.
const timeless = (report) => report.split('\n').filter((l) => !/^\s*time\s/.test(l)).join('\n');

const base = { faces: '600', gain: '', fullRange: false, stars: false, uniform: false, output: 'hod' };
const kCases = [
  { image: 'planet.png', options: base },
  { image: 'filaments.tga', options: { ...base, faces: '2000', fullRange: true, gain: '1.5' } },
  { image: 'stars.png', options: { ...base, stars: true } },
  { image: 'nebula.png', options: { ...base, uniform: true, gain: '0.75' } },
  { image: 'planet.tga', options: { ...base, output: 'btg' } },
  // an old background in: the sample BTG, as the first game paints it
  { image: 'nebula.btg', folder: 'samples', options: base },
];

describe('building in the page gives the command line\'s bytes', () => {
  test('the builder\'s module is not fetched before the first build', () => {
    assert.ok(requested.some((url) => url.endsWith('/index.html')));
    assert.ok(!requested.some((url) => url.includes('starloom_web_build')), requested.join('\n'));
  });

  for (const { image, folder, options } of kCases) {
    test(`${image} ${buildArguments(options, image).join(' ')}`, async () => {
      const path = join(root, folder ?? 'tests/images', image);
      await setBuildOptions(options);
      const built = await buildInPage(path);
      const expected = cli(path, options);
      assert.equal(expected.status, 0, expected.stderr);
      assert.equal(built.state, 'done', built.message);
      assert.equal(built.message, expected.stderr);
      assert.equal(timeless(built.report), timeless(expected.stdout));
      const saved = await download(built.link);
      assert.equal(saved.name, buildOutputName(image, options.output));
      assert.ok(saved.bytes.equals(expected.bytes), `${saved.name} differs from starloom-build's`);
      const showing = await page.$eval('#sky', (e) => e.dataset.showing);
      assert.equal(showing, `${saved.name} ${options.output}`);
    });
  }

  test('the builder\'s module was fetched once', () => {
    assert.equal(requested.filter((url) => url.endsWith('/starloom_web_build.wasm')).length, 1);
  });
});

describe('refusals are the tool\'s own', () => {
  const bad = () => {
    const folder = join(scratch, 'bad');
    mkdirSync(folder, { recursive: true });
    const png = readFileSync(join(root, 'tests/images/planet.png'));
    writeFileSync(join(folder, 'cut.png'), png.subarray(0, 200));
    writeFileSync(join(folder, 'text.tga'), 'not an image\n');
    copyFileSync(join(root, 'tests/images/planet.png'), join(folder, 'planet-copy.png'));
    return folder;
  };
  const kBad = [
    { image: 'cut.png', options: base },
    { image: 'text.tga', options: base },
    { image: 'planet-copy.png', options: { ...base, faces: '7' } },
    { image: 'planet-copy.png', options: { ...base, gain: 'lots' } },
  ];
  for (const { image, options } of kBad) {
    test(`${image} ${buildArguments(options, image).join(' ')}`, async () => {
      const path = join(bad(), image);
      await setBuildOptions(options);
      const built = await buildInPage(path);
      const expected = cli(path, options);
      assert.notEqual(expected.status, 0);
      assert.equal(built.state, 'failed');
      assert.ok(expected.stderr.length > 0);
      assert.equal(built.message, expected.stderr);
      assert.equal(built.link, null);
      const status = await page.$eval('#build-result .status', (e) => e.textContent);
      assert.equal(status, `Not built (exit status ${expected.status}).`);
    });
  }

  test('after a refusal the next image builds', async () => {
    await setBuildOptions(base);
    const built = await buildInPage(join(root, 'tests/images/planet.png'));
    assert.equal(built.state, 'done', built.message);
  });
});

describe('the panel\'s other inputs give the command line\'s bytes', () => {
  const builds = () => page.evaluate(() => Number(document.body.dataset.builds ?? 0));
  const afterBuild = (count) => page.waitForFunction((b) => Number(document.body.dataset.builds ?? 0) > b,
    { timeout: 120000 }, count);
  const sameBytes = async (built, path, options, extra = []) => {
    const expected = cli(path, options, extra);
    assert.equal(expected.status, 0, expected.stderr);
    assert.equal(built.state, 'done', built.message);
    const saved = await download(built.link);
    assert.ok(saved.bytes.equals(expected.bytes), `${saved.name} differs from starloom-build's`);
  };

  test('--stretch takes an image that is not 2:1', async () => {
    const folder = join(scratch, 'stretch');
    mkdirSync(folder, { recursive: true });
    const path = join(folder, 'view.png');
    const rendered = spawnSync(join(buildDir, 'starloom-render'), [join(root, 'samples/nebula.btg'),
      '--view', '0,0', '-w', '96', '-o', path]);
    assert.equal(rendered.status, 0, rendered.stderr.toString());
    const options = { ...base, stretch: true };
    await setBuildOptions(options);
    await sameBytes(await buildInPage(path), path, options);
  });

  test('an option changed builds the image again', async () => {
    const path = join(root, 'tests/images/planet.png');
    await setBuildOptions(base);
    await buildInPage(path);
    const count = await builds();
    await page.click('#build-options input[name=uniform]');
    await afterBuild(count);
    await sameBytes(await buildResult(), path, { ...base, uniform: true });
    await page.click('#build-options input[name=uniform]');
    await afterBuild(count + 1);
  });

  test('an importance map goes to the tool beside the image', async () => {
    const path = join(root, 'tests/images/planet.png');
    const map = join(root, 'tests/images/nebula.png');
    await setBuildOptions(base);
    let count = await builds();
    await (await page.$('#build-options input[name=importance]')).uploadFile(map);
    await afterBuild(count);  // the image already picked builds again with the map
    await sameBytes(await buildInPage(path), path, { ...base, importance: 'nebula.png' }, [map]);
    count = await builds();
    await page.click('#build-options button[name=clearImportance]');
    await afterBuild(count);
    await sameBytes(await buildResult(), path, base);
  });
});

describe('a JPEG and cube maps give the command line\'s bytes', () => {
  const folder = join(scratch, 'skies');
  const render = (args) => {
    const rendered = spawnSync(join(buildDir, 'starloom-render'),
      [join(root, 'samples/nebula.btg'), '-w', '128', ...args]);
    assert.equal(rendered.status, 0, rendered.stderr.toString());
  };
  const kFaces = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
  const facePaths = () => kFaces.map((face) => join(folder, `sky-${face}.png`));
  before(() => {
    mkdirSync(folder, { recursive: true });
    render(['--cubemap', '-o', join(folder, 'sky.png')]);
    render(['--cubemap=cross', '-o', join(folder, 'cross.png')]);
  });

  const sameBytes = async (built, path, options, extra = []) => {
    const expected = cli(path, options, extra);
    assert.equal(expected.status, 0, expected.stderr);
    assert.equal(built.state, 'done', built.message);
    assert.equal(built.message, expected.stderr);
    assert.equal(timeless(built.report), timeless(expected.stdout));
    const saved = await download(built.link);
    assert.equal(saved.name, buildOutputName(basename(path), options.output));
    assert.ok(saved.bytes.equals(expected.bytes), `${saved.name} differs from starloom-build's`);
  };

  test('a JPEG', async () => {
    // made by the browser's own encoder from one of our panoramas
    const png = readFileSync(join(root, 'tests/images/planet.png')).toString('base64');
    const jpeg = await page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      return btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())));
    }, png);
    const path = join(folder, 'planet.jpg');
    writeFileSync(path, Buffer.from(jpeg, 'base64'));
    assert.deepEqual([...readFileSync(path).subarray(0, 2)], [0xFF, 0xD8]);
    await setBuildOptions(base);
    await sameBytes(await buildInPage(path), path, base);
  });

  test('a horizontal cross', async () => {
    const path = join(folder, 'cross.png');
    const options = { ...base, cubemap: 'cross' };
    await setBuildOptions(options);
    await sameBytes(await buildInPage(path), path, options);
  });

  test('six faces, picked together, in any order', async () => {
    await setBuildOptions(base);
    const built = await buildInPage(...facePaths().reverse());
    assert.equal(await page.$eval('#build-options select[name=cubemap]', (e) => e.value), 'faces');
    await sameBytes(built, join(folder, 'sky.png'), { ...base, cubemap: 'faces' }, facePaths());
  });

  test('a face that is not square is refused as the tool refuses it', async () => {
    const odd = join(scratch, 'odd');
    mkdirSync(odd, { recursive: true });
    const paths = kFaces.map((face) => join(odd, `sky-${face}.png`));
    facePaths().forEach((from, i) => copyFileSync(from, paths[i]));
    copyFileSync(join(folder, 'cross.png'), paths[3]);
    const options = { ...base, cubemap: 'faces' };
    const built = await buildInPage(...paths);
    const expected = cli(join(odd, 'sky.png'), options, paths);
    assert.notEqual(expected.status, 0);
    assert.match(expected.stderr, /sky-ny\.png: not a cube face/);
    assert.equal(built.state, 'failed');
    assert.equal(built.message, expected.stderr);
  });
});

describe('a long build: its progress, and cancelling it', () => {
  // long enough in the page to be cancelled while it runs
  const folder = join(scratch, 'cancel');
  const path = join(folder, 'large.png');
  before(() => {
    mkdirSync(folder, { recursive: true });
    const rendered = spawnSync(join(buildDir, 'starloom-render'), [join(root, 'samples/nebula.btg'),
      '-w', '2048', '-o', path]);
    assert.equal(rendered.status, 0, rendered.stderr.toString());
  });

  test('the progress bar counts the faces so far of the budget', async () => {
    await setBuildOptions({ ...base, faces: '200000' });
    const builds = Number(await page.evaluate(() => document.body.dataset.builds ?? 0));
    await (await page.$('#build-input')).uploadFile(path);
    const faces = () => page.$eval('#build-result progress', (e) => Number(e.dataset.faces ?? 0));
    await page.waitForFunction(() => Number(document.querySelector('#build-result progress')?.dataset.faces) > 0,
      { timeout: 60000 });
    const first = await faces();
    await page.waitForFunction((f) => Number(document.querySelector('#build-result progress')?.dataset.faces) > f,
      { timeout: 60000 }, first);
    const bar = await page.$eval('#build-result progress', (e) => ({ max: e.max, value: e.value,
      label: e.getAttribute('aria-label'), text: e.getAttribute('aria-valuetext') }));
    assert.equal(bar.max, 200000);
    assert.ok(bar.value > first && bar.value < bar.max, JSON.stringify(bar));
    assert.equal(bar.label, 'Building large.HOD: faces so far');
    assert.match(bar.text, /^\d+ of 200000 faces$/);
    await page.click('#build-result button.cancel');
    await page.waitForFunction((b) => Number(document.body.dataset.builds ?? 0) > b, { timeout: 60000 }, builds);
  });

  test('from the keyboard: the build ends, the queued conversion runs, the next build works', async () => {
    await setBuildOptions({ ...base, faces: '200000' });
    const builds = Number(await page.evaluate(() => document.body.dataset.builds ?? 0));
    await (await page.$('#build-input')).uploadFile(path);
    await page.waitForSelector('#build-result[data-state=building] button.cancel');
    // a conversion picked now waits behind the build
    const run = Number(await page.evaluate(() => document.body.dataset.finishedRun ?? 0));
    await (await page.$('#file-input')).uploadFile(join(root, 'samples/nebula.btg'));
    await page.waitForFunction(() => /Waiting for the build/.test(
      document.querySelector('#files .file .status')?.textContent ?? ''));

    await page.focus('#build-result button.cancel');
    await page.keyboard.press('Enter');
    await page.waitForFunction((b) => Number(document.body.dataset.builds ?? 0) > b, { timeout: 60000 }, builds);
    const cancelled = await buildResult();
    assert.equal(cancelled.state, 'cancelled');
    assert.equal(cancelled.link, null);
    assert.equal(await page.$eval('#build-result .status', (e) => e.textContent),
      'Cancelled: large.HOD was not built.');
    assert.equal(await page.$('#build-result button.cancel'), null);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'build-button');

    await page.waitForFunction((r) => Number(document.body.dataset.finishedRun ?? 0) > r, { timeout: 60000 }, run);
    assert.equal(await page.$eval('#files .file', (e) => e.dataset.state), 'done');

    // the builder starts afresh in a new worker
    await setBuildOptions(base);
    await page.keyboard.press('Enter');
    await page.waitForFunction((b) => Number(document.body.dataset.builds ?? 0) > b + 1,
      { timeout: 120000 }, builds);
    const built = await buildResult();
    const expected = cli(path, base);
    assert.equal(built.state, 'done', built.message);
    assert.ok((await download(built.link)).bytes.equals(expected.bytes));
  });
});

test('no page met an uncaught error', () => assert.deepEqual(pageErrors, []));
