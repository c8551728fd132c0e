// The page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, the page served by `make web-serve`. Every HOD the page
// lets the user download must equal the command line's, byte for byte, and
// its console text the command line's; damaged files must leave the page
// working; the 3D view must show what starloom-render --view shows.
//   STARLOOM_BUILD_DIR (build), STARLOOM_WEB_WORK (build-web-work),
//   STARLOOM_WEB_TEST_PORT (8765), STARLOOM_CHROMIUM (/usr/bin/chromium)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync,
  writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startBrowser } from './harness.mjs';
import { decodePng } from './png.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = resolve(root, process.env.STARLOOM_BUILD_DIR ?? 'build');
const work = resolve(root, process.env.STARLOOM_WEB_WORK ?? 'build-web-work');
const port = Number(process.env.STARLOOM_WEB_TEST_PORT ?? 8765);
const chromium = process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium';

// The mean difference per channel, in colour steps of 255, that a screenshot
// of the view may have from `starloom-render --view` of the same direction
// and size. Measured with SwiftShader: at most 0.01 for a HOD (the same flat
// triangles and colours; a few pixels on the triangles' edges differ by one
// step), at most 0.54 for the BTG as painted (the page's colours pass through
// the conversion's colour bytes, cut down to whole steps, render's are the
// blended colours themselves: about half of the pixels are one step darker).
const kHodViewBound = 0.1;
const kBtgViewBound = 0.75;

const scratch = join(work, 'browser-test');
let harness, page;

before(async () => {
  harness = await startBrowser({ root, work, port, portVariable: 'STARLOOM_WEB_TEST_PORT',
    scratch, chromium });
  page = await openPage();
});

// Chrome lets a tab download ten files, then asks (the zip is the way to
// get more); each batch of downloads takes a tab of its own.
const kBatch = 8;

// Every address any page asked for: the page itself, nothing from elsewhere.
const requested = new Set();
const pageErrors = [];

async function openPage() {
  const tab = await harness.browser.newPage();
  tab.on('request', (request) => requested.add(request.url()));
  await tab.setViewport({ width: 1000, height: 900, deviceScaleFactor: 1 });
  tab.on('pageerror', (error) => pageErrors.push(error.message));
  await tab.goto(`http://127.0.0.1:${port}/index.html`);
  return tab;
}

after(async () => {
  if (harness) await harness.close();
});

const download = (link) => harness.download(link);

// Sets the controls as a script would, without starting a conversion.
async function setOptions({ brightness, clampColours, halfTone }) {
  await page.evaluate((b, c, h) => {
    const form = document.getElementById('options');
    form.elements.brightness.value = b;
    form.elements.clampColours.checked = c;
    form.elements.halfTone.checked = h;
  }, brightness, clampColours, halfTone);
}

async function finishedRun() {
  return Number(await page.evaluate(() => document.body.dataset.finishedRun ?? 0));
}

async function waitForRunAfter(run) {
  await page.waitForFunction((r) => Number(document.body.dataset.finishedRun ?? 0) > r,
    { timeout: 120000 }, run);
}

async function convertInPage(paths) {
  const run = await finishedRun();
  const input = await page.$('#file-input');
  await input.uploadFile(...paths);
  await waitForRunAfter(run);
  return cards();
}

async function cards() {
  const handles = await page.$$('#files .file');
  return Promise.all(handles.map(async (handle) => ({
    handle,
    name: await handle.evaluate((e) => e.dataset.name),
    state: await handle.evaluate((e) => e.dataset.state),
    console: await handle.evaluate((e) => e.querySelector('pre.console')?.textContent ?? null),
    text: await handle.evaluate((e) => e.innerText),
    link: await handle.$('a.download'),
  })));
}

// The command line's run on a copy of the file: exit status, console text, HOD.
function cli(path, name, switches) {
  const folder = mkdtempSync(join(scratch, 'cli-'));
  copyFileSync(path, join(folder, name));
  const run = spawnSync(join(buildDir, 'starloom'), [...switches, name],
    { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = join(folder, name.replace(/\.[^.]*$/, '') + '.HOD');
  return { status: run.status, stdout: run.stdout.toString('utf8'),
    hod: existsSync(output) ? readFileSync(output) : null, hodName: basename(output) };
}

function switchesOf({ brightness, clampColours, halfTone }) {
  return [`/B:${brightness}`, ...(clampColours ? [] : ['/NC']), ...(halfTone ? [] : ['/NH'])];
}

function inputs() {
  const generated = join(scratch, 'generated');
  mkdirSync(generated, { recursive: true });
  const made = spawnSync(join(buildDir, 'samples/starloom_generate_backgrounds'),
    ['20261222', '12', generated]);
  assert.equal(made.status, 0, 'the background generator runs');
  const vectors = readdirSync(join(root, 'tests/vectors'))
    .filter((f) => f.endsWith('.btg') && f !== 'truncated.btg')
    .map((f) => join(root, 'tests/vectors', f));
  return [join(root, 'samples/nebula.btg'), ...vectors,
    ...readdirSync(generated).map((f) => join(generated, f))];
}

const kOptionSets = [
  { brightness: '1.0', clampColours: true, halfTone: true },
  { brightness: '1.5', clampColours: false, halfTone: true },
  { brightness: '2,5', clampColours: true, halfTone: false },
  { brightness: '25E-1', clampColours: false, halfTone: false },
  { brightness: '1e39', clampColours: true, halfTone: true },
  { brightness: '-2', clampColours: true, halfTone: false },
];

describe('converting in the page gives the command line\'s bytes', () => {
  for (const options of kOptionSets) {
    test(`options ${switchesOf(options).join(' ')}`, async () => {
      const all = inputs();
      const { unzipSync } = await import(pathToFileURL(join(work, 'npm/node_modules/fflate/esm/index.mjs')));
      for (let first = 0; first < all.length; first += kBatch) {
        const paths = all.slice(first, first + kBatch);
        const shared = page;
        page = await openPage();
        try {
          await setOptions(options);
          const shown = await convertInPage(paths);
          assert.equal(shown.length, paths.length);
          const expectedZip = [];
          for (const [i, card] of shown.entries()) {
            const path = paths[i];
            assert.equal(card.name, basename(path));
            const reference = cli(path, card.name, switchesOf(options));
            assert.equal(reference.status, 0, `${card.name}: the command line converts it`);
            assert.equal(card.state, 'done', `${card.name}: ${card.text}`);
            assert.equal(card.console, reference.stdout, `${card.name}: console text`);
            const saved = await download(card.link);
            assert.equal(saved.name, reference.hodName);
            assert.ok(Buffer.compare(saved.bytes, reference.hod) === 0,
              `${card.name}: downloaded HOD equals the command line's`);
            expectedZip.push(reference.hod);
          }
          const zip = await download(await page.$('#zip-line a.download'));
          assert.equal(zip.name, 'starloom-hod-files.zip');
          const entries = Object.values(unzipSync(new Uint8Array(zip.bytes)));
          assert.equal(entries.length, expectedZip.length);
          entries.forEach((bytes, i) => assert.ok(
            Buffer.compare(Buffer.from(bytes), expectedZip[i]) === 0, `zip entry ${i}`));
        } finally {
          await page.close();
          page = shared;
        }
      }
    });
  }

  test('changing an option converts the files again', async () => {
    await setOptions(kOptionSets[0]);
    const sample = join(root, 'samples/nebula.btg');
    await convertInPage([sample]);
    const run = await finishedRun();
    await page.click('input[name=halfTone]');
    await waitForRunAfter(run);
    const [card] = await cards();
    const reference = cli(sample, 'nebula.btg', ['/B:1.0', '/NH']);
    assert.equal(card.console, reference.stdout);
    const saved = await download(card.link);
    assert.ok(Buffer.compare(saved.bytes, reference.hod) === 0);
  });
});

describe('the brightness field is flagged when the converter reads its text as 0.1', () => {
  const kTexts = [
    { text: 'abc', flagged: true }, { text: '-2', flagged: true }, { text: '0.1', flagged: false },
    { text: '2,5', flagged: false },
  ];
  for (const { text, flagged } of kTexts) {
    test(`"${text}"`, async () => {
      await setOptions({ ...kOptionSets[0], brightness: text });
      const [card] = await convertInPage([join(root, 'samples/nebula.btg')]);
      assert.equal(card.console, cli(join(root, 'samples/nebula.btg'), 'nebula.btg', [`/B:${text}`]).stdout);
      const field = await page.$eval('input[name=brightness]', (e) => [e.getAttribute('aria-invalid'),
        document.getElementById('brightness-help').textContent]);
      assert.equal(field[0], flagged ? 'true' : null);
      assert.equal(/reads as 0\.1/.test(field[1]), flagged, field[1]);
    });
  }
});

describe('damaged files', () => {
  test('are refused with the converter\'s messages, and the page goes on working', async () => {
    const folder = join(scratch, 'damaged');
    mkdirSync(folder, { recursive: true });
    let seed = 12345;
    const random = Buffer.alloc(5000, 0).map(() => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed >>> 24;
    });
    writeFileSync(join(folder, 'random.btg'), random);
    writeFileSync(join(folder, 'empty.btg'), Buffer.alloc(0));
    const sample = readFileSync(join(root, 'samples/nebula.btg'));
    writeFileSync(join(folder, 'cut.btg'), sample.subarray(0, sample.length - 7));
    const paths = [join(root, 'tests/vectors/truncated.btg'), join(folder, 'random.btg'),
      join(folder, 'empty.btg'), join(folder, 'cut.btg'), join(root, 'samples/nebula.btg')];
    await setOptions(kOptionSets[0]);
    const shown = await convertInPage(paths);
    for (const [i, card] of shown.slice(0, 4).entries()) {
      const reference = cli(paths[i], card.name, ['/B:1.0']);
      assert.equal(reference.status, 2);
      assert.equal(card.state, 'failed', card.name);
      assert.equal(card.console, reference.stdout, `${card.name}: console text`);
      assert.match(card.console, new RegExp(`ERROR: Coudn't read file: "${card.name}"`));
      assert.equal(card.link, null, `${card.name}: nothing to download`);
    }
    assert.match(shown[1].text, /neither a BTG \(version 1536\) nor a HOD file/);
    assert.equal(shown[4].state, 'done', 'the file after them converts');
  });

  test('a request the worker fails on ends it, and the next one gets a new worker', async () => {
    const outcome = await page.evaluate(async () => {
      const { StarloomClient } = await import('./starloom_client.js');
      const client = new StarloomClient();
      const failed = await client.request({ op: 'no such request', bytes: new Uint8Array(4) })
        .then(() => 'answered', (error) => error.message);
      const workerAfterFailure = client.worker;
      const info = await client.info('x.btg', new Uint8Array([0, 6, 0, 0]));
      return { failed, workerAfterFailure, format: JSON.parse(info.json).files[0].format };
    });
    assert.equal(outcome.failed, 'unknown request no such request');
    assert.equal(outcome.workerAfterFailure, null);
    assert.equal(outcome.format, 'BTG');
  });

  // starloom-info's own words for a file, as its message on standard error says them.
  const infoReason = (path) => {
    const run = spawnSync(join(buildDir, 'starloom-info'), [path], { stdio: ['ignore', 'pipe', 'pipe'] });
    const line = run.stderr.toString('utf8').split('\n').find((l) => l.startsWith(`error: ${path}: `));
    assert.ok(line, `starloom-info gives a reason for ${path}`);
    return line.slice(`error: ${path}: `.length);
  };
  const kUnreadable = [
    { what: 'a truncated BTG', make: () => join(root, 'tests/vectors/truncated.btg') },
    { what: 'a cut HOD', make: () => {
      const hod = cli(join(root, 'samples/nebula.btg'), 'nebula.btg', []).hod;
      mkdirSync(join(scratch, 'damaged'), { recursive: true });
      const path = join(scratch, 'damaged', 'cut.HOD');
      writeFileSync(path, hod.subarray(0, 60000));
      return path;
    } },
  ];
  for (const { what, make } of kUnreadable) {
    test(`${what} shows its reason in its line and blanks the view`, async () => {
      await setOptions(kOptionSets[0]);
      await convertInPage([join(root, 'samples/nebula.btg')]);
      assert.equal(await page.$eval('#sky', (e) => e.dataset.showing), 'nebula.btg hod');
      const path = make();
      const reason = infoReason(path);
      const [card] = await convertInPage([path]);
      assert.equal(card.state, 'failed');
      const line = await card.handle.$eval('.line', (e) => e.innerText);
      assert.ok(line.includes(reason), `"${line}" holds "${reason}"`);
      assert.equal(card.link, null);
      assert.equal(await page.$eval('#sky', (e) => e.dataset.showing), '');
      const title = await page.$eval('#view-title', (e) => e.textContent);
      assert.match(title, /^Nothing to show: /);
      assert.ok(title.includes(reason), `the view's title "${title}" holds the reason`);
    });
  }
});

// The mean absolute difference per channel of two pictures of one size.
function meanDifference(shot, picture) {
  assert.deepEqual([picture.width, picture.height], [shot.width, shot.height], 'pictures of one size');
  const sums = [0, 0, 0];
  for (let p = 0; p < shot.width * shot.height; p++) {
    for (let c = 0; c < 3; c++) {
      sums[c] += Math.abs(shot.pixels[p * shot.channels + c] - picture.pixels[p * picture.channels + c]);
    }
  }
  return sums.map((s) => s / (shot.width * shot.height));
}

// The columns x0 .. x0 + width - 1 of a picture.
function crop(picture, x0, width) {
  const { channels, height } = picture;
  const pixels = new Uint8Array(width * height * channels);
  for (let y = 0; y < height; y++) {
    const from = (y * picture.width + x0) * channels;
    pixels.set(picture.pixels.subarray(from, from + width * channels), y * width * channels);
  }
  return { width, height, channels, pixels };
}

// starloom-render's view of a file in a direction, as large as the shot.
function renderedView(source, camera, width, switches, name) {
  const picture = join(scratch, 'view', `${name}.png`);
  const rendered = spawnSync(join(buildDir, 'starloom-render'), [source, '--view',
    `${camera.yaw},${camera.pitch}`, '--fov', String(camera.fov), '-w', String(width), ...switches,
    '-o', picture]);
  assert.equal(rendered.status, 0, rendered.stderr.toString());
  return decodePng(readFileSync(picture));
}

describe('the 3D view shows what starloom-render --view shows', () => {
  const kCases = [
    { name: 'HOD', layout: 'hod', switches: [], render: [], camera: { yaw: 30, pitch: 10, fov: 70 } },
    { name: 'HOD near the pole', layout: 'hod', switches: [], render: [], camera: { yaw: 200, pitch: 70, fov: 90 } },
    { name: 'HOD straight down', layout: 'hod', switches: [], render: [], camera: { yaw: 45, pitch: -90, fov: 100 } },
    { name: 'HOD, raw bytes of /NH', layout: 'hod', raw: true, switches: ['/NH'], render: ['--raw-colours'],
      camera: { yaw: 300, pitch: -35, fov: 60 } },
    { name: 'HOD, signed reading of /NH', layout: 'hod', switches: ['/NH'], render: [],
      camera: { yaw: 120, pitch: 0, fov: 70 } },
    { name: 'HOD without stars', layout: 'hod', stars: false, switches: [], render: ['--no-stars'],
      camera: { yaw: 30, pitch: 10, fov: 70 } },
    { name: 'BTG as painted', layout: 'btg', switches: [], render: [], camera: { yaw: 90, pitch: -20, fov: 70 } },
    { name: 'BTG as painted, wide', layout: 'btg', switches: [], render: [], camera: { yaw: -150, pitch: 25, fov: 120 } },
    { name: 'BTG and HOD side by side', layout: 'both', switches: [], render: [], camera: { yaw: 10, pitch: 5, fov: 80 } },
  ];
  for (const c of kCases) {
    test(c.name, async (t) => {
      const sample = join(root, 'samples/nebula.btg');
      const reference = cli(sample, 'nebula.btg', c.switches);
      const folder = join(scratch, 'view');
      mkdirSync(folder, { recursive: true });
      const hodName = `nebula${c.switches.join('').replace(/\//g, '-')}.HOD`;
      writeFileSync(join(folder, hodName), reference.hod);
      const sources = { btg: sample, hod: join(folder, hodName) };
      const panes = c.layout === 'both' ? ['btg', 'hod'] : [c.layout];

      await setOptions({ brightness: '1.0', clampColours: true, halfTone: !c.switches.includes('/NH') });
      await convertInPage([sample]);
      await page.evaluate((layout, raw, stars, wireframe, camera) => {
        const set = (id, value) => {
          const e = document.getElementById(id);
          if (e.type === 'checkbox') e.checked = value;
          else e.value = value;
          e.dispatchEvent(new Event(e.type === 'checkbox' || e.tagName === 'SELECT' ? 'change' : 'input'));
        };
        set('raw', raw);
        set('stars', stars);
        set('wireframe', wireframe);
        set('layout', layout);
        for (const [id, value] of Object.entries(camera)) set(id, String(value));
      }, c.layout, Boolean(c.raw), c.stars ?? true, Boolean(c.wireframe), c.camera);
      await page.waitForFunction((s) => document.getElementById('sky').dataset.showing === s,
        {}, `nebula.btg ${panes.join('+')}`);
      const sky = await page.$('#sky');
      const size = await sky.evaluate((e) => [e.width, e.height, e.clientWidth, e.clientHeight]);
      assert.deepEqual(size.slice(0, 2), size.slice(2), 'one canvas pixel per screen pixel');
      const shotName = `shot-${c.name.replace(/[^a-zA-Z0-9]+/g, '-')}`;
      const shot = decodePng(Buffer.from(await sky.screenshot({ path: join(folder, `${shotName}.png`) })));
      // side by side, each pane is a view of its own, as wide as its share
      const edges = panes.map((_, i) => Math.round((i * shot.width) / panes.length)).concat(shot.width);
      const narrowest = Math.min(...panes.map((_, i) => edges[i + 1] - edges[i]));
      assert.equal(shot.height, Math.floor((9 * narrowest + 8) / 16), 'as high as starloom-render\'s view');
      for (const [i, which] of panes.entries()) {
        const pane = crop(shot, edges[i], edges[i + 1] - edges[i]);
        const picture = renderedView(sources[which], c.camera, pane.width, c.render, `render-${shotName}-${which}`);
        const mean = meanDifference(pane, picture);
        t.diagnostic(`${which}: mean difference per channel (of 255): ${mean.map((m) => m.toFixed(2)).join(' ')}`);
        const bound = which === 'btg' ? kBtgViewBound : kHodViewBound;
        for (const m of mean) assert.ok(m <= bound, `${which}: mean difference ${m.toFixed(2)} > ${bound}`);
      }
    });
  }

  // GL's one-pixel lines and render's edges plotted in its view cannot
  // agree pixel by pixel, so the wireframe is checked against the view itself.
  test('the wireframe draws grey edges over the view', async (t) => {
    const sky = await page.$('#sky');
    const shoot = async (wire) => {
      await page.evaluate((on) => {
        const e = document.getElementById('wireframe');
        e.checked = on;
        e.dispatchEvent(new Event('change'));
      }, wire);
      return decodePng(Buffer.from(await sky.screenshot()));
    };
    const plain = await shoot(false);
    const wired = await shoot(true);
    await shoot(false);
    let changed = 0, grey = 0;
    for (let p = 0; p < plain.width * plain.height; p++) {
      const at = p * plain.channels;
      if ([0, 1, 2].some((c) => plain.pixels[at + c] !== wired.pixels[at + c])) {
        changed++;
        if ([0, 1, 2].every((c) => Math.abs(wired.pixels[at + c] - 230) <= 1)) grey++;
      }
    }
    const share = changed / (plain.width * plain.height);
    t.diagnostic(`wireframe changed ${(100 * share).toFixed(1)}% of the pixels`);
    assert.ok(share > 0.01 && share < 0.5, `share ${share}`);
    assert.equal(grey, changed, 'every changed pixel is the wire grey');
  });

  test('keys turn the view and change its field of view', async () => {
    const camera = () => page.evaluate(() =>
      ['yaw', 'pitch', 'fov'].map((id) => Number(document.getElementById(id).value)));
    await page.focus('#sky');
    const [yaw, pitch, fov] = await camera();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.up('Shift');
    await page.keyboard.press('-');
    const [yawAfter, pitchAfter, fovAfter] = await camera();
    assert.equal(yawAfter, (((yaw + 5) % 360) + 360) % 360);
    assert.equal(pitchAfter, pitch + 1);
    assert.ok(Math.abs(fovAfter - fov * 1.1) < 0.06, `${fov} -> ${fovAfter}`);
  });

  test('a view that looks elsewhere differs from starloom-render\'s (the comparison can fail)', async (t) => {
    const sky = await page.$('#sky');
    await page.evaluate(() => {
      document.getElementById('layout').value = 'hod';
      document.getElementById('layout').dispatchEvent(new Event('change'));
      document.getElementById('raw').checked = false;
      for (const [id, v] of [['yaw', '30'], ['pitch', '10'], ['fov', '70']]) {
        document.getElementById(id).value = v;
        document.getElementById(id).dispatchEvent(new Event('input'));
      }
    });
    await page.waitForFunction(() => document.getElementById('sky').dataset.showing === 'nebula.btg hod');
    const shot = decodePng(Buffer.from(await sky.screenshot()));
    const source = join(scratch, 'view', 'nebula.HOD');
    const kWrong = [
      { what: 'turned right by 30 degrees', camera: { yaw: 60, pitch: 10, fov: 70 } },
      { what: 'the old convention (yaw from +Z)', camera: { yaw: 210, pitch: 10, fov: 70 } },
      { what: 'a vertical field of view', camera: { yaw: 30, pitch: 10, fov: 102 } },
    ];
    for (const { what, camera } of kWrong) {
      const wrong = meanDifference(shot, renderedView(source, camera, shot.width, [], 'render-wrong'));
      t.diagnostic(`${what}: ${wrong.map((m) => m.toFixed(2)).join(' ')}`);
      // measured: at least 43 steps
      assert.ok(Math.max(...wrong) > 10, `${what} still agrees: ${wrong}`);
    }
  });
});

// Last, after every page of the tests has been loaded and used.
test('no page met an uncaught error', () => assert.deepEqual(pageErrors, []));

test('the page fetches nothing from elsewhere', () => {
  assert.ok(requested.size > 0);
  const foreign = [...requested].filter((url) =>
    !url.startsWith(`http://127.0.0.1:${port}/`) && !url.startsWith('blob:') && !url.startsWith('data:'));
  assert.deepEqual(foreign, []);
});
