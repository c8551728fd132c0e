// The builder's panel: one panorama in, starloom-build in the worker (its
// module fetched on the first build), the tool's report and messages, a
// download of the result and a look at it.
import { buildArguments, buildCommandLine, buildOutputName, readBuildOptions } from './build_options.js';
import { downloadLink, releaseLinks } from './downloads.js';
import { readFileBytes } from './files_in.js';
import { sizeText } from './names.js';

export const kPanoramaName = /\.(png|tga)$/i;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// form: the options; input: the file picker; button: Build; box: where the
// result goes; onLook(name, bytes, kind): shows a built file in the view.
// Returns take(file), for a panorama dropped on the page.
export function attachBuildPanel({ client, form, input, button, imageLine, box, onLook }) {
  let image = null;  // { name, bytes }
  let run = 0;       // each build starts a new one; only the last is shown

  async function build() {
    if (!image) return;
    const current = ++run;
    const options = readBuildOptions(form);
    const outputName = buildOutputName(image.name, options.output);
    releaseLinks(box);
    box.hidden = false;
    box.dataset.state = 'building';
    const status = element('p', 'status', `Building ${outputName}...`);
    const progress = element('progress');
    box.replaceChildren(element('h3', '', image.name), status, progress,
      element('p', 'help', buildCommandLine(options, image.name)));
    button.disabled = true;
    try {
      const result = await client.build(image.name, image.bytes,
        buildArguments(options, image.name), outputName);
      if (current !== run) return;
      progress.remove();
      const built = result.status === 0 && result.bytes.length > 0;
      if (built) {
        status.textContent = `Built: ${outputName}, ${sizeText(result.bytes.length)}.`;
        const actions = element('div', 'actions');
        actions.append(downloadLink(result.bytes, outputName, `Download ${outputName}`));
        const look = element('button', 'look', 'Look at it');
        look.type = 'button';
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
    } catch (error) {
      if (current !== run) return;
      progress.remove();
      status.textContent = 'The builder stopped on this image.';
      box.append(element('p', 'message', `Error: ${error.message}`));
      box.dataset.state = 'failed';
    } finally {
      if (current === run) {
        button.disabled = false;
        document.body.dataset.builds = String(Number(document.body.dataset.builds ?? 0) + 1);
      }
    }
  }

  async function take(file) {
    ++run;
    image = null;
    button.disabled = true;
    imageLine.textContent = `Reading ${file.name}...`;
    let bytes;
    try {
      bytes = await readFileBytes(file);
    } catch (error) {
      imageLine.textContent = `${file.name} cannot be read: ${error.message}`;
      return;
    }
    image = { name: file.name, bytes };
    imageLine.textContent = `${file.name}, ${sizeText(bytes.length)}.`;
    await build();
  }

  input.addEventListener('change', () => {
    if (input.files.length > 0) take(input.files[0]);
    input.value = '';
  });
  button.addEventListener('click', build);
  return take;
}
