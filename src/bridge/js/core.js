// The bridge object's core members: calls, callbacks and file URLs.
(function () {
  'use strict';
  const bridge = window.@kBridgeObject@;
  const callbacks = new Map();

  function define(name, value) {
    Object.defineProperty(bridge, name, {
      value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }

  // One buffer for every id: a call registers two, and nothing keeps the buffer's value.
  const idBuffer = new Uint32Array(1);
  function freshId() {
    for (;;) {
      const id = window.crypto.getRandomValues(idBuffer)[0];
      if (!callbacks.has(id)) return id;
    }
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function transformCallback(callback, once) {
    const id = freshId();
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id);
      return callback && callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('Kestravo: no callback with id ' + id + '; the page may have been reloaded ' +
        'while a native operation was still running');
    }
  }

  // Calls made before `ipc` exists wait here; one timer polls for it every 50 ms.
  const waiting = [];
  let polling = false;
  function send(message) {
    if (typeof bridge.ipc === 'function') {
      bridge.ipc(message);
      return;
    }
    waiting.push(message);
    if (polling) return;
    polling = true;
    const timer = setInterval(() => {
      if (typeof bridge.ipc !== 'function') return;
      clearInterval(timer);
      while (waiting.length > 0) bridge.ipc(waiting.shift());
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      send({ cmd, callback, error, payload, options });
    });
  }

  // Custom schemes are served in this webview engine's own form of them.
  function convertFileSrc(filePath, protocol = 'asset') {
    return '@kSchemeUrlBefore@' + protocol + '@kSchemeUrlAfter@' + encodeURIComponent(filePath);
  }

  define('callbacks', callbacks);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('invoke', invoke);
  define('convertFileSrc', convertFileSrc);
})();
