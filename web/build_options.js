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
  cubemap: '',     // '', 'faces' (--cubemap) or 'cross' (--cubemap=cross)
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
  if (options.cubemap === 'faces') args.push('--cubemap');
  if (options.cubemap === 'cross') args.push('--cubemap=cross');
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
    cubemap: form.elements.cubemap.value,
    importance: '',
    output: form.elements.output.value,
  };
}

// The name a cube map's six faces go by, NAME.png for NAME-px.png, -nx,
// -py, -ny, -pz and -nz (the names starloom-render --cubemap writes and
// starloom-build --cubemap reads); null when names are not those six.
export function cubeFacesName(names) {
  if (names.length !== kFaceSuffixes.length) return null;
  const matches = names.map((name) => /^(.+)-(px|nx|py|ny|pz|nz)\.png$/.exec(name));
  if (matches.some((m) => m === null)) return null;
  const stem = matches[0][1];
  const suffixes = new Set(matches.map((m) => m[2]));
  if (suffixes.size !== kFaceSuffixes.length || matches.some((m) => m[1] !== stem)) return null;
  return `${stem}.png`;
}

const kFaceSuffixes = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
