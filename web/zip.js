// Several HOD files as one zip, made in the page with fflate.
import { zipSync } from './vendor/fflate.js';
import { uniqueEntryNames } from './names.js';

// Every entry carries this time, so the same files always give the same zip.
const kEntryTime = new Date(2000, 0, 1, 12, 0, 0);

// files: [{ name, bytes }] -> the zip's bytes, entries in the given order.
export function zipFiles(files) {
  const names = uniqueEntryNames(files.map((file) => file.name));
  const entries = {};
  files.forEach((file, i) => {
    entries[names[i]] = [file.bytes, { level: 6, mtime: kEntryTime }];
  });
  return zipSync(entries);
}
