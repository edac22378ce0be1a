// The page's side of the shell: window.__VESK_SHELL__, defined before any
// page script runs, in the top frame of vesk://app only. Calls go to the
// native side as JSON text through the "vesk" message handler, which answers
// each with the value as JSON text or a refusal, both framed in the reply's
// error message; the native side delivers events through __event, with the
// values as arguments.
(() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'vesk:' || location.host !== 'app') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vesk;
  if (!channel) return;
  const postMessage = channel.postMessage.bind(channel);
  // This document's token, replaced by the native side for every document;
  // messages without it are dropped. Frames that cannot reach this script
  // cannot read it.
  const token = '__VESK_BRIDGE_TOKEN__';
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const ErrorType = Error;
  const answerMark = '\u0001vesk:';

  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextCallId = 1;
  let nextListenerId = 1;

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextCallId++;
    let text;
    let answer;
    try {
      text = stringify({ id, command: String(command), args: args === undefined ? {} : args, token });
      answer = postMessage(text);
    } catch (error) {
      reject(String(error));
      return;
    }
    // The native side answers through the rejection's message: the mark, then
    // "+" and the value as JSON text, or "-" and the refusal. A message it
    // dropped is answered undefined; any other rejection is WebKit's own.
    answer.then(() => reject('no answer to ' + String(command)), (error) => {
      const text = String(error instanceof ErrorType ? error.message : error);
      if (text.slice(0, answerMark.length) !== answerMark) {
        reject(text);
        return;
      }
      const body = text.slice(answerMark.length + 1);
      if (text[answerMark.length] !== '+') {
        reject(body);
        return;
      }
      let value;
      try {
        value = parse(body);
      } catch (parseError) {
        reject(String(parseError));
        return;
      }
      resolve(value);
    });
  });

  const deliver = (event, text) => {
    const named = listeners.get(event);
    if (!named || named.size === 0) return;
    let payload;
    try {
      payload = parse(text);
    } catch (error) {
      console.error('vesk shell: unreadable payload of event', event, error);
      return;
    }
    for (const handler of Array.from(named.values())) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  // The handler is in place before the native side acknowledges, so an event
  // sent right after the acknowledgement is not missed.
  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'listen: handler is not a function';
    const name = String(event);
    const id = nextListenerId++;
    let named = listeners.get(name);
    if (!named) {
      named = new Map();
      listeners.set(name, named);
    }
    named.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event: name });
    } catch (error) {
      named.delete(id);
      throw error;
    }
    return id;
  };

  const unlisten = async (event, id) => {
    const name = String(event);
    const named = listeners.get(name);
    if (named) {
      named.delete(id);
      if (named.size === 0) listeners.delete(name);
    }
    await invoke('plugin:event|unlisten', { event: name, eventId: id });
  };

  // The page draws its own title bar: a press on an element carrying
  // data-vesk-drag-region moves the window.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-vesk-drag-region')) return;
    const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    if (event.detail > 2) return;
    invoke(command, {}).catch((error) => console.error(error));
  });

  const shell = Object.freeze({ invoke, listen, unlisten, __event: deliver });
  Object.defineProperty(window, '__VESK_SHELL__', { value: shell, writable: false, configurable: false, enumerable: false });
})();
