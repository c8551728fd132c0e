// The sky from the centre of the sphere, in WebGL2. Meshes are drawn in
// file order over black, each later triangle over the earlier ones, then
// the stars, then the wireframe, as starloom-render draws its panoramas.
//
// Colour bytes reach the shader unconverted. The game's reading of them is
// GL's signed normalised reading of a byte (max(b / 127, -1), 127 is full:
// render's SignedNormalised); the raw reading is the unsigned one, b / 255.

const kMeshVertex = `#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aSigned;
layout(location = 2) in vec4 aRaw;
uniform mat4 uViewProjection;
uniform bool uRaw;
out vec3 vColour;
void main() {
  gl_Position = uViewProjection * vec4(aPosition, 1.0);
  vColour = uRaw ? aRaw.rgb : aSigned.rgb;
}`;

const kMeshFragment = `#version 300 es
precision highp float;
in vec3 vColour;
uniform bool uWire;
out vec4 outColour;
void main() { outColour = uWire ? vec4(0.9, 0.9, 0.9, 1.0) : vec4(vColour, 1.0); }`;

// A star is a soft dot, strongest at its centre, its angular size following
// the star's size as in starloom-render's pictures.
const kStarVertex = `#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aColour;
layout(location = 2) in float aSize;
uniform mat4 uViewProjection;
uniform float uPixelsPerRadian;
out vec3 vColour;
void main() {
  gl_Position = uViewProjection * vec4(aPosition, 1.0);
  float reach = 0.75 * abs(aSize) * 6.283185307 / 2048.0;
  gl_PointSize = clamp(2.0 * reach * uPixelsPerRadian, 2.0, 256.0);
  vColour = aColour;
}`;

const kStarFragment = `#version 300 es
precision highp float;
in vec3 vColour;
out vec4 outColour;
void main() {
  vec2 d = gl_PointCoord * 2.0 - 1.0;
  float t = dot(d, d);
  if (t >= 1.0) discard;
  outColour = vec4(vColour, (1.0 - t) * (1.0 - t));
}`;

function compile(gl, vertexSource, fragmentSource) {
  const program = gl.createProgram();
  for (const [type, source] of [[gl.VERTEX_SHADER, vertexSource], [gl.FRAGMENT_SHADER, fragmentSource]]) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    gl.attachShader(program, shader);
  }
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  return program;
}

// starloom-render --view's frame: yaw 0, pitch 0 looks along -Z, the
// panorama's middle, with +X to the right; yaw turns right (90 looks along
// +X), pitch up (90 looks along +Y).
export function viewBasis(yawDegrees, pitchDegrees) {
  const yaw = (yawDegrees * Math.PI) / 180;
  const pitch = (pitchDegrees * Math.PI) / 180;
  const forward = [Math.sin(yaw) * Math.cos(pitch), Math.sin(pitch), -Math.cos(yaw) * Math.cos(pitch)];
  const right = [Math.cos(yaw), 0, Math.sin(yaw)];
  const up = [-Math.sin(yaw) * Math.sin(pitch), Math.cos(pitch), Math.cos(yaw) * Math.sin(pitch)];
  return { forward, right, up };
}

// A view's height for its width, as starloom-render makes it: 9/16, rounded.
export function viewHeight(width) {
  return Math.max(1, Math.floor((9 * width + 8) / 16));
}

// Column-major view-projection matrix; the field of view is across the
// width, as starloom-render's --fov.
export function viewProjection(camera, aspect) {
  const { forward: f, right: r, up: u } = viewBasis(camera.yaw, camera.pitch);
  const t = 1 / Math.tan((camera.fov * Math.PI) / 360);
  const near = 0.5;
  const far = 1000;
  const a = (far + near) / (near - far);
  const b = (2 * far * near) / (near - far);
  // rows of the projection times the view (the eye at the centre)
  const rows = [
    [t * r[0], t * r[1], t * r[2], 0],
    [t * aspect * u[0], t * aspect * u[1], t * aspect * u[2], 0],
    [-a * f[0], -a * f[1], -a * f[2], b],
    [f[0], f[1], f[2], 0],
  ];
  const m = new Float32Array(16);
  for (let c = 0; c < 4; c++) for (let rIndex = 0; rIndex < 4; rIndex++) m[c * 4 + rIndex] = rows[rIndex][c];
  return m;
}

// The camera's limits: starloom-render's for pitch and field of view.
export const kPitchLimit = 90;
export const kFovMin = 1;
export const kFovMax = 170;

export class SkyView {
  constructor(canvas) {
    this.canvas = canvas;
    const gl = canvas.getContext('webgl2', { antialias: false, preserveDrawingBuffer: true });
    if (!gl) throw new Error('this browser offers no WebGL2');
    this.gl = gl;
    this.meshProgram = compile(gl, kMeshVertex, kMeshFragment);
    this.starProgram = compile(gl, kStarVertex, kStarFragment);
    this.panes = [];
    this.camera = { yaw: 0, pitch: 0, fov: 90 };
    this.showStars = true;
    this.wireframe = false;
  }

  // panes: [{ model, raw }] side by side, left to right; null for none.
  setPanes(panes) {
    for (const pane of this.panes) this.release(pane);
    this.panes = panes.map((pane) => this.upload(pane.model, pane.raw));
    this.draw();
  }

  upload(model, raw) {
    const gl = this.gl;
    const buffer = (target, data) => {
      const b = gl.createBuffer();
      gl.bindBuffer(target, b);
      gl.bufferData(target, data, gl.STATIC_DRAW);
      return b;
    };
    const mesh = gl.createVertexArray();
    gl.bindVertexArray(mesh);
    const positions = buffer(gl.ARRAY_BUFFER, model.positions);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    const colours = buffer(gl.ARRAY_BUFFER, model.colours);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 4, gl.BYTE, true, 0, 0);
    gl.enableVertexAttribArray(2);
    gl.vertexAttribPointer(2, 4, gl.UNSIGNED_BYTE, true, 0, 0);
    const indices = buffer(gl.ELEMENT_ARRAY_BUFFER, model.indices);
    const wire = gl.createVertexArray();
    gl.bindVertexArray(wire);
    gl.bindBuffer(gl.ARRAY_BUFFER, positions);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    const edges = new Uint32Array(model.indexCount * 2);
    for (let t = 0; t + 2 < model.indexCount; t += 3) {
      for (let e = 0; e < 3; e++) {
        edges[(t + e) * 2] = model.indices[t + e];
        edges[(t + e) * 2 + 1] = model.indices[t + ((e + 1) % 3)];
      }
    }
    const edgeBuffer = buffer(gl.ELEMENT_ARRAY_BUFFER, edges);
    const stars = gl.createVertexArray();
    gl.bindVertexArray(stars);
    const starBuffer = buffer(gl.ARRAY_BUFFER, model.stars);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 28, 0);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 3, gl.FLOAT, false, 28, 12);
    gl.enableVertexAttribArray(2);
    gl.vertexAttribPointer(2, 1, gl.FLOAT, false, 28, 24);
    gl.bindVertexArray(null);
    return {
      raw, mesh, wire, stars, indexCount: model.indexCount, edgeCount: edges.length,
      starCount: model.starCount, buffers: [positions, colours, indices, edgeBuffer, starBuffer],
    };
  }

  release(pane) {
    const gl = this.gl;
    for (const b of pane.buffers) gl.deleteBuffer(b);
    for (const a of [pane.mesh, pane.wire, pane.stars]) gl.deleteVertexArray(a);
  }

  // The panes side by side, each as wide as its share of the canvas and
  // 9/16 of that high, as a picture of starloom-render --view.
  paneEdges(width) {
    const count = Math.max(1, this.panes.length);
    return Array.from({ length: count + 1 }, (_, i) => Math.round((i * width) / count));
  }

  resize() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(this.canvas.clientWidth * ratio));
    const edges = this.paneEdges(width);
    const height = viewHeight(Math.min(...edges.slice(1).map((x, i) => x - edges[i])));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    const cssHeight = `${height / ratio}px`;
    if (this.canvas.style.height !== cssHeight) this.canvas.style.height = cssHeight;
  }

  draw() {
    const gl = this.gl;
    this.resize();
    gl.disable(gl.DEPTH_TEST);
    gl.disable(gl.CULL_FACE);
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const edges = this.paneEdges(this.canvas.width);
    this.panes.forEach((pane, i) => {
      const x0 = edges[i];
      const width = edges[i + 1] - x0;
      const height = this.canvas.height;
      gl.viewport(x0, 0, width, height);
      const matrix = viewProjection(this.camera, width / height);
      gl.useProgram(this.meshProgram);
      gl.uniformMatrix4fv(gl.getUniformLocation(this.meshProgram, 'uViewProjection'), false, matrix);
      gl.uniform1i(gl.getUniformLocation(this.meshProgram, 'uRaw'), pane.raw ? 1 : 0);
      gl.uniform1i(gl.getUniformLocation(this.meshProgram, 'uWire'), 0);
      gl.disable(gl.BLEND);
      gl.bindVertexArray(pane.mesh);
      gl.drawElements(gl.TRIANGLES, pane.indexCount, gl.UNSIGNED_INT, 0);
      if (this.showStars && pane.starCount > 0) {
        gl.useProgram(this.starProgram);
        gl.uniformMatrix4fv(gl.getUniformLocation(this.starProgram, 'uViewProjection'), false, matrix);
        const pixelsPerRadian = width / 2 / Math.tan((this.camera.fov * Math.PI) / 360);
        gl.uniform1f(gl.getUniformLocation(this.starProgram, 'uPixelsPerRadian'), pixelsPerRadian);
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        gl.bindVertexArray(pane.stars);
        gl.drawArrays(gl.POINTS, 0, pane.starCount);
        gl.disable(gl.BLEND);
      }
      if (this.wireframe) {
        gl.useProgram(this.meshProgram);
        gl.uniform1i(gl.getUniformLocation(this.meshProgram, 'uWire'), 1);
        gl.bindVertexArray(pane.wire);
        gl.drawElements(gl.LINES, pane.edgeCount, gl.UNSIGNED_INT, 0);
      }
    });
    gl.bindVertexArray(null);
  }
}

// Drag to look around, wheel or pinch for the field of view, and keys for
// the same; onChange is told after every change of the camera.
export function attachControls(view, onChange) {
  const canvas = view.canvas;
  const pointers = new Map();
  let pinchDistance = 0;
  const change = (yaw, pitch, fov) => {
    const camera = view.camera;
    camera.yaw = ((((camera.yaw + yaw) % 360) + 360) % 360);
    camera.pitch = Math.max(-kPitchLimit, Math.min(kPitchLimit, camera.pitch + pitch));
    camera.fov = Math.max(kFovMin, Math.min(kFovMax, camera.fov * fov));
    view.draw();
    onChange(camera);
  };
  canvas.addEventListener('pointerdown', (event) => {
    canvas.setPointerCapture(event.pointerId);
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
  });
  canvas.addEventListener('pointermove', (event) => {
    const last = pointers.get(event.pointerId);
    if (!last) return;
    const now = { x: event.clientX, y: event.clientY };
    pointers.set(event.pointerId, now);
    if (pointers.size === 1) {
      const degreesPerPixel = view.camera.fov / (canvas.clientWidth / Math.max(1, view.panes.length));
      change(-(now.x - last.x) * degreesPerPixel, (now.y - last.y) * degreesPerPixel, 1);
    } else if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      if (pinchDistance > 0 && distance > 0) change(0, 0, pinchDistance / distance);
      pinchDistance = distance;
    }
  });
  const up = (event) => {
    pointers.delete(event.pointerId);
    pinchDistance = 0;
  };
  canvas.addEventListener('pointerup', up);
  canvas.addEventListener('pointercancel', up);
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    change(0, 0, Math.exp(event.deltaY * 0.001));
  }, { passive: false });
  canvas.addEventListener('keydown', (event) => {
    const step = event.shiftKey ? 1 : 5;
    const keys = {
      ArrowLeft: [-step, 0, 1], ArrowRight: [step, 0, 1], ArrowUp: [0, step, 1],
      ArrowDown: [0, -step, 1], '+': [0, 0, 1 / 1.1], '=': [0, 0, 1 / 1.1], '-': [0, 0, 1.1],
      PageUp: [0, 0, 1 / 1.1], PageDown: [0, 0, 1.1],
    };
    const move = keys[event.key];
    if (!move) return;
    event.preventDefault();
    change(...move);
  });
}
