// The cheap reader of a service's descriptor 3 that the test client and the benchmark use: lines
// cut anywhere across chunks (inside a character too) come out whole, and result lines are read
// from their fixed form only when they have it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { ChannelLineReader, ResultLineReader, answerResolver } from './channelLines.mjs';

describe('ChannelLineReader', () => {
  const text = '7\t{"t":"result","id":1,"value":"h\u00e9\u20ac\ud83d\ude00"}\n' +
               '-12\t{"t":"log","message":"a\\tb"}\n' + 'no tab here\n' +
               `3\t{"t":"result","id":2,"value":"${'x'.repeat(70000)}"}\n`;
  const bytes = Buffer.from(text, 'utf8');
  const expected = [
    [7, '{"t":"result","id":1,"value":"h\u00e9\u20ac\ud83d\ude00"}'],
    [-12, '{"t":"log","message":"a\\tb"}'],
    [NaN, 'no tab here'],
    [3, `{"t":"result","id":2,"value":"${'x'.repeat(70000)}"}`],
  ];

  it('gives every line whole, however the bytes are cut', () => {
    for (const cuts of [[], [1], [33], [34], [35], [36, 37, 38], [60], [61, 62], [200, 40000]]) {
      const got = [];
      const reader = new ChannelLineReader((channel, message) => got.push([channel, message]));
      let start = 0;
      for (const cut of [...cuts, bytes.length]) {
        reader.push(bytes.subarray(start, cut));
        start = cut;
      }
      assert.deepEqual(got, expected, `cut at ${cuts}`);
    }
    const got = [];
    const reader = new ChannelLineReader((channel, message) => got.push([channel, message]));
    for (let i = 0; i < 200; i += 1) reader.push(bytes.subarray(i, i + 1));
    assert.deepEqual(got.slice(0, 3), expected.slice(0, 3), 'a byte at a time');
  });
});

describe('ResultLineReader', () => {
  it('reads the id and the value text of result lines, and refuses every other message', () => {
    const results = new ResultLineReader();
    for (const [message, id, valueText] of [
      ['{"t":"result","id":12,"value":"hi"}', 12, '"hi"'],
      ['{"t":"result","id":-3,"value":{"a":[1,2]}}', -3, '{"a":[1,2]}'],
      ['{"t":"result","id":0,"value":null}', 0, 'null'],
    ]) {
      assert.equal(results.read(message), true, message);
      assert.equal(results.id, id);
      assert.equal(results.valueText, valueText);
      assert.deepEqual(JSON.parse(results.valueText), JSON.parse(message).value);
    }
    for (const message of ['{"t":"error","id":1,"error":null}', '{"id":1,"t":"result","value":1}',
                           '{"t":"result","id":1.5,"value":1}', '{"t":"log","message":"x"}']) {
      assert.equal(results.read(message), false, message);
    }
  });
});

describe('answerResolver', () => {
  it('resolves the call waiting under the id with its value, and rejects it with any other message', async () => {
    const waiting = new Map();
    const answer = answerResolver(waiting);
    const called = (id) => new Promise((resolve) => waiting.set(id, resolve));
    const first = called(4);
    const second = called(-2);
    const error = '{"t":"error","id":-2,"error":{"message":"no"}}';
    answer(error);
    answer('{"t":"result","id":4,"value":{"a":[1]}}');
    assert.deepEqual(await first, { a: [1] });
    await assert.rejects(second, new Error(error));
    assert.equal(waiting.size, 0);
  });
});
