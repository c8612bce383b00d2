// Reading a service's descriptor 3 the cheap way: the chunks come as Buffers, each decoded once
// (up to its last line end), and cut into channel lines with string searches; a line that spans
// chunks waits in pieces until its end arrives, so a long line is joined once.
//
//   const lines = new ChannelLineReader((channel, message) => { ... });
//   child.stdio[3].on('data', (chunk) => lines.push(chunk));
//
// `message` is the JSON text after the tab. A line without a tab (never written by a service)
// is given with channel NaN and the whole line as its text.
export class ChannelLineReader {
  constructor(onLine) {
    this.onLine = onLine;
    this.pieces = [];  // Buffers of a line not yet ended
  }

  push(chunk) {
    const last = chunk.lastIndexOf(10);
    if (last < 0) {
      this.pieces.push(chunk);
      return;
    }
    let text;
    if (this.pieces.length === 0) {
      text = chunk.toString('utf8', 0, last + 1);
    } else {
      this.pieces.push(chunk.subarray(0, last + 1));
      text = Buffer.concat(this.pieces).toString('utf8');
      this.pieces = [];
    }
    if (last + 1 < chunk.length) this.pieces.push(chunk.subarray(last + 1));
    let start = 0;
    while (start < text.length) {
      const end = text.indexOf('\n', start);
      const tab = text.indexOf('\t', start);
      if (tab < 0 || tab > end) {
        this.onLine(NaN, text.slice(start, end));
      } else {
        this.onLine(channelNumber(text, start, tab), text.slice(tab + 1, end));
      }
      start = end + 1;
    }
  }
}

// The decimal number in text[start, end), without making a string of it.
function channelNumber(text, start, end) {
  let sign = 1;
  let i = start;
  if (text.charCodeAt(i) === 45) {
    sign = -1;
    i += 1;
  }
  let value = 0;
  for (; i < end; i += 1) value = value * 10 + (text.charCodeAt(i) - 48);
  return sign * value;
}

// Reads result lines from their fixed form (`{"t":"result","id":<id>,"value":<json>}`, written
// exactly so by every service) without parsing the envelope. One reader serves every line:
//   if (results.read(message)) use(results.id, JSON.parse(results.valueText));
const kResultHead = '{"t":"result","id":';
const kValueHead = ',"value":';
export class ResultLineReader {
  constructor() {
    this.id = 0;
    this.valueText = '';
  }

  // False for any other message (errors, invocations, logs...): parse those as JSON.
  read(message) {
    if (!message.startsWith(kResultHead)) return false;
    let i = kResultHead.length;
    const sign = message.charCodeAt(i) === 45 ? -1 : 1;
    if (sign < 0) i += 1;
    let id = 0;
    for (let c = message.charCodeAt(i); c >= 48 && c <= 57; c = message.charCodeAt(++i)) {
      id = id * 10 + (c - 48);
    }
    if (!message.startsWith(kValueHead, i)) return false;
    this.id = sign * id;
    this.valueText = message.slice(i + kValueHead.length, -1);
    return true;
  }
}

// The least a client does with an answer: the promise waiting under its id (a resolver in
// `waiting`, a Map by id) is resolved with a result's value, or with a rejection carrying the
// whole line for any other message.
//   const handle = quillon.connect(answerResolver(waiting));
export function answerResolver(waiting) {
  const results = new ResultLineReader();
  return (message) => {
    let id;
    let value;
    if (results.read(message)) {
      id = results.id;
      value = JSON.parse(results.valueText);
    } else {
      id = JSON.parse(message).id;
      value = Promise.reject(new Error(message));
    }
    const resolve = waiting.get(id);
    waiting.delete(id);
    resolve(value);
  };
}
