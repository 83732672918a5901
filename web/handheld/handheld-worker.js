// The worker that runs the handheld device (handheld.js, from Page.cpp). The
// device's loop runs on a thread of its own; this thread passes the page's
// keys and uploads in, and the device's frames, tones, alerts and store out.
'use strict';
importScripts('latin1.js', 'handheld.js');

const StoreFolder = '/store';
let Module = null;
let FS = null;
let lastFiles = '';
const early = [];  // keys that came before the device was ready
let watch = false;  // the page's Watch box

// Called from the device's loop (Page.cpp) on this thread.
self.handheldOut = {
  frame(pixels, width, height) {
    postMessage({ type: 'frame', pixels, width, height }, [pixels.buffer]);
  },
  text(text) {
    postMessage({ type: 'text', text });
  },
  beep(hz, on, off, volume) {
    postMessage({ type: 'beep', hz, on, off, volume });
  },
  alert() {
    postMessage({ type: 'alert' });
  },
  // While the page watches: the lines run since the last frame and the view
  // before the latest (JSON from Page.cpp).
  watched(trace, view) {
    postMessage({ type: 'watched', trace, view: JSON.parse(view) });
  },
  waiting(waiting, keys, running) {
    if (waiting) reportFiles();
    postMessage({ type: 'waiting', waiting: Boolean(waiting), keys, running: Boolean(running) });
  },
};

// The store's files, told to the page whenever they have changed.
function reportFiles() {
  const listing = {};
  for (const name of FS.readdir(StoreFolder)) {
    const path = `${StoreFolder}/${name}`;
    if (name === '.' || name === '..' || !FS.isFile(FS.stat(path).mode)) continue;
    listing[name] = latin1(FS.readFile(path));
  }
  const text = JSON.stringify(listing);
  if (text !== lastFiles) {
    lastFiles = text;
    postMessage({ type: 'files', files: listing });
  }
}

// A file for the store: a plain name, nothing else.
function storeFile(name, data) {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..' || name.includes('/') ||
      name.length > 255) {
    return false;
  }
  FS.writeFile(`${StoreFolder}/${name}`, fromLatin1(data));
  return true;
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'start') {
    start(message.files);
  } else if (message.type === 'key') {
    if (Module === null) early.push(message.code);
    else Module._HandheldKey(message.code);
  } else if (message.type === 'watch') {
    watch = Boolean(message.on);
    if (Module !== null) Module._HandheldWatch(watch ? 1 : 0);
  } else if (message.type === 'file' && FS !== null) {
    if (!storeFile(message.name, message.data)) postMessage({ type: 'refused', name: message.name });
    reportFiles();
  } else if (message.type === 'remove' && FS !== null) {
    // Deleted from the page's store panel: a plain name of the store only.
    if (typeof message.name === 'string' && !message.name.includes('/')) {
      try {
        FS.unlink(`${StoreFolder}/${message.name}`);
      } catch (error) {
        // Gone already.
      }
    }
    reportFiles();
  }
};

function start(files) {
  createHandheld({
    // The device's threads load the module from here.
    mainScriptUrlOrBlob: new URL('handheld.js', self.location.href).href,
    print: (text) => postMessage({ type: 'print', text }),
    printErr: (text) => postMessage({ type: 'problem', text }),
    preRun: [
      (module) => {
        FS = module.FS;
        // The loader reads the application's file before it opens it; the
        // application itself is linked into the module.
        FS.mkdirTree('/app');
        FS.writeFile('/app/Marigold40.so', 'Marigold 40, linked into this program\n');
        FS.mkdirTree(StoreFolder);
        for (const [name, data] of Object.entries(files)) {
          try {
            storeFile(name, data);
          } catch (error) {
            // A name this file system cannot hold is left out.
          }
        }
      },
    ],
  }).then(
    (module) => {
      Module = module;
      if (watch) Module._HandheldWatch(1);
      for (const code of early.splice(0)) Module._HandheldKey(code);
    },
    (error) => postMessage({ type: 'problem', text: String(error && error.message ? error.message : error) }),
  );
}
