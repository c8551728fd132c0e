// The builder's panel: one panorama (or a cube map's six faces) in,
// starloom-build in the worker (its
// module fetched on the first build), the tool's report and messages, a
// download of the result and a look at it. A change of option builds again;
// a build can be cancelled, and a new pick cancels the build of the old.
import { buildArguments, buildCommandLine, buildOutputName, cubeFacesName,
  readBuildOptions } from './build_options.js';
import { downloadLink, releaseLinks } from './downloads.js';
import { readFileBytes } from './files_in.js';
import { sizeText } from './names.js';

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The worker's failure in words: an abort of the module during a build is
// memory running out, the one way the builder ends without a message.
function stoppedText(error) {
  if (/abort|memory/i.test(error.message)) {
    return 'The builder ran out of memory: a page may use at most 2 GiB, and this image needs more. ' +
      `starloom-build on a command line has no such bound. (${error.message.replace(/ Build with .*$/, "")})`;
  }
  return `The builder stopped on this image: ${error.message}`;
}

// The map goes to the tool under a name of its own, apart from the image's
// files and the output's.
function mapName(name, image, outputName) {
  const taken = [...image.files.map((f) => f.name), outputName].map((n) => n.toLowerCase());
  return taken.includes(name.toLowerCase()) ? `importance-${name}` : name;
}

// form: the options; input: the file picker; button: Build; box: where the
// result goes; onLook(name, bytes, kind): shows a built file in the view;
// onNothing(why): blanks the view. Returns take(files), for images dropped
// on the page.
export function attachBuildPanel({ client, form, input, button, imageLine, box, onLook, onNothing }) {
  // { name (the tool's IMAGE), files: [{ name, bytes }] (what it reads) }
  let image = null;
  let map = null;    // the importance map: { name, bytes }
  let run = 0;       // each build starts a new one; only the last is shown
  let building = false;
  let again = false;  // an option changed during the build: one more follows it

  // One build at a time: a change during a build marks the shown command
  // stale and builds once more when it ends.
  async function build() {
    if (!image) return;
    if (building) {
      again = true;
      box.dataset.stale = '';
      const note = box.querySelector('.help');
      if (note) note.textContent = 'The options changed: the image is built again when this build ends.';
      return;
    }
    building = true;
    try {
      await buildOnce();
    } finally {
      building = false;
    }
    if (again) {
      again = false;
      await build();
    }
  }

  async function buildOnce() {
    const current = ++run;
    delete box.dataset.stale;
    const options = readBuildOptions(form);
    const outputName = buildOutputName(image.name, options.output);
    const [first, ...others] = image.files;
    const extra = [...others];
    if (map) {
      options.importance = mapName(map.name, image, outputName);
      extra.push({ ...map, name: options.importance });
    }
    releaseLinks(box);
    box.hidden = false;
    box.dataset.state = 'building';
    const status = element('p', 'status', `Building ${outputName}...`);
    status.setAttribute('role', 'status');
    // indeterminate until the first faces are told
    const progress = element('progress');
    progress.setAttribute('aria-label', `Building ${outputName}: faces so far`);
    const onProgress = ({ faces, budget }) => {
      progress.max = budget;
      progress.value = faces;
      progress.setAttribute('aria-valuetext', `${faces} of ${budget} faces`);
      progress.dataset.faces = String(faces);
    };
    const started = performance.now();
    const clock = setInterval(() => {
      status.textContent = `Building ${outputName}... ${Math.round((performance.now() - started) / 1000)} s`;
    }, 1000);
    const cancel = element('button', 'cancel', 'Cancel');
    cancel.type = 'button';
    cancel.setAttribute('aria-label', `Cancel the build of ${outputName}`);
    cancel.addEventListener('click', () => {
      again = false;
      client.cancelBuilds();
    });
    box.replaceChildren(element('h3', '', image.name), status, progress, cancel,
      element('p', 'help', buildCommandLine(options, image.name)));
    button.disabled = true;
    try {
      const result = await client.build(first.name, first.bytes,
        buildArguments(options, image.name), outputName, extra, onProgress);
      if (current !== run) return;
      progress.remove();
      cancel.remove();
      const built = result.status === 0 && result.bytes.length > 0;
      if (built) {
        status.textContent = `Built: ${outputName}, ${sizeText(result.bytes.length)}.`;
        const actions = element('div', 'actions');
        actions.append(downloadLink(result.bytes, outputName, `Download ${outputName}`));
        const look = element('button', 'look', 'Look');
        look.type = 'button';
        look.setAttribute('aria-label', `Look at ${outputName}`);
        look.addEventListener('click', () => onLook(outputName, result.bytes, options.output));
        actions.append(look);
        box.append(actions);
      } else {
        status.textContent = `Not built (exit status ${result.status}).`;
      }
      if (result.text !== '') box.append(element('pre', 'message', result.text));
      if (result.report !== '') box.append(element('pre', 'console', result.report));
      box.dataset.state = built ? 'done' : 'failed';
      if (built) await onLook(outputName, result.bytes, options.output, true);
      else onNothing(`${image.name} was not built`);
    } catch (error) {
      if (current !== run) return;
      progress.remove();
      const hadFocus = document.activeElement === cancel;
      cancel.remove();
      // the keyboard stays in the panel, on the control that builds again
      if (hadFocus) {
        button.disabled = false;
        button.focus();
      }
      status.textContent = error.cancelled ? `Cancelled: ${outputName} was not built.` : stoppedText(error);
      box.dataset.state = error.cancelled ? 'cancelled' : 'failed';
      onNothing(`${image.name} was not built`);
    } finally {
      clearInterval(clock);
      if (current === run) {
        button.disabled = false;
        document.body.dataset.builds = String(Number(document.body.dataset.builds ?? 0) + 1);
      }
    }
  }

  // The image before is let go: its build, if one runs, is cancelled, and
  // its result taken away.
  function forget() {
    ++run;
    image = null;
    button.disabled = true;
    if (building) client.cancelBuilds();
    releaseLinks(box);
    box.replaceChildren();
    box.hidden = true;
  }

  // One image, or the six faces of a cube map, which set the sky's kind to
  // theirs; one image is never six faces.
  async function take(files) {
    forget();
    const pick = run;
    const facesName = cubeFacesName(files.map((f) => f.name));
    if (files.length !== 1 && facesName === null) {
      imageLine.textContent = `${files.length} files: pick one image, or the six faces of a cube map ` +
        '(NAME-px.png, -nx, -py, -ny, -pz and -nz).';
      return;
    }
    const name = facesName ?? files[0].name;
    imageLine.textContent = `Reading ${name}...`;
    const read = [];
    for (const file of files) {
      try {
        read.push({ name: file.name, bytes: await readFileBytes(file) });
      } catch (error) {
        if (pick !== run) return;
        imageLine.textContent = `${file.name} cannot be read: ${error.message}`;
        return;
      }
    }
    if (pick !== run) return;  // a later pick took over
    const cubemap = form.elements.cubemap;
    if (facesName !== null) cubemap.value = 'faces';
    else if (cubemap.value === 'faces') cubemap.value = '';
    image = { name, files: read };
    const size = sizeText(read.reduce((sum, f) => sum + f.bytes.length, 0));
    imageLine.textContent = facesName === null ? `${name}, ${size}.`
      : `${name}: the six faces ${read.map((f) => f.name).join(', ')}, ${size}.`;
    await build();
  }

  input.addEventListener('change', () => {
    if (input.files.length > 0) take([...input.files]);
    input.value = '';
  });
  const mapInput = form.elements.importance;
  const clearMap = form.elements.clearImportance;
  mapInput.addEventListener('change', async (event) => {
    event.stopPropagation();
    const file = mapInput.files[0];
    map = file ? { name: file.name, bytes: await readFileBytes(file) } : null;
    clearMap.disabled = map === null;
    build();
  });
  clearMap.addEventListener('click', () => {
    map = null;
    mapInput.value = '';
    clearMap.disabled = true;
    build();
  });
  // every other option builds the image again as it changes
  form.addEventListener('change', (event) => {
    if (event.target !== mapInput) build();
  });
  button.addEventListener('click', build);
  return take;
}
