// The bridge soak: `calls` calls with `inFlight` of them outstanding at any time, mixing small JSON
// echoes, JSON around the embedding threshold, raw bytes both ways around the inline threshold,
// 1 MiB raw results and page channels of 1,000 messages whose messages sit around both inline
// thresholds. Every answer is checked byte for byte against what this call alone should get back;
// every channel message must arrive once, in index order once placed, with the end record last.
// Used by the end-to-end test and by the benchmark (plugin:probe commands).
window.soak = async ({calls, inFlight = 64, seed = 1, from = 0}) => {
  const b = window.__KESTRAVO_INTERNALS__;
  const failures = [];
  const counts = {};
  let messages = 0;
  let random = seed >>> 0;
  const next = () => (random = (Math.imul(random, 1664525) + 1013904223) >>> 0) / 4294967296;
  const fail = (text) => { if (failures.length < 20) failures.push(text); };

  // Bytes whose every position depends on the call, so an answer crossed with another is seen.
  const pattern = (call, size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + call * 7) & 255;
    return bytes;
  };
  const asBytes = (value) => value instanceof ArrayBuffer ? new Uint8Array(value) : Uint8Array.from(value);
  const sameBytes = (value, expected) => {
    const got = asBytes(value);
    if (got.length !== expected.length) return false;
    for (let i = 0; i < got.length; i++) if (got[i] !== expected[i]) return false;
    return true;
  };
  const probeBytes = (size) => {  // what plugin:probe|raw and the stream's raw messages hold
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = i % 251;
    return bytes;
  };
  const probeJson = (size) => '["' + 'a'.repeat(size - 4) + '"]';
  // A JSON object for call `call` whose text is exactly `size` bytes (size >= 64).
  const sized = (call, size) => {
    const head = {call, text: 'é😀\u2028"\\<\''};
    const bare = JSON.stringify({...head, pad: ''});
    return {...head, pad: 'p'.repeat(size - new TextEncoder().encode(bare).length)};
  };

  const kinds = [
    // [name, weight, run(call) -> true or a failure text]
    ['small json', 50, async (call) => {
      const sent = sized(call, 64 + (call % 200));
      const got = await b.invoke('plugin:probe|echo', sent);
      return JSON.stringify(got) === JSON.stringify(sent) || 'echo differs';
    }],
    ['json around 10240', 10, async (call) => {
      const sent = sized(call, [8191, 8192, 10240, 10241][call % 4]);
      const got = await b.invoke('plugin:probe|echo', sent);
      return JSON.stringify(got) === JSON.stringify(sent) || 'echo differs';
    }],
    ['raw around 1024', 20, async (call) => {
      const sent = pattern(call, [1023, 1024, 8191, 8192][call % 4]);
      return sameBytes(await b.invoke('plugin:probe|echo', sent), sent) || 'raw echo differs';
    }],
    ['json result around 8192', 10, async (call) => {
      const size = [8191, 8192][call % 2];
      return JSON.stringify(await b.invoke('plugin:probe|json', {size})) === probeJson(size) || 'json differs';
    }],
    ['raw 1 MiB', 1, async (call) => {
      const size = 1048576 + (call % 3) - 1;
      return sameBytes(await b.invoke('plugin:probe|raw', {size}), probeBytes(size)) || 'raw 1 MiB differs';
    }],
    ['channel of 1000', 0.5, async (call) => {
      // Mostly small values tagged with the call; every 50th message around an inline threshold.
      const plan = [];
      for (let i = 0; i < 1000; i++) {
        const big = i % 50 === 49 ? [{json: 8191}, {json: 8192}, {raw: 1023}, {raw: 1024}][(i / 50 | 0) % 4] : null;
        plan.push(big || {value: {call, i}});
      }
      const received = new Array(plan.length);
      let seen = 0, ended = null, problem = null;
      let resolveDone;
      const done = new Promise((resolve) => { resolveDone = resolve; });
      const id = b.transformCallback((record) => {
        if (record.end) {
          if (ended !== null) problem = problem || 'two end records';
          ended = record.index;
        } else if (received[record.index] !== undefined) {
          problem = problem || 'message ' + record.index + ' twice';
        } else if (record.index >= plan.length) {
          problem = problem || 'index ' + record.index + ' out of range';
        } else {
          received[record.index] = record.message;
          seen++;
        }
        if (ended !== null && seen >= ended) resolveDone();
      });
      const answer = await b.invoke('plugin:probe|stream', {onEvent: '__CHANNEL__:' + id, messages: plan});
      await Promise.race([done, new Promise((r) => setTimeout(r, 60000))]);
      b.unregisterCallback(id);
      if (answer !== null) return 'stream answered ' + JSON.stringify(answer);
      if (problem) return problem;
      if (ended !== plan.length || seen !== plan.length) return 'ended ' + ended + ' after ' + seen;
      for (let i = 0; i < plan.length; i++) {
        const m = plan[i], got = received[i];
        const ok = m.value ? got && got.call === call && got.i === i
          : m.json ? JSON.stringify(got) === probeJson(m.json) : sameBytes(got, probeBytes(m.raw));
        if (!ok) return 'message ' + i + ' differs';
      }
      messages += plan.length;
      return true;
    }],
  ];
  const total = kinds.reduce((sum, k) => sum + k[1], 0);
  const pick = () => {
    let x = next() * total;
    for (const kind of kinds) if ((x -= kind[1]) < 0) return kind;
    return kinds[0];
  };
  // One plan for the whole run, so that a run is reproducible; every kind at least once.
  const order = kinds.map((k) => k).concat(Array.from({length: Math.max(0, calls - kinds.length)}, pick));

  let index = 0;
  const worker = async () => {
    while (index < order.length) {
      const i = index++;
      const [name, , run] = order[i];
      counts[name] = (counts[name] || 0) + 1;
      try {
        const verdict = await run(from + i);
        if (verdict !== true) fail(name + ' #' + (from + i) + ': ' + verdict);
      } catch (e) {
        fail(name + ' #' + (from + i) + ' rejected: ' + e);
      }
    }
  };
  const start = performance.now();
  await Promise.all(Array.from({length: inFlight}, worker));
  const ms = performance.now() - start;
  return {calls: order.length, ms, calls_per_s: Math.round(order.length / (ms / 1000)), failures, counts, messages};
};
