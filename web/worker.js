// The worker: runs the WebAssembly converter, starloom-info and the model
// export off the page's thread, and the builder, a module of its own that
// is fetched on the first build only. One request at a time; each reply carries
// the request's id. A failure inside the module ends this worker, and the
// page starts a new one.
import createStarloom from './starloom_web.js';

let printed = null;  // the lines of standard output of the running request
let requestId = 0;

const ready = createStarloom({
  print: (line) => {
    if (printed === null) return;
    printed.push(line);
    self.postMessage({ id: requestId, progress: line });
  },
  printErr: () => {},
});

let builder = null;
function builderModule() {
  if (builder === null) {
    // A page served cross-origin isolated may share memory with threads, and
    // there the builder runs on as many as the browser gives it. (Each import
    // is written out, so that the file page's bundler finds it.)
    const loaded = self.crossOriginIsolated ? import('./starloom_web_build_threads.js')
      : import('./starloom_web_build.js');
    builder = loaded.then(({ default: createStarloomBuild }) =>
      createStarloomBuild({
        print: (line) => { if (printed !== null) printed.push(line); },
        printErr: () => {},
        // the faces so far, posted while the build still runs
        onBuildProgress: (faces, budget) => self.postMessage({ id: requestId, building: { faces, budget } }),
      }));
  }
  return builder;
}

// starloom-build on one image: { status, bytes (the file it wrote),
// text (its messages), report (its standard output) }.
function build(module, request) {
  // the other files (an importance map) wait in the tool's folder
  const placed = request.extra.map(({ name, bytes }) => {
    module.FS.mkdirTree(kWorkFolder);
    const path = `${kWorkFolder}/${name}`;
    module.FS.writeFile(path, bytes);
    return path;
  });
  try {
    return buildImage(module, request);
  } finally {
    for (const path of placed) module.FS.unlink(path);
  }
}

// The folder the page's C interface runs each tool in (web_result.h).
const kWorkFolder = '/starloom-work';

function buildImage(module, request) {
  const encoded = new TextEncoder().encode(request.args.map((a) => a + '\0').join(''));
  const pointers = [copyIn(module, request.bytes), copyIn(module, encoded),
    stringIn(module, request.name), stringIn(module, request.outputName)];
  try {
    const [input, args, name, outputName] = pointers;
    const result = takeResult(module, module._StarloomBuild(
        name, input, request.bytes.length, args, encoded.length, outputName));
    return { ...result, report: consoleText(printed) };
  } finally {
    for (const pointer of pointers) module._free(pointer);
  }
}

function copyIn(module, bytes) {
  const pointer = module._malloc(Math.max(1, bytes.length));
  module.HEAPU8.set(bytes, pointer);
  return pointer;
}

function stringIn(module, text) {
  const size = module.lengthBytesUTF8(text) + 1;
  const pointer = module._malloc(size);
  module.stringToUTF8(text, pointer, size);
  return pointer;
}

// Reads a result and frees it: status, bytes, text.
function takeResult(module, result) {
  const status = module._StarloomResultStatus(result);
  const data = module._StarloomResultBytes(result);
  const size = module._StarloomResultSize(result);
  const bytes = module.HEAPU8.slice(data, data + size);
  const text = module.UTF8ToString(module._StarloomResultText(result));
  module._StarloomResultFree(result);
  return { status, bytes, text };
}

// The console text as the converter wrote it: every line it printed ends
// with a newline (the closing line included).
function consoleText(lines) {
  return lines.map((line) => line + '\n').join('');
}

function run(module, request) {
  const input = copyIn(module, request.bytes);
  const pointers = [input];
  try {
    if (request.op === 'convert') {
      // the switches, each ended by a zero byte
      const encoded = new TextEncoder().encode(request.switches.map((s) => s + '\0').join(''));
      const switches = copyIn(module, encoded);
      const name = stringIn(module, request.name);
      pointers.push(switches, name);
      const result = takeResult(module, module._StarloomConvert(
          name, input, request.bytes.length, switches, encoded.length));
      return { ...result, console: consoleText(printed) };
    }
    if (request.op === 'info') {
      const name = stringIn(module, request.name);
      pointers.push(name);
      const result = takeResult(module, module._StarloomInfo(name, input, request.bytes.length));
      return { status: result.status, json: printed.join('\n') };
    }
    if (request.op === 'model') {
      return takeResult(module, module._StarloomModel(input, request.bytes.length,
                                                      request.fromBtg ? 1 : 0));
    }
    throw new Error(`unknown request ${request.op}`);
  } finally {
    for (const pointer of pointers) module._free(pointer);
  }
}

self.onmessage = async (event) => {
  const request = event.data;
  requestId = request.id;
  printed = [];
  try {
    const reply = request.op === 'build' ? build(await builderModule(), request)
      : run(await ready, request);
    const transfer = reply.bytes ? [reply.bytes.buffer] : [];
    self.postMessage({ id: request.id, reply }, transfer);
  } catch (error) {
    self.postMessage({ id: request.id, failed: String(error && error.message || error),
                       console: consoleText(printed) });
    self.close();
  } finally {
    printed = null;
  }
};
