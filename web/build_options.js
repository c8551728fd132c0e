// starloom-build's arguments from the builder's controls. The numbers go to
// the tool as typed: its own rules read them, and its refusals are shown.
export const kDefaultBuildOptions = Object.freeze({
  faces: '75000',
  fullRange: false,
  gain: '',
  exposure: '',
  stars: false,
  starThreshold: '',
  uniform: false,
  stretch: false,
  importance: '',  // the importance map's file name, or none
  output: 'hod',
});

// The name the tool is told to write: the image's name with .HOD, or .btg;
// for an old background of that very name (a HOD in, a HOD out), the name
// with -built, as the tool never writes over its input.
export function buildOutputName(imageName, output) {
  const dot = imageName.lastIndexOf('.');
  const stem = dot > 0 ? imageName.slice(0, dot) : imageName;
  const extension = output === 'btg' ? '.btg' : '.HOD';
  return stem + extension === imageName ? `${stem}-built${extension}` : stem + extension;
}

export function buildArguments(options, imageName) {
  const args = [];
  const faces = String(options.faces ?? '').trim();
  if (faces !== '') args.push('--faces', faces);
  if (options.fullRange) args.push('--full-range');
  const gain = String(options.gain ?? '').trim();
  if (gain !== '') args.push('--gain', gain);
  const exposure = String(options.exposure ?? '').trim();
  if (exposure !== '') args.push('--exposure', exposure);
  if (options.stars) args.push('--stars');
  const threshold = String(options.starThreshold ?? '').trim();
  if (options.stars && threshold !== '') args.push('--star-threshold', threshold);
  if (options.uniform) args.push('--uniform');
  if (options.stretch) args.push('--stretch');
  if (options.importance) args.push('--importance', options.importance);
  args.push('-o', buildOutputName(imageName, options.output), '--report');
  // a name that begins with a dash is still the image
  if (imageName.startsWith('-')) args.push('--');
  args.push(imageName);
  return args;
}

// The same run as a command line, to copy into a console.
export function buildCommandLine(options, imageName) {
  const quote = (text) => (text === '' || /[\s"]/.test(text) ? `"${text}"` : text);
  return ['starloom-build', ...buildArguments(options, imageName)].map(quote).join(' ');
}

export function readBuildOptions(form) {
  return {
    faces: form.elements.faces.value,
    fullRange: form.elements.fullRange.checked,
    gain: form.elements.gain.value,
    exposure: form.elements.exposure.value,
    stars: form.elements.stars.checked,
    starThreshold: form.elements.starThreshold.value,
    uniform: form.elements.uniform.checked,
    stretch: form.elements.stretch.checked,
    importance: '',
    output: form.elements.output.value,
  };
}
