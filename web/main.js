// The page: files in, conversions in the worker, downloads and the view.
import { acceptFiles, readFileBytes } from './files_in.js';
import { attachBuildPanel, kPanoramaName } from './build_panel.js';
import { converterSwitches, commandLine, readOptions } from './options.js';
import { downloadLink, releaseLinks } from './downloads.js';
import { kZipName, sizeText } from './names.js';
import { StarloomClient } from './starloom_client.js';
import { unpackModel } from './model.js';
import { SkyView, attachControls, kFovMax, kFovMin, kPitchLimit } from './view.js';
import { zipFiles } from './zip.js';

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

function makeCard(entry) {
  const card = element('section', 'file');
  card.dataset.name = entry.name;
  card.append(element('h3', '', entry.name));
  entry.status = element('p', 'status');
  entry.progress = element('progress');
  entry.progress.max = 1;
  entry.body = element('div');
  card.append(entry.status, entry.progress, entry.body);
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

async function processEntry(entry, run) {
  const current = () => run === generation;
  try {
    if (!entry.bytes) {
      setState(entry, 'reading', 'Reading the file...');
      entry.bytes = await readFileBytes(entry.file, (share) => { entry.progress.value = share; });
      entry.progress.removeAttribute('value');
      setState(entry, 'reading', 'Looking inside (starloom-info)...');
      const info = await client.info(entry.name, entry.bytes);
      entry.inputReport = reportOf(info);
      entry.inputJson = info.json;
      entry.kind = entry.inputReport ? entry.inputReport.format : null;
    }
    if (!current()) return;
    releaseLinks(entry.body);
    entry.body.replaceChildren();
    entry.hod = null;
    entry.models = {};
    if (entry.kind === 'HOD') {
      setState(entry, 'done', `A HOD file of ${sizeText(entry.bytes.length)}: nothing to convert.`);
      addViewButton(entry);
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
    });
    if (!current()) return;
    consoleBox.textContent = result.console;
    if (result.status === 0 && result.text !== '') {
      entry.hod = { name: result.text, bytes: result.bytes };
      setState(entry, 'done', `Converted: ${result.text}, ${sizeText(result.bytes.length)}.`);
      const actions = element('div', 'actions');
      actions.append(downloadLink(result.bytes, result.text, `Download ${result.text}`));
      entry.body.insertBefore(actions, consoleBox);
      addViewButton(entry, actions);
      const hodInfo = await client.info(result.text, result.bytes);
      if (current()) addReport(entry, 'Report of the HOD (starloom-info --json)', hodInfo.json);
    } else {
      setState(entry, 'failed', `Not converted (exit status ${result.status}).`);
      if (entry.inputReport && entry.inputReport.error) {
        entry.body.insertBefore(element('p', 'message', `starloom-info: ${entry.inputReport.error}`), consoleBox);
      }
      if (entry.inputReport && entry.inputReport.loads) addViewButton(entry);
    }
    addReport(entry, `Report of the ${entry.kind === 'BTG' ? 'BTG' : 'file'} (starloom-info --json)`, entry.inputJson);
  } catch (error) {
    if (!current()) return;
    setState(entry, 'failed', 'The converter stopped on this file.');
    entry.body.append(element('p', 'message', `Error: ${error.message}`));
    if (error.console) entry.body.append(element('pre', 'console', error.console));
  }
}

function addViewButton(entry, where = entry.body) {
  const button = element('button', 'look', 'Look at it');
  button.type = 'button';
  button.addEventListener('click', async () => {
    await show(entry);
    canvas.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    canvas.focus({ preventScroll: true });
  });
  where.append(button);
}

function updateZip(run) {
  if (run !== generation) return;
  releaseLinks(zipLine);
  const converted = entries.filter((e) => e.hod);
  zipLine.hidden = converted.length < 2;
  zipLine.replaceChildren();
  if (converted.length < 2) return;
  const zip = zipFiles(converted.map((e) => e.hod));
  zipLine.append(downloadLink(zip, kZipName,
    `Download all ${converted.length} HOD files as one zip (${sizeText(zip.length)})`, 'application/zip'));
}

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
  updateZip(run);
  if (run === generation && entries.length > 0 && (shown === null || !entries.includes(shown))) {
    const first = entries.find((e) => e.hod || e.kind === 'HOD');
    if (first) await show(first);
  } else if (run === generation && shown) {
    await show(shown);
  }
  if (run === generation) document.body.dataset.finishedRun = String(run);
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

const takePanorama = attachBuildPanel({
  client,
  form: document.getElementById('build-options'),
  input: document.getElementById('build-input'),
  button: document.getElementById('build-button'),
  imageLine: document.getElementById('build-image'),
  box: document.getElementById('build-result'),
  onLook: lookAtBuilt,
});

acceptFiles({
  input: document.getElementById('file-input'),
  dropZone: document.getElementById('drop-zone'),
  onFiles: (dropped) => {
    // a panorama dropped on the page goes to the builder
    const panorama = dropped.find((file) => kPanoramaName.test(file.name));
    if (panorama) takePanorama(panorama);
    const files = dropped.filter((file) => !kPanoramaName.test(file.name));
    if (files.length === 0) return;
    for (const entry of entries) releaseLinks(entry.body);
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
  view.setPanes(panes);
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
}
