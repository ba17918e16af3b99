// Run at document start in every page's own world: window.zelko.invoke and
// window.zelko.listen, and the hook through which the host delivers events.
(() => {
  if (window.zelko) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  // Events arrive as a name and the payload's JSON text; each listener gets its own parse.
  // A payload that is a string arrives as that string (`isString`), which all may share.
  const deliver = (name, payloadText, isString = false) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const shared = isString === true && typeof payloadText === 'string';
    for (const handler of [...handlers]) {
      let payload;
      if (shared) {
        payload = payloadText;
      } else {
        try { payload = JSON.parse(payloadText); } catch (e) { return; }
      }
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };

  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function')
      throw new TypeError('listen(event, handler) needs an event name and a function');
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => { listeners.get(event)?.delete(entry); };
  };

  // Strings this long travel beside a call's or a reply's JSON text, one event each before
  // it, instead of being escaped into the text and parsed out of it again. A string is a
  // value shared by both script worlds, so handing one over is not a copy.
  const kBeside = 65536;
  const kMaxBeside = 8;
  let replyParts = [];
  document.addEventListener('zelko-reply-part', (event) => {
    if (typeof event.detail === 'string' && replyParts.length < kMaxBeside)
      replyParts.push(event.detail);
  });

  // Puts the strings sent beside a reply back where its "side" paths say (the shell wrote
  // them; a null holds each place), so the value equals the one the text alone would give.
  const placeReplyParts = (reply, parts) => {
    const paths = reply.side;
    if (paths === undefined && parts.length === 0) return true;
    if (!Array.isArray(paths) || paths.length !== parts.length) return false;
    for (let i = 0; i < paths.length; i++) {
      const path = paths[i];
      if (!Array.isArray(path) || path.length > 2) return false;
      if (path.length === 0) {
        if (reply.value !== null) return false;
        reply.value = parts[i];
        continue;
      }
      let holder = reply.value;
      for (const key of path.slice(0, -1)) {
        if (holder === null || typeof holder !== 'object' || !Object.hasOwn(holder, key)) return false;
        holder = holder[key];
      }
      const last = path[path.length - 1];
      if (holder === null || typeof holder !== 'object' || !Object.hasOwn(holder, last) ||
          holder[last] !== null) return false;
      holder[last] = parts[i];
    }
    delete reply.side;
    return true;
  };

  document.addEventListener('zelko-reply', (event) => {
    const parts = replyParts;
    replyParts = [];
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    const reply = answer.reply || {};
    if (reply.ok && !placeReplyParts(reply, parts)) call.reject('The call failed');
    else if (reply.ok) call.resolve(reply.value);
    // A failed call's reason is the shell's text itself.
    else call.reject(typeof reply.error === 'string' ? reply.error : 'The call failed');
  });

  const plain = (value) => value !== null && typeof value === 'object' &&
      Object.getPrototypeOf(value) === Object.prototype && !('toJSON' in value);
  // Lone surrogates stay in the text, which refuses them as it always has.
  const wellFormed = String.prototype.isWellFormed
      ? (s) => s.isWellFormed() : (s) => !/[\uD800-\uDFFF]/u.test(s);
  // The arguments with their large strings, and those of their direct child objects, taken
  // out into `parts` and a null left in each place, whose path goes into `paths`. Plain
  // objects are copied (each property read once, as JSON.stringify alone would), so the
  // caller's own objects stay as they were.
  const takeParts = (args, paths, parts) => {
    if (!plain(args)) return args;
    const take = (holder, key, path) => {
      const value = holder[key];
      if (typeof value === 'string' && value.length >= kBeside && parts.length < kMaxBeside &&
          wellFormed(value)) {
        holder[key] = null;
        paths.push(path);
        parts.push(value);
      }
    };
    const top = { ...args };
    for (const key of Object.keys(top)) {
      const value = top[key];
      if (typeof value === 'string') {
        take(top, key, [key]);
      } else if (plain(value)) {
        const child = { ...value };
        top[key] = child;
        for (const inner of Object.keys(child)) take(child, inner, [key, inner]);
      }
    }
    return top;
  };

  const send = (kind, name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    const paths = [], parts = [];
    try {
      const sent = takeParts(args === undefined ? {} : args, paths, parts);
      text = parts.length
          ? JSON.stringify({ id, kind, name: String(name), args: sent, side: paths })
          : JSON.stringify({ id, kind, name: String(name), args: sent });
    } catch (e) {
      reject('The arguments cannot be sent: ' + String(e?.message ?? e));
      return;
    }
    pending.set(id, { resolve, reject });
    for (const part of parts)
      document.dispatchEvent(new CustomEvent('zelko-call-part', { detail: part }));
    // The relay takes the call by cancelling the event; nobody taking it means this page
    // has no bridge, and the call fails at once rather than waiting forever.
    const taken = !document.dispatchEvent(
        new CustomEvent('zelko-call', { detail: text, cancelable: true }));
    if (!taken) {
      pending.delete(id);
      reject('The desktop bridge is not available on this page');
    }
  });

  const invoke = (command, args) => send('command', command, args);
  const setTitle = (title) => send('host', 'set_title', { title });
  const startDragging = () => send('host', 'start_dragging', {});

  Object.defineProperty(window, 'zelko', {
    value: Object.freeze({ invoke, listen, setTitle, startDragging }),
    writable: false, configurable: false });
  Object.defineProperty(window, '__zelkoDeliver', {
    value: deliver, writable: false, configurable: false });
})();
