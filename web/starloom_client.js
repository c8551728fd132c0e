// The page's side of the worker: one request at a time, in order, each a
// promise. When the module inside fails (a file it cannot survive, memory
// running out) the worker is ended and the next request starts a new one,
// so one bad file never breaks the page. A build can be cancelled the same
// way: its worker is ended, and the requests behind it go to a new one.
export class StarloomClient {
  constructor(workerUrl = new URL('./worker.js', import.meta.url)) {
    this.workerUrl = workerUrl;
    this.worker = null;
    this.queue = Promise.resolve();
    this.nextId = 1;
    this.builds = 0;  // builds sent or queued and not yet answered
    this.waiting = new Set();  // the builds queued and not yet sent
    this.running = null;  // { message, fail } of the request in the worker
  }

  // Ends the build in the worker and those queued: each rejects with an
  // error whose cancelled is true.
  cancelBuilds() {
    for (const message of this.waiting) message.cancelled = true;
    if (this.running?.message.op === 'build') this.running.fail('the build was cancelled', '', true);
  }

  // Converts one BTG: { status, bytes (the HOD), text (its name), console }.
  // onWait(what) is told when the request waits behind a build.
  convert(name, bytes, switches, onLine, onWait) {
    return this.request({ op: 'convert', name, bytes, switches }, onLine, onWait);
  }

  // starloom-info --json on one file: { status, json }.
  info(name, bytes, onWait) {
    return this.request({ op: 'info', name, bytes }, undefined, onWait);
  }

  // The packed model of a HOD, or of a BTG as painted: { status, bytes, text }.
  model(bytes, fromBtg) {
    return this.request({ op: 'model', bytes, fromBtg });
  }

  // starloom-build on one image, its arguments as the page makes them, and
  // the other files they name ([{ name, bytes }]): { status, bytes (the
  // file written), text (its messages), report }. onProgress({ faces,
  // budget }) is told the faces so far as the mesh is refined.
  build(name, bytes, args, outputName, extra = [], onProgress) {
    return this.request({ op: 'build', name, bytes, args, outputName, extra }, onProgress);
  }

  // onLine: a converter's line, or a build's progress, as it comes.
  request(message, onLine, onWait) {
    if (this.builds > 0 && onWait) onWait('the build to finish');
    const building = message.op === 'build';
    if (building) {
      this.builds++;
      this.waiting.add(message);
    }
    const run = () => {
      this.waiting.delete(message);
      if (message.cancelled) return Promise.reject(cancelled('the build was cancelled'));
      return this.send(message, onLine);
    };
    const result = this.queue.then(run, run);
    this.queue = result.catch(() => {});
    if (building) result.finally(() => { this.builds--; }).catch(() => {});
    return result;
  }

  send(message, onLine) {
    if (this.worker === null) {
      this.worker = new Worker(this.workerUrl, { type: 'module' });
    }
    const worker = this.worker;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const finish = () => {
        worker.removeEventListener('message', onMessage);
        worker.removeEventListener('error', onError);
        this.running = null;
      };
      const fail = (why, console = '', wasCancelled = false) => {
        finish();
        worker.terminate();
        if (this.worker === worker) this.worker = null;
        reject(Object.assign(wasCancelled ? cancelled(why) : new Error(why), { console }));
      };
      this.running = { message, fail };
      const onMessage = (event) => {
        const data = event.data;
        if (data.id !== id) return;
        if (data.progress !== undefined || data.building !== undefined) {
          if (onLine) onLine(data.progress ?? data.building);
        } else if (data.failed !== undefined) {
          fail(data.failed, data.console);
        } else {
          finish();
          resolve(data.reply);
        }
      };
      const onError = (event) => {
        event.preventDefault();
        fail(event.message || 'the converter could not be started');
      };
      worker.addEventListener('message', onMessage);
      worker.addEventListener('error', onError);
      // a copy goes to the worker; the page keeps its bytes for later requests
      worker.postMessage({ id, ...message, bytes: message.bytes.slice() });
    });
  }
}

function cancelled(why) {
  return Object.assign(new Error(why), { cancelled: true });
}
