// The page: files in, conversions in the worker, downloads and the view.
import { acceptFiles, readFileBytes } from './files_in.js';
import { converterSwitches, commandLine, readOptions } from './options.js';
import { downloadLink, releaseLinks } from './downloads.js';
import { kZipName, sizeText } from './names.js';
import { StarloomClient } from './starloom_client.js';
import { unpackModel } from './model.js';
import { SkyView, attachControls, kFovMax, kFovMin, kPitchLimit } from './view.js';

const client = new StarloomClient();
const form = document.getElementById('options');
const filesBox = document.getElementById('files');
const zipLine = document.getElementById('zip-line');
const canvas = document.getElementById('sky');
const viewTitle = document.getElementById('view-title');
const viewNote = document.getElementById('view-note');
const controls = Object.fromEntries(
  ['layout', 'stars', 'wireframe', 'raw', 'yaw', 'pitch', 'fov'].map((id) => [id, document.getElementById(id)]));

let entries = [];
let generation = 0;  // each pick, drop or change of options starts a new one
let shown = null;    // the entry in the view
let view = null;
try {
  view = new SkyView(canvas);
} catch (error) {
  viewNote.textContent = `No view: ${error.message}. Converting works all the same.`;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// One line per file: its name, status, download and look, and the details
// (command line, console text, reports) behind a disclosure.
function makeCard(entry) {
  const card = element('li', 'file');
  card.dataset.name = entry.name;
  const line = element('div', 'line');
  entry.status = element('p', 'status');
  entry.status.setAttribute('role', 'status');
  entry.progress = element('progress');
  entry.progress.max = 1;
  entry.progress.setAttribute('aria-label', `${entry.name}: progress`);
  entry.actions = element('span', 'actions');
  line.append(element('h3', 'name', entry.name), entry.status, entry.progress, entry.actions);
  entry.details = element('details');
  entry.details.append(element('summary', '', 'Details'));
  entry.body = element('div');
  entry.details.append(entry.body);
  card.append(line, entry.details);
  filesBox.append(card);
  return card;
}

function setState(entry, state, text) {
  entry.card.dataset.state = state;
  entry.status.textContent = text;
  entry.progress.hidden = state === 'done' || state === 'failed';
}

function addReport(entry, title, json) {
  const details = element('details');
  details.append(element('summary', '', title));
  const pre = element('pre', 'report', json);
  pre.dataset.report = title.startsWith('Report of the HOD') ? 'hod' : 'input';
  details.append(pre);
  entry.body.append(details);
}

function reportOf(info) {
  try {
    return JSON.parse(info.json).files[0];
  } catch {
    return null;
  }
}

// starloom-info's words for a file it cannot read, as its own message says them.
function refusalOf(report) {
  if (!report) return null;
  if (report.error) return report.error;
  if (report.refusal) return `refused: ${report.refusal}`;
  if (report.readError) return report.readError;
  if (report.valid === false) return 'the file holds errors (see its report)';
  return null;
}

// The star textures a mod must ship with a HOD, from its report.
function texturesText(report) {
  const names = [...new Set((report?.starGroups ?? []).map((g) => g.texture).filter(Boolean))];
  return names.length > 0 ? `Textures to ship: ${names.join(', ')}.` : 'No star textures to ship.';
}

// The converter's options block says what it made of the brightness text;
// a text it reads as 0.1 (not above zero) is flagged at the field.
function flagBrightness(consoleText) {
  const field = form.elements.brightness;
  const help = document.getElementById('brightness-help');
  const read = /Brightness Multiplier: ([^ *]+)/.exec(consoleText);
  const fallback = read !== null && Number(read[1]) === 0.1 && Number(field.value.replace(',', '.')) !== 0.1;
  if (fallback) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
  help.textContent = fallback ? `("${field.value}" reads as 0.1: a value not above zero gives 0.1)`
    : '(/B, default 1.0; a value not above zero gives 0.1)';
}

function resetEntry(entry) {
  releaseLinks(entry.actions);
  entry.actions.replaceChildren();
  entry.body.replaceChildren();
  entry.hod = null;
  entry.models = {};
}

async function processEntry(entry, run) {
  const current = () => run === generation;
  const waiting = (what) => { if (current()) setState(entry, 'waiting', `Waiting for ${what}...`); };
  try {
    if (!entry.bytes) {
      setState(entry, 'reading', 'Reading the file...');
      entry.bytes = await readFileBytes(entry.file, (share) => { entry.progress.value = share; });
      entry.progress.removeAttribute('value');
      setState(entry, 'reading', 'Looking inside (starloom-info)...');
      const info = await client.info(entry.name, entry.bytes, waiting);
      entry.inputReport = reportOf(info);
      entry.inputJson = info.json;
      entry.kind = entry.inputReport ? entry.inputReport.format : null;
    }
    if (!current()) return;
    resetEntry(entry);
    const size = sizeText(entry.bytes.length);
    if (entry.kind === 'HOD') {
      const refusal = refusalOf(entry.inputReport);
      if (refusal) {
        setState(entry, 'failed', `A HOD file of ${size} that cannot be read: ${refusal}`);
      } else {
        setState(entry, 'done', `A HOD file of ${size}: nothing to convert. ${texturesText(entry.inputReport)}`);
        addViewButton(entry);
      }
      addReport(entry, 'Report of the file (starloom-info --json)', entry.inputJson);
      return;
    }
    entry.progress.removeAttribute('value');
    setState(entry, 'converting', 'Converting...');
    const options = readOptions(form);
    const consoleBox = element('pre', 'console');
    entry.body.append(element('p', 'help', commandLine(options, entry.name)), consoleBox);
    const result = await client.convert(entry.name, entry.bytes, converterSwitches(options), (line) => {
      if (current()) {
        consoleBox.textContent += line + '\n';
        entry.status.textContent = `Converting: ${line}`;
      }
    }, waiting);
    if (!current()) return;
    consoleBox.textContent = result.console;
    flagBrightness(result.console);
    if (result.status === 0 && result.text !== '') {
      entry.hod = { name: result.text, bytes: result.bytes };
      setState(entry, 'converting', 'Looking inside the HOD (starloom-info)...');
      entry.actions.append(downloadLink(result.bytes, result.text, `Download ${result.text}`));
      addViewButton(entry);
      const hodInfo = await client.info(result.text, result.bytes, waiting);
      if (!current()) return;
      setState(entry, 'done', `Converted: ${result.text}, ${sizeText(result.bytes.length)}. ${texturesText(reportOf(hodInfo))}`);
      addReport(entry, 'Report of the HOD (starloom-info --json)', hodInfo.json);
    } else {
      const refusal = refusalOf(entry.inputReport);
      setState(entry, 'failed', `Not converted (exit status ${result.status})${refusal ? `: ${refusal}` : '.'}`);
      if (entry.inputReport && entry.inputReport.loads) addViewButton(entry);
    }
    addReport(entry, `Report of the ${entry.kind === 'BTG' ? 'BTG' : 'file'} (starloom-info --json)`, entry.inputJson);
  } catch (error) {
    if (!current()) return;
    setState(entry, 'failed', `The converter stopped on this file: ${error.message}`);
    if (error.console) entry.body.append(element('pre', 'console', error.console));
  }
}

function addViewButton(entry) {
  const button = element('button', 'look', 'Look');
  button.type = 'button';
  button.setAttribute('aria-label', `Look at ${entry.name}`);
  button.addEventListener('click', async () => {
    await show(entry);
    canvas.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    canvas.focus({ preventScroll: true });
  });
  entry.actions.append(button);
}

// The zip library is fetched on the first zip only.
async function updateZip(run) {
  if (run !== generation) return;
  releaseLinks(zipLine);
  const converted = entries.filter((e) => e.hod);
  zipLine.hidden = converted.length < 2;
  zipLine.replaceChildren();
  if (converted.length < 2) return;
  const { zipFiles } = await import('./zip.js');
  if (run !== generation) return;
  const zip = zipFiles(converted.map((e) => e.hod));
  zipLine.append(downloadLink(zip, kZipName,
    `Download all ${converted.length} HOD files as one zip (${sizeText(zip.length)})`, 'application/zip'));
}

const viewable = (entry) => Boolean(entry.hod) || (entry.kind === 'HOD' && !refusalOf(entry.inputReport));

// The page tells scripts which run of conversions finished last.
async function processAll() {
  const run = ++generation;
  document.body.dataset.run = String(run);
  releaseLinks(zipLine);
  zipLine.replaceChildren();
  zipLine.hidden = true;
  for (const entry of entries) entry.card.dataset.state = 'waiting';
  for (const entry of entries) {
    if (run !== generation) return;
    await processEntry(entry, run);
  }
  await updateZip(run);
  if (run !== generation) return;
  if (shown !== null && entries.includes(shown) && viewable(shown)) {
    await show(shown);
  } else {
    const first = entries.find(viewable);
    if (first) await show(first);
    // the failure where the user looks: one file's reason, or the lines below
    else if (entries.length === 1) blankView(`${entries[0].name}: ${entries[0].status.textContent.replace(/\.$/, '')}`);
    else blankView('no file of this pick converted or reads as a HOD (their lines below say why)');
  }
  if (run === generation) document.body.dataset.finishedRun = String(run);
}

// The view without a sky, its title saying why.
function blankView(why) {
  shown = null;
  if (view) view.setPanes([]);
  viewTitle.textContent = `Nothing to show: ${why}.`;
  viewTitle.dataset.empty = '';
  viewNote.textContent = '';
  canvas.dataset.showing = '';
}

// A built file is looked at as an opened one is: a HOD as it is, a BTG as
// painted.
async function lookAtBuilt(name, bytes, kind, automatic = false) {
  const entry = { name, bytes, kind: kind === 'btg' ? 'BTG' : 'HOD', only: kind, models: {} };
  await show(entry);
  if (!automatic) {
    canvas.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    canvas.focus({ preventScroll: true });
  }
}

// The builder's panel is fetched when the builder is first used: a change in
// its section before then is handed over again once the panel listens.
const buildSection = document.getElementById('build-section');
let buildPanel = null;
function panel() {
  buildPanel ??= import('./build_panel.js').then(({ attachBuildPanel }) => attachBuildPanel({
    client,
    form: document.getElementById('build-options'),
    input: document.getElementById('build-input'),
    button: document.getElementById('build-button'),
    imageLine: document.getElementById('build-image'),
    box: document.getElementById('build-result'),
    onLook: lookAtBuilt,
    onNothing: blankView,
  }));
  return buildPanel;
}
buildSection.addEventListener('change', (event) => {
  if (buildPanel) return;
  event.stopPropagation();
  panel().then(() => event.target.dispatchEvent(new Event('change', { bubbles: true })));
}, { capture: true });
const kPanoramaName = /\.(png|jpe?g|tga|hdr)$/i;

acceptFiles({
  input: document.getElementById('file-input'),
  dropZone: document.getElementById('drop-zone'),
  onFiles: (dropped) => {
    // images dropped on the page (a panorama, a cube map's faces) go to the builder
    const images = dropped.filter((file) => kPanoramaName.test(file.name));
    if (images.length > 0) panel().then((take) => take(images));
    const files = dropped.filter((file) => !kPanoramaName.test(file.name));
    if (files.length === 0) return;
    for (const entry of entries) releaseLinks(entry.actions);
    filesBox.replaceChildren();
    entries = files.map((file) => ({ file, name: file.name }));
    for (const entry of entries) entry.card = makeCard(entry);
    processAll();
  },
});

form.addEventListener('change', () => {
  if (entries.some((e) => e.bytes)) processAll();
});

// The models of an entry, made by the worker when first looked at.
async function modelOf(entry, which) {
  if (entry.models[which] === undefined) {
    const bytes = which === 'btg' ? entry.bytes : (entry.kind === 'HOD' ? entry.bytes : entry.hod?.bytes);
    if (!bytes) return null;
    const result = await client.model(bytes, which === 'btg');
    entry.models[which] = result.status === 0 ? unpackModel(result.bytes) : { refused: result.text };
  }
  return entry.models[which];
}

async function show(entry) {
  shown = entry;
  if (!view) return;
  const layout = controls.layout.value;
  const wanted = entry.kind === 'HOD' ? ['hod'] : entry.only ? [entry.only]
    : layout === 'both' ? ['btg', 'hod'] : [layout];
  const notes = [];
  const panes = [];
  try {
    for (const which of wanted) {
      const model = await modelOf(entry, which);
      if (shown !== entry) return;
      if (!model) notes.push(`There is no HOD of ${entry.name}.`);
      else if (model.refused) notes.push(`${entry.name}: ${model.refused}`);
      else {
        panes.push({ model, raw: which === 'btg' || controls.raw.checked });
        if (which === 'hod' && model.brightVertices > 0 && !controls.raw.checked) {
          notes.push(`${model.brightVertices} of ${model.vertexCount} vertices hold colour bytes above 127, which show dark as the game reads them (converted without half-tone?). "Raw colour bytes" shows them as they are.`);
        }
      }
    }
  } catch (error) {
    notes.push(`${entry.name} cannot be shown: ${error.message}`);
  }
  if (panes.length === 0) {
    blankView(notes.join(' ').replace(/\.$/, ''));
    shown = entry;
    return;
  }
  view.setPanes(panes);
  delete viewTitle.dataset.empty;
  const names = { btg: 'the BTG as painted', hod: 'the HOD' };
  viewTitle.textContent = `${entry.name}: ${wanted.map((w) => names[w]).join(' (left) and ')}${wanted.length > 1 ? ' (right)' : ''}.`;
  viewNote.textContent = notes.join(' ');
  canvas.dataset.showing = `${entry.name} ${wanted.join('+')}`;
}

function syncInputs(camera) {
  controls.yaw.value = camera.yaw.toFixed(1).replace(/\.0$/, '');
  controls.pitch.value = camera.pitch.toFixed(1).replace(/\.0$/, '');
  controls.fov.value = camera.fov.toFixed(1).replace(/\.0$/, '');
}

if (view) {
  attachControls(view, syncInputs);
  for (const id of ['yaw', 'pitch', 'fov']) {
    controls[id].addEventListener('input', () => {
      const value = Number(controls[id].value);
      if (!Number.isFinite(value) || controls[id].value === '') return;
      view.camera[id] = id === 'pitch' ? Math.max(-kPitchLimit, Math.min(kPitchLimit, value))
        : id === 'fov' ? Math.max(kFovMin, Math.min(kFovMax, value)) : value;
      view.draw();
    });
  }
  controls.stars.addEventListener('change', () => { view.showStars = controls.stars.checked; view.draw(); });
  controls.wireframe.addEventListener('change', () => { view.wireframe = controls.wireframe.checked; view.draw(); });
  controls.raw.addEventListener('change', () => { if (shown) show(shown); });
  controls.layout.addEventListener('change', () => { if (shown) show(shown); });
  new ResizeObserver(() => view.draw()).observe(canvas);
  document.getElementById('reset-view').addEventListener('click', () => {
    Object.assign(view.camera, { yaw: 0, pitch: 0, fov: 90 });
    syncInputs(view.camera);
    view.draw();
  });
}

const frame = document.getElementById('sky-frame');
const fullScreen = document.getElementById('full-screen');
fullScreen.disabled = !frame.requestFullscreen;
fullScreen.addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else frame.requestFullscreen().then(() => canvas.focus(), () => {});
});
document.addEventListener('fullscreenchange', () => {
  fullScreen.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
});
