// The page's own logic, in Node: the switches made from the controls, the
// names in a zip, the zip itself and the reading of the packed model. The
// modules are those of the built page (STARLOOM_WEB_DIR, default build-web).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const webDir = resolve(root, process.env.STARLOOM_WEB_DIR ?? 'build-web');
const load = (name) => import(pathToFileURL(join(webDir, name)));
const { converterSwitches, commandLine, kDefaultOptions } = await load('options.js');
const { uniqueEntryNames } = await load('names.js');
const { zipFiles } = await load('zip.js');
const { unpackModel } = await load('model.js');
const { unzipSync } = await load('vendor/fflate.js');
const { viewProjection } = await load('view.js');
const { buildArguments, buildCommandLine, buildOutputName, cubeFacesName, kDefaultBuildOptions } =
  await load('build_options.js');

describe('options become the converter\'s switches', () => {
  const kCases = [
    { options: kDefaultOptions, switches: ['/B:1.0'] },
    { options: { brightness: ' 2,5 ', clampColours: true, halfTone: true }, switches: ['/B:2,5'] },
    { options: { brightness: '', clampColours: false, halfTone: true }, switches: ['/NC'] },
    { options: { brightness: '1e3', clampColours: false, halfTone: false }, switches: ['/B:1e3', '/NC', '/NH'] },
    // the text goes as typed: the converter's own rule reads it
    { options: { brightness: 'abc', clampColours: true, halfTone: false }, switches: ['/B:abc', '/NH'] },
  ];
  for (const { options, switches } of kCases) {
    test(JSON.stringify(options), () => assert.deepEqual(converterSwitches(options), switches));
  }

  test('the command line quotes what holds spaces', () => {
    assert.equal(commandLine({ brightness: '1.5', clampColours: false, halfTone: true }, 'my sky.btg'),
      'starloom /B:1.5 /NC "my sky.btg"');
  });
});

describe('zip entry names', () => {
  const kCases = [
    { names: ['a.HOD', 'b.HOD'], unique: ['a.HOD', 'b.HOD'] },
    { names: ['a.HOD', 'a.HOD', 'a.HOD'], unique: ['a.HOD', 'a (2).HOD', 'a (3).HOD'] },
    // Windows tells no letter case apart
    { names: ['Sky.HOD', 'sky.HOD'], unique: ['Sky.HOD', 'sky (2).HOD'] },
    // a made name already taken by a later file
    { names: ['a.HOD', 'a.HOD', 'a (2).HOD'], unique: ['a.HOD', 'a (2).HOD', 'a (2) (2).HOD'] },
    { names: ['.HOD', '.HOD', 'x', 'x'], unique: ['.HOD', '.HOD (2)', 'x', 'x (2)'] },
  ];
  for (const { names, unique } of kCases) {
    test(names.join(', '), () => assert.deepEqual(uniqueEntryNames(names), unique));
  }
});

describe('the zip', () => {
  const files = [
    { name: 'm01.HOD', bytes: new Uint8Array([70, 79, 82, 77, 0, 1, 2, 3]) },
    { name: 'm01.HOD', bytes: new Uint8Array(70000).map((_, i) => (i * 7) & 255) },
    { name: 'empty.HOD', bytes: new Uint8Array(0) },
  ];

  test('holds every file under a name of its own, bytes unchanged', () => {
    const entries = unzipSync(zipFiles(files));
    assert.deepEqual(Object.keys(entries), ['m01.HOD', 'm01 (2).HOD', 'empty.HOD']);
    Object.values(entries).forEach((bytes, i) => assert.deepEqual(bytes, files[i].bytes));
  });

  test('is the same bytes for the same files', () => {
    assert.deepEqual(zipFiles(files), zipFiles(files));
  });
});

describe('the packed model', () => {
  function pack(vertices, indices, stars, bright = 0) {
    const size = 16 + vertices * 16 + indices * 4 + stars * 28;
    const bytes = new Uint8Array(size);
    const view = new DataView(bytes.buffer);
    [vertices, indices, stars, bright].forEach((v, i) => view.setUint32(i * 4, v, true));
    for (let v = 0; v < vertices * 3; v++) view.setFloat32(16 + v * 4, v + 0.5, true);
    for (let c = 0; c < vertices * 4; c++) bytes[16 + vertices * 12 + c] = 200 + c;
    for (let i = 0; i < indices; i++) view.setUint32(16 + vertices * 16 + i * 4, indices - i, true);
    for (let s = 0; s < stars * 7; s++) view.setFloat32(16 + vertices * 16 + indices * 4 + s * 4, -s, true);
    return bytes;
  }

  test('reads each part from its place', () => {
    const model = unpackModel(pack(2, 3, 1, 1));
    assert.deepEqual([model.vertexCount, model.indexCount, model.starCount, model.brightVertices], [2, 3, 1, 1]);
    assert.deepEqual([...model.positions], [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]);
    assert.deepEqual([...model.colours], [200, 201, 202, 203, 204, 205, 206, 207]);
    assert.deepEqual([...model.indices], [3, 2, 1]);
    assert.deepEqual([...model.stars], [-0, -1, -2, -3, -4, -5, -6]);
  });

  test('refuses bytes that do not match their counts', () => {
    const bytes = pack(2, 3, 1);
    assert.throws(() => unpackModel(bytes.subarray(0, bytes.length - 1)), /counts need/);
    assert.throws(() => unpackModel(new Uint8Array(8)), /too short/);
  });
});

describe('the builder\'s controls become starloom-build\'s arguments', () => {
  const kCases = [
    { options: kDefaultBuildOptions, name: 'sky.png',
      args: ['--faces', '75000', '-o', 'sky.HOD', '--report', 'sky.png'] },
    { options: { faces: ' 600 ', fullRange: true, gain: ' 1.5 ', stars: true, uniform: true, output: 'btg' },
      name: 'My Sky.TGA',
      args: ['--faces', '600', '--full-range', '--gain', '1.5', '--stars', '--uniform', '-o', 'My Sky.btg',
        '--report', 'My Sky.TGA'] },
    // the numbers go as typed, for the tool to refuse; an empty one is left out
    { options: { ...kDefaultBuildOptions, faces: '', gain: '-2' }, name: 'a.b.png',
      args: ['--gain', '-2', '-o', 'a.b.HOD', '--report', 'a.b.png'] },
    // a name like an option is still the image
    { options: { ...kDefaultBuildOptions, faces: '8' }, name: '-x.png',
      args: ['--faces', '8', '-o', '-x.HOD', '--report', '--', '-x.png'] },
    { options: kDefaultBuildOptions, name: '.png',
      args: ['--faces', '75000', '-o', '.png.HOD', '--report', '.png'] },
    { options: { ...kDefaultBuildOptions, stretch: true, importance: 'detail map.png' }, name: 'wide.png',
      args: ['--faces', '75000', '--stretch', '--importance', 'detail map.png', '-o', 'wide.HOD', '--report',
        'wide.png'] },

    // the exposure as typed; the threshold only with the stars it applies to
    { options: { ...kDefaultBuildOptions, exposure: ' -1.5 ', starThreshold: '0.3' }, name: 'sky.hdr',
      args: ['--faces', '75000', '--exposure', '-1.5', '-o', 'sky.HOD', '--report', 'sky.hdr'] },
    { options: { ...kDefaultBuildOptions, stars: true, starThreshold: ' 0.3 ' }, name: 'field.jpg',
      args: ['--faces', '75000', '--stars', '--star-threshold', '0.3', '-o', 'field.HOD', '--report',
        'field.jpg'] },
    // an old HOD is never written over: the output takes another name
    { options: kDefaultBuildOptions, name: 'm02.HOD',
      args: ['--faces', '75000', '-o', 'm02-built.HOD', '--report', 'm02.HOD'] },
    { options: { ...kDefaultBuildOptions, output: 'btg' }, name: 'm01.btg',
      args: ['--faces', '75000', '-o', 'm01-built.btg', '--report', 'm01.btg'] },
    { options: { ...kDefaultBuildOptions, cubemap: 'faces' }, name: 'sky.png',
      args: ['--faces', '75000', '--cubemap', '-o', 'sky.HOD', '--report', 'sky.png'] },
    { options: { ...kDefaultBuildOptions, cubemap: 'cross' }, name: 'cross.jpg',
      args: ['--faces', '75000', '--cubemap=cross', '-o', 'cross.HOD', '--report', 'cross.jpg'] },
  ];
  for (const { options, name, args } of kCases) {
    test(`${name} ${JSON.stringify(options)}`, () => assert.deepEqual(buildArguments(options, name), args));
  }
  test('the output name follows the choice of format', () => {
    assert.equal(buildOutputName('pano.PNG', 'hod'), 'pano.HOD');
    assert.equal(buildOutputName('pano.PNG', 'btg'), 'pano.btg');
  });
  test('six faces go by the name the tool reads them from', () => {
    const faces = (stem, suffixes = ['px', 'nx', 'py', 'ny', 'pz', 'nz']) =>
      suffixes.map((s) => `${stem}-${s}.png`);
    const kNames = [
      { names: faces('my sky'), expected: 'my sky.png' },
      { names: faces('a-b').reverse(), expected: 'a-b.png' },
      // the tool reads NAME-px.png exactly: no other case, no other kind
      { names: faces('sky').map((n) => n.replace('.png', '.PNG')), expected: null },
      { names: faces('sky').slice(1), expected: null },
      { names: faces('sky', ['px', 'nx', 'py', 'ny', 'pz', 'pz']), expected: null },
      { names: [...faces('sky').slice(1), 'other-px.png'], expected: null },
      { names: faces(''), expected: null },
    ];
    for (const { names, expected } of kNames) assert.equal(cubeFacesName(names), expected, names.join(' '));
  });
  test('the command line quotes what a console would split', () => {
    assert.equal(buildCommandLine({ ...kDefaultBuildOptions, gain: '2' }, 'My Sky.png'),
      'starloom-build --faces 75000 --gain 2 -o "My Sky.HOD" --report "My Sky.png"');
  });
});

// The builder's modules (with threads and without) are fetched on the first
// build only, so they are counted apart: the page without them stays within 2 MB.
const kBuilderModule = ['starloom_web_build.js', 'starloom_web_build.wasm',
  'starloom_web_build_threads.js', 'starloom_web_build_threads.wasm',
  'starloom_web_build_threads.worker.js'];

test('the page\'s files come to at most 2 MB, the builder\'s modules apart', (t) => {
  const sizes = (folder) => readdirSync(folder, { withFileTypes: true }).reduce((sum, entry) =>
    sum + (entry.isDirectory() ? sizes(join(folder, entry.name)) : statSync(join(folder, entry.name)).size), 0);
  const builder = kBuilderModule.reduce((sum, name) => sum + statSync(join(webDir, name)).size, 0);
  const page = sizes(webDir) - builder;
  t.diagnostic(`page ${page} bytes, builder's module ${builder} bytes`);
  assert.ok(page <= 2 * 1024 * 1024, `${page} bytes`);
});

describe('the view\'s camera', () => {
  // Clip coordinates of a direction, divided through.
  function project(camera, aspect, d) {
    const m = viewProjection(camera, aspect);
    const clip = [0, 1, 2, 3].map((r) => m[r] * d[0] + m[4 + r] * d[1] + m[8 + r] * d[2] + m[12 + r]);
    return [clip[0] / clip[3], clip[1] / clip[3], clip[3]];
  }
  // The direction of a panorama position, as starloom-render lays it out.
  function panoramaDirection(u, v) {
    const phi = (1 - u) * 2 * Math.PI + Math.PI / 2, theta = v * Math.PI;
    return [-Math.cos(phi) * Math.sin(theta) * 100, Math.cos(theta) * 100, Math.sin(phi) * Math.sin(theta) * 100];
  }
  const kCases = [
    { yaw: 0, pitch: 0 }, { yaw: 90, pitch: 0 }, { yaw: 200, pitch: 30 }, { yaw: 315, pitch: -60 },
  ];
  for (const { yaw, pitch } of kCases) {
    test(`yaw ${yaw}, pitch ${pitch}: the centre is panorama column 1/2 + yaw/360, right and up as in the panorama`, () => {
      const camera = { yaw, pitch, fov: 60 };
      const u = 0.5 + yaw / 360, v = 0.5 - pitch / 180;
      const [x, y, w] = project(camera, 1.5, panoramaDirection(u, v));
      assert.ok(Math.abs(x) < 1e-6 && Math.abs(y) < 1e-6 && w > 0, `${x} ${y} ${w}`);
      const [xr, yr] = project(camera, 1.5, panoramaDirection(u + 0.01, v));
      assert.ok(xr > 0.01 && Math.abs(yr) < Math.abs(xr), 'a later column lies to the right');
      const [xu, yu] = project(camera, 1.5, panoramaDirection(u, v - 0.01));
      assert.ok(yu > 0.01 && Math.abs(xu) < 1e-6, 'a higher row lies above');
    });
  }
  test('yaw 0, pitch 0 looks along -Z with +X to the right, yaw 90 along +X, pitch 90 along +Y', () => {
    const kLooks = [
      { yaw: 0, pitch: 0, ahead: [0, 0, -100], right: [100, 0, -100] },
      { yaw: 90, pitch: 0, ahead: [100, 0, 0], right: [100, 0, 100] },
      { yaw: 0, pitch: 90, ahead: [0, 100, 0], right: [100, 100, 0] },
    ];
    for (const { yaw, pitch, ahead, right } of kLooks) {
      const [x, y, w] = project({ yaw, pitch, fov: 90 }, 16 / 9, ahead);
      assert.ok(Math.abs(x) < 1e-6 && Math.abs(y) < 1e-6 && w > 0, `${yaw},${pitch}: ${x} ${y} ${w}`);
      const [xr, yr] = project({ yaw, pitch, fov: 90 }, 16 / 9, right);
      assert.ok(Math.abs(xr - 1) < 1e-6 && Math.abs(yr) < 1e-6, `${yaw},${pitch}: right edge ${xr} ${yr}`);
    }
  });
  test('the field of view is across the width: its edge direction lands on the right edge', () => {
    const yaw = 20;
    const [x, y] = project({ yaw: 0, pitch: 0, fov: 2 * yaw }, 2, panoramaDirection(0.5 + yaw / 360, 0.5));
    assert.ok(Math.abs(x - 1) < 1e-6 && Math.abs(y) < 1e-6, `${x} ${y}`);
  });
});
