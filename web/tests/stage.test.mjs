// The page as the stage, in Debian's headless Chromium: what the first load
// weighs, the file chooser and the view on the first screen of a laptop and
// a phone, and the edges of every control against the page.
//   STARLOOM_WEB_WORK (build-web-work), STARLOOM_WEB_STAGE_TEST_PORT (8767),
//   STARLOOM_CHROMIUM (/usr/bin/chromium)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const work = resolve(root, process.env.STARLOOM_WEB_WORK ?? 'build-web-work');
const port = Number(process.env.STARLOOM_WEB_STAGE_TEST_PORT ?? 8767);
const chromium = process.env.STARLOOM_CHROMIUM ?? '/usr/bin/chromium';
const url = `http://127.0.0.1:${port}/index.html`;

// What may move before anything is picked: the page, its styles and the
// scripts it runs at once, headers included.
const kFirstLoadBound = 60 * 1024;

let harness;
before(async () => {
  harness = await startBrowser({ root, work, port, portVariable: 'STARLOOM_WEB_STAGE_TEST_PORT',
    scratch: join(work, 'stage-test'), chromium });
});
after(async () => {
  if (harness) await harness.close();
});

async function openPage(viewport) {
  const page = await harness.browser.newPage();
  await page.setViewport({ deviceScaleFactor: 1, ...viewport });
  return page;
}

test('the first load moves at most 60 KiB, the converter, the builder and the zip library apart', async (t) => {
  const page = await openPage({ width: 1366, height: 768 });
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const moved = new Map();  // url -> bytes on the wire
  const urls = new Map();
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url));
  cdp.on('Network.loadingFinished', (e) => moved.set(urls.get(e.requestId), e.encodedDataLength));
  await page.goto(url, { waitUntil: 'networkidle0' });
  const total = [...moved.values()].reduce((a, b) => a + b, 0);
  t.diagnostic(`${total} bytes in ${moved.size} requests`);
  assert.ok(moved.has(url) && [...moved.keys()].some((u) => u.endsWith('/main.js')), 'the page loaded');
  assert.ok(total <= kFirstLoadBound, `${total} bytes moved:\n${[...moved].join('\n')}`);
  for (const late of ['fflate', 'starloom_web', 'build_panel']) {
    assert.ok(![...moved.keys()].some((u) => u.includes(late)), `${late} waits for its first use`);
  }
  await page.close();
});

describe('the file chooser and the view are on the first screen', () => {
  const kScreens = [
    { name: 'a laptop', width: 1366, height: 768 },
    { name: 'a phone', width: 390, height: 844, isMobile: true, hasTouch: true },
  ];
  for (const { name, ...viewport } of kScreens) {
    test(name, async () => {
      const page = await openPage(viewport);
      await page.goto(url);
      const box = (selector) => page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
      });
      for (const selector of ['label[for=file-input]', '#sky']) {
        const r = await box(selector);
        assert.ok(r.top >= 0 && r.bottom <= viewport.height && r.left >= 0 && r.right <= viewport.width,
          `${selector} at ${JSON.stringify(r)} is inside ${viewport.width} x ${viewport.height}`);
      }
      // the view fills the screen's width, or its height where the width cannot
      const sky = await box('#sky');
      assert.ok(sky.width >= 0.9 * viewport.width || sky.height >= 0.7 * viewport.height,
        `the view is ${sky.width} x ${sky.height}`);
      await page.close();
    });
  }
});

// WCAG's contrast ratio of two sRGB colours, each [r, g, b] of 0..255.
function contrast(a, b) {
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('every visible control stands out of its background at least 3:1', () => {
  test('the ratio tells the page\'s former input edge (2.5:1) from a good one', () => {
    const former = contrast([0x55, 0x55, 0x55], [0x10, 0x12, 0x18]);
    assert.ok(former > 2.5 && former < 2.52, `${former}`);
    assert.equal(contrast([255, 255, 255], [0, 0, 0]), 21);
  });

  test('after a pick and a build, from the computed styles', async (t) => {
    const page = await openPage({ width: 1366, height: 768 });
    await page.goto(url);
    const run = Number(await page.evaluate(() => document.body.dataset.finishedRun ?? 0));
    await (await page.$('#file-input')).uploadFile(join(root, 'samples/nebula.btg'));
    await page.waitForFunction((r) => Number(document.body.dataset.finishedRun ?? 0) > r, { timeout: 60000 }, run);
    await (await page.$('#build-options input[name=faces]')).evaluate((e) => { e.value = '600'; });
    await (await page.$('#build-input')).uploadFile(join(root, 'tests/images/planet.png'));
    await page.waitForFunction(() => Number(document.body.dataset.builds ?? 0) > 0, { timeout: 60000 });
    await page.evaluate(() => { for (const d of document.querySelectorAll('details')) d.open = true; });
    const controls = await page.evaluate(() => {
      const rgb = (text) => {
        const m = text.match(/rgba?\(([^)]+)\)/);
        const parts = m ? m[1].split(/[ ,/]+/).filter(Boolean).map(Number) : [0, 0, 0, 0];
        return { rgb: parts.slice(0, 3), alpha: parts.length > 3 ? parts[3] : 1 };
      };
      const behind = (e) => {
        for (let a = e.parentElement; a; a = a.parentElement) {
          const c = rgb(getComputedStyle(a).backgroundColor);
          if (c.alpha > 0) return c.rgb;
        }
        return [255, 255, 255];
      };
      return [...document.querySelectorAll('input, select, button, .button, summary')]
        .filter((e) => {
          const s = getComputedStyle(e);
          const r = e.getBoundingClientRect();
          return !e.disabled && r.width > 2 && r.height > 2 && s.visibility === 'visible' && Number(s.opacity) > 0;
        })
        .map((e) => {
          const s = getComputedStyle(e);
          const bordered = parseFloat(s.borderTopWidth) > 0 && rgb(s.borderTopColor).alpha > 0;
          // a control without an edge of its own is told apart by its fill, or a link-like text
          const edge = bordered ? rgb(s.borderTopColor).rgb
            : rgb(s.backgroundColor).alpha > 0 ? rgb(s.backgroundColor).rgb : rgb(s.color).rgb;
          return { what: `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}${e.name ? `[${e.name}]` : ''} ${e.textContent.trim().slice(0, 30)}`,
            edge, behind: behind(e) };
        });
    });
    t.diagnostic(`${controls.length} visible controls`);
    assert.ok(controls.length >= 20, `${controls.length} controls found`);
    const weak = controls.map((c) => ({ ...c, ratio: contrast(c.edge, c.behind) }))
      .filter((c) => c.ratio < 3).map((c) => `${c.what}: ${c.ratio.toFixed(2)}:1`);
    assert.deepEqual(weak, []);
    await page.close();
  });
});
