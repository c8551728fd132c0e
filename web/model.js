// The viewer's model as the WebAssembly side packs it (StarloomModel in
// starloom_web.cpp): four 32-bit counts, then the vertex coordinates, the
// vertex colour bytes (red, green, blue, alpha), the triangle indices and
// the stars (x, y, z, red, green, blue, size), all little-endian.
export function unpackModel(bytes) {
  if (bytes.byteLength < 16) throw new Error('model too short');
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const [vertexCount, indexCount, starCount, brightVertices] = new Uint32Array(buffer, 0, 4);
  const expected = 16 + vertexCount * 16 + indexCount * 4 + starCount * 28;
  if (bytes.byteLength !== expected) {
    throw new Error(`model of ${bytes.byteLength} bytes, its counts need ${expected}`);
  }
  let at = 16;
  const take = (Type, count, size) => {
    const view = new Type(buffer, at, count);
    at += count * size;
    return view;
  };
  return {
    vertexCount,
    indexCount,
    starCount,
    brightVertices,
    positions: take(Float32Array, vertexCount * 3, 4),
    colours: take(Uint8Array, vertexCount * 4, 1),
    indices: take(Uint32Array, indexCount, 4),
    stars: take(Float32Array, starCount * 7, 4),
  };
}
