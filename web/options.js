// The converter's three switches from the page's controls. The brightness
// text goes to the converter as typed: the converter's own lenient rule
// reads it, and its options block shows what it made of it.
export const kDefaultOptions = Object.freeze({
  brightness: '1.0',
  clampColours: true,
  halfTone: true,
});

export function converterSwitches(options) {
  const switches = [];
  const brightness = String(options.brightness ?? '').trim();
  if (brightness !== '') switches.push(`/B:${brightness}`);
  if (!options.clampColours) switches.push('/NC');
  if (!options.halfTone) switches.push('/NH');
  return switches;
}

// The same run as a command line, to copy into a console.
export function commandLine(options, fileName) {
  const quote = (text) => (/[\s"]/.test(text) ? `"${text}"` : text);
  return ['starloom', ...converterSwitches(options), fileName].map(quote).join(' ');
}

// The options the controls of a form hold.
export function readOptions(form) {
  return {
    brightness: form.elements.brightness.value,
    clampColours: form.elements.clampColours.checked,
    halfTone: form.elements.halfTone.checked,
  };
}
