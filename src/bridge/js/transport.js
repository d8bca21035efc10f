// The transport: defines the bridge object's postMessage. The invoke key lives only in this
// closure. Everything a call touches on its way out is taken here, before any page script runs, so
// that page code replacing a global later (fetch, JSON.stringify, a prototype getter) never sees a
// value that carries the key.
(function () {
  'use strict';
  const invokeKey = @@invoke_key@@;
  const bridge = window.@kBridgeObject@;

  const fetchRequest = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const objectKeys = Object.keys;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const fromEntries = Object.fromEntries;
  const isView = ArrayBuffer.isView;
  const prototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const encodeComponent = encodeURIComponent;
  const HeadersClass = window.Headers;
  const MapClass = Map;
  const Uint8ArrayClass = Uint8Array;
  const ArrayBufferClass = ArrayBuffer;
  const toLowerCase = (text) => String.prototype.toLowerCase.call(text);

  // Posted messages leave by the channel the engine offers. WebView2 gives the top-level document
  // its host's port (window.chrome.webview) in the page's own script world, the only world there
  // is: its postMessage is taken here, before any page script can replace it, and called from this
  // closure only, so neither the text with the key nor the port passes through anything the page
  // can hook. Without it, posted messages go through the relay in the bridge's own script world
  // (see relay.js), over a node that never enters the document: page code never holds it, so it
  // can neither read what passes nor pose as the relay. Where scripts share the page's world that
  // hand-over could be hijacked, so it is not offered at all when the port is there.
  const hostPort = window.chrome && window.chrome.webview;
  const postToPort = hostPort && typeof hostPort.postMessage === 'function'
    ? hostPort.postMessage.bind(hostPort) : null;
  const dispatchOn = EventTarget.prototype.dispatchEvent;
  const listenOn = EventTarget.prototype.addEventListener;
  const unlistenOn = EventTarget.prototype.removeEventListener;
  const CustomEventClass = CustomEvent;
  const relayNode = document.createElement('span');
  let relayed = false;
  let offering = false;
  // The relay accepts while the offer is being dispatched, never later.
  listenOn.call(relayNode, '@kRelayAccept@', () => { if (offering) relayed = true; });
  function offer() {
    const init = createObject(null);
    init.relatedTarget = relayNode;
    offering = true;
    dispatchOn.call(window, new MouseEvent('@kRelayOffer@', init));
    offering = false;
  }
  if (!postToPort) offer();
  if (!postToPort && !relayed) {
    // The relay runs after this script: offer again when it says it is there, once.
    const ready = () => {
      unlistenOn.call(window, '@kRelayReady@', ready, true);
      offer();
    };
    listenOn.call(window, '@kRelayReady@', ready, true);
  }
  const canPost = () => postToPort !== null || relayed;
  const postToHost = (text) => {
    if (postToPort) {
      postToPort(text);
      return true;
    }
    if (!relayed) return false;
    // A dictionary without a prototype: no getter of the page runs while the event reads it.
    const init = createObject(null);
    init.detail = text;
    dispatchOn.call(relayNode, new CustomEventClass('@kRelayPost@', init));
    return true;
  };

  const ipcBase = '@kIpcOrigin@/';
  const managedHeaders = ['content-type', toLowerCase('@kCallbackHeader@'),
    toLowerCase('@kErrorHeader@'), toLowerCase('@kInvokeKeyHeader@')];

  // Set when a request over the custom scheme fails; from then on the page posts messages.
  let customProtocolFailed = false;

  function replacer(key, value) {
    if (value instanceof MapClass) return fromEntries(value.entries());
    if (value instanceof Uint8ArrayClass) return arrayFrom(value);
    if (value instanceof ArrayBufferClass) return arrayFrom(new Uint8ArrayClass(value));
    if (value !== null && typeof value === 'object' && '@kSerializeHookKey@' in value) {
      return value['@kSerializeHookKey@']();
    }
    return value;
  }

  // Whether the replacer would change nothing in `value`: only plain objects and arrays, none with a
  // serialiser of its own, and within a budget of nodes and depth (beyond it the replacer decides,
  // as it always may). JSON.stringify runs much faster without a replacer function, even when the
  // replacer has little to look at.
  function plainValue(value) {
    // A stack of value, depth pairs, filled by index: nothing of Array.prototype runs.
    const pending = [value, 0];
    let top = 2;
    let budget = 4096;
    while (top > 0) {
      const depth = pending[--top];
      const item = pending[--top];
      if (item === null || typeof item !== 'object') continue;
      if (--budget < 0 || depth > 64) return false;
      if ('toJSON' in item || '@kSerializeHookKey@' in item) return false;
      if (isArray(item)) {
        for (let i = 0; i < item.length; i++) {
          pending[top++] = item[i];
          pending[top++] = depth + 1;
        }
        continue;
      }
      const proto = prototypeOf(item);
      if (proto !== ObjectPrototype && proto !== null) return false;
      const names = objectKeys(item);
      for (let i = 0; i < names.length; i++) {
        pending[top++] = item[names[i]];
        pending[top++] = depth + 1;
      }
    }
    return true;
  }
  const toJson = (value) => (plainValue(value) ? stringify(value) : stringify(value, replacer));

  // Raw bytes travel as an octet stream; everything else as JSON.
  function serialize(value) {
    if (value instanceof ArrayBufferClass || isView(value)) {
      return { contentType: 'application/octet-stream', data: value };
    }
    if (isArray(value)) {
      // A request body of a plain array would be sent as its text ("1,2,3"); send its bytes.
      return { contentType: 'application/octet-stream', data: new Uint8ArrayClass(value) };
    }
    return { contentType: 'application/json', data: toJson(value) };
  }

  // options.headers as a list of name/value pairs: a Headers object, an array of pairs or a record.
  function headerPairs(headers) {
    const pairs = [];
    if (!headers) return pairs;
    if (HeadersClass && headers instanceof HeadersClass) {
      headers.forEach((value, name) => pairs.push([name, value]));
    } else if (isArray(headers)) {
      for (const pair of headers) pairs.push([String(pair[0]), String(pair[1])]);
    } else {
      for (const name of objectKeys(headers)) pairs.push([name, String(headers[name])]);
    }
    return pairs;
  }

  function sendByScheme(message) {
    const cmd = message.cmd;
    const callback = message.callback;
    const error = message.error;
    const options = message.options;
    const body = serialize(message.payload);

    // Objects without a prototype: nothing a page adds to Object.prototype runs while fetch reads
    // them.
    const headers = createObject(null);
    for (const [name, value] of headerPairs(options && options.headers)) {
      if (managedHeaders.indexOf(toLowerCase(name)) === -1) headers[name] = value;
    }
    headers['Content-Type'] = body.contentType;
    headers['@kCallbackHeader@'] = String(callback);
    headers['@kErrorHeader@'] = String(error);
    headers['@kInvokeKeyHeader@'] = invokeKey;
    const init = createObject(null);
    init.method = 'POST';
    init.body = body.data;
    init.headers = headers;

    fetchRequest(ipcBase + encodeComponent(cmd), init).then(
      (response) => {
        const id = response.headers.get('@kResponseHeader@') === 'ok' ? callback : error;
        const contentType = (response.headers.get('Content-Type') || '').split(',')[0].trim();
        let read;
        if (contentType === 'application/json') read = response.json();
        else if (contentType === 'text/plain') read = response.text();
        else read = response.arrayBuffer();
        return read.then((value) => bridge.runCallback(id, value));
      },
      (reason) => {
        console.warn('Kestravo: the IPC custom protocol failed, falling back to posted messages for the ' +
          'rest of this page', reason);
        customProtocolFailed = true;
        sendByMessage(message);
      });
  }

  function sendByMessage(message) {
    if (!canPost()) {
      console.error('Kestravo: no message handler; the call cannot be sent');
      return;
    }
    const options = message.options;
    const plainOptions = {};
    if (options) {
      for (const name of objectKeys(options)) plainOptions[name] = options[name];
      if (options.headers) plainOptions.headers = fromEntries(headerPairs(options.headers));
    }
    plainOptions.customProtocolIpcBlocked = customProtocolFailed;
    const text = toJson({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload,
      options: plainOptions,
    });
    // The key joins the record only as text, after every page-supplied serialiser has run.
    postToHost('{"@kInvokeKeyField@":' + stringify(invokeKey) + ',' +
      String.prototype.slice.call(text, 1));
  }

  Object.defineProperty(bridge, 'postMessage', {
    value: function postMessage(message) {
      if (!customProtocolFailed && fetchRequest) sendByScheme(message);
      else sendByMessage(message);
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
