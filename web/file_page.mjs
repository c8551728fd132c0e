// Makes the page that works opened as a file (a file:// address, no server)
// from the served page that `make web` built: browsers refuse such a page
// ES modules, fetches and workers from file: addresses, but run its classic
// scripts. So the page's modules and the worker's become one classic script,
// starloom_page.js, with both WebAssembly modules inside it in base64: the
// worker starts from a Blob URL of its own code, or, where the browser
// throws on that, runs on the page's thread. The modules themselves are
// those of the served page, unchanged; esbuild (Debian's) joins them.
//   node web/file_page.mjs SERVED_PAGE_FOLDER OUTPUT_FOLDER
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [served, output] = process.argv.slice(2);
if (!served || !output) {
  console.error('usage: node web/file_page.mjs SERVED_PAGE_FOLDER OUTPUT_FOLDER');
  process.exit(2);
}

// The modules under entry as one function body; import.meta.url becomes
// base, since a classic script has no import.meta.
function bundle(entry, base) {
  const run = spawnSync('esbuild', [join(served, entry), '--bundle', '--format=iife',
    '--charset=utf8', '--log-level=warning', `--define:import.meta.url=${base}`,
    // the builder with threads needs a page served cross-origin isolated,
    // which a file never is: it stays out of the bundle
    '--external:./starloom_web_build_threads.js'],
  { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.error) throw new Error(`esbuild: ${run.error.message} (bash scripts/deps.sh web installs it)`);
  if (run.status !== 0) throw new Error(`esbuild on ${entry} failed:\n${run.stderr}`);
  if (run.stderr) process.stderr.write(run.stderr);
  return run.stdout;
}

// The modules' WebAssembly, by the name the Emscripten code asks for.
const kWasmFiles = ['starloom_web.wasm', 'starloom_web_build.wasm'];
const wasm = Object.fromEntries(kWasmFiles.map((name) =>
  [name, readFileSync(join(served, name)).toString('base64')]));

// The worker's code asks for its .wasm at an address under this base, which
// no request ever leaves for: the fetch below answers from the bytes inside.
const workerBundle = bundle('worker.js', '"starloom:/"');
const pageBundle = bundle('main.js', 'document.baseURI');

const script = `"use strict";
// The Starloom page as one classic script, for index.html opened as a file:
// made by web/file_page.mjs from the page's modules (web/*.js); edit those.
(() => {
const kWasm = ${JSON.stringify(wasm)};

// The worker's code; self is the worker's scope, or the page's stand-in for
// it. Its fetch knows the two .wasm files and nothing else. On the page's
// thread it must not see the window either: the Emscripten code would ask
// the user with window.prompt for the standard input the converter reads.
function workerMain(self, wasm) {
  const window = undefined;
  const fetch = async (url) => {
    const name = String(url).slice(String(url).lastIndexOf('/') + 1);
    if (!Object.hasOwn(wasm, name)) throw new TypeError(\`\${url}: a page opened as a file fetches nothing\`);
    const bytes = Uint8Array.from(atob(wasm[name]), (c) => c.charCodeAt(0));
    return new Response(bytes, { headers: { 'Content-Type': 'application/wasm' } });
  };
${workerBundle}
}

// The worker on the page's thread, for a browser that refuses a worker from
// a Blob URL: the same messages, each delivered from a task of its own, so
// the page sees the order a worker gives; the page waits while it works.
function mainThreadWorker() {
  const page = new EventTarget();
  let open = true;
  const scope = {
    location: { href: document.baseURI },
    onmessage: null,
    postMessage(data) {
      setTimeout(() => { if (open) page.dispatchEvent(new MessageEvent('message', { data })); });
    },
    close() { open = false; },
  };
  workerMain(scope, kWasm);
  page.postMessage = (data) => setTimeout(() => { if (open && scope.onmessage) scope.onmessage({ data }); });
  page.terminate = () => { open = false; };
  return page;
}

// What the page's modules call Worker: a classic worker from a Blob URL of
// workerMain's source (made once), or the page's own thread where the
// browser throws on that.
let workerUrl = null;
class Worker {
  constructor() {
    try {
      workerUrl ??= URL.createObjectURL(new Blob(
        [\`"use strict";(\${workerMain})(self, \${JSON.stringify(kWasm)});\`], { type: 'text/javascript' }));
      return new self.Worker(workerUrl);
    } catch {
      return mainThreadWorker();
    }
  }
}

${pageBundle}
})();
`;

const kModuleTag = '<script type="module" src="main.js"></script>';
const html = readFileSync(join(served, 'index.html'), 'utf8');
if (html.split(kModuleTag).length !== 2) {
  throw new Error(`${join(served, 'index.html')} does not load main.js by ${kModuleTag} once`);
}
mkdirSync(join(output, 'vendor'), { recursive: true });
writeFileSync(join(output, 'index.html'),
  html.replace(kModuleTag, '<script defer src="starloom_page.js"></script>'));
writeFileSync(join(output, 'starloom_page.js'), script);
copyFileSync(join(served, 'style.css'), join(output, 'style.css'));
copyFileSync(join(served, 'vendor/fflate-LICENSE.txt'), join(output, 'vendor/fflate-LICENSE.txt'));
console.log(`the page as a file: ${output}/index.html (starloom_page.js ${script.length} bytes)`);
