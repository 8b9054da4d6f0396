// node --test examples/node: the client against the simulated helper
// (ORLIMBO_DICTATION_SIM), against stand-ins that break the rules, and against
// the real helper (ORLIMBO_DICTATION_HELPER) where an audio server answers.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DictationSession, LineSplitter, status, version } = require('./dictation-client');

const sim = process.env.ORLIMBO_DICTATION_SIM;
const helper = process.env.ORLIMBO_DICTATION_HELPER;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orlimbo-node-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

let files = 0;
function scratchFile(text, mode) {
  const file = path.join(scratch, `f${files++}`);
  fs.writeFileSync(file, text, { mode });
  return file;
}

function simSession(scenario, options = {}) {
  const env = scenario ? { ORLIMBO_DICTATION_SCENARIO: scratchFile(JSON.stringify(scenario)) } : {};
  return record(new DictationSession(sim, { env, ...options }));
}

// A stand-in helper: a bash script.
function scriptSession(body, limits, options = {}) {
  const script = scratchFile(`#!/bin/bash\n${body}\n`, 0o755);
  return record(new DictationSession(script, { limits, ...options }));
}

const STARTING = `echo '{"type":"state","state":"starting"}'`;
const LISTENING = `echo '{"type":"state","state":"listening"}'`;

function record(session) {
  session.seen = [];
  session.on('state', (state) => session.seen.push(state));
  session.on('interim', (text) => session.seen.push(`interim ${text}`));
  return session;
}

function once(session, state) {
  return new Promise((resolve) => {
    const listener = (seen) => {
      if (seen !== state) return;
      session.off('state', listener);
      resolve();
    };
    session.on('state', listener);
  });
}

test('line splitter keeps lines of any length and characters cut between chunks', () => {
  const lines = [];
  const splitter = new LineSplitter((line) => lines.push(line));
  const long = '👍🏽'.repeat(100000);
  const bytes = Buffer.from(`${long}\n{"a":"é"}\nrest`);
  for (let at = 0; at < bytes.length; at += 4093) splitter.push(bytes.subarray(at, at + 4093));
  assert.deepEqual(lines, [long, '{"a":"é"}']);
  assert.equal(splitter.rest, 4);
});

test('simulated helper: stop delivers the final after the interims', { skip: !sim }, async () => {
  const session = simSession(null);
  await once(session, 'listening');
  session.stop();
  assert.deepEqual(await session.done, { type: 'final', text: 'Hello from the simulated helper.' });
  assert.equal(session.seen[0], 'starting');
  assert.ok(session.seen.includes('stopping'));
});

test('simulated helper: levels come only with the levels option, while listening', { skip: !sim }, async () => {
  for (const levels of [false, true]) {
    const session = simSession({ levels: [{ at: 0, level: 0.4 }] }, { levels });
    const heard = [];
    session.on('level', (level) => heard.push(level));
    await once(session, 'listening');
    await new Promise((resolve) => setTimeout(resolve, 350));
    session.stop();
    await session.done;
    if (levels) {
      assert.ok(heard.length >= 2, `${heard.length} levels`);
      assert.ok(heard.every((level) => level === 0.4), `levels ${heard}`);
    } else {
      assert.deepEqual(heard, []);
    }
  }
});

test('simulated helper: closing messages and their exit statuses', { skip: !sim }, async (t) => {
  const huge = '👩‍👩‍👧‍👦'.repeat(16000);
  const cases = [
    {
      name: 'cancel while listening',
      scenario: { recognition: [] },
      act: (s) => once(s, 'listening').then(() => s.cancel()),
      closing: { type: 'state', state: 'cancelled' },
    },
    {
      name: 'no microphone',
      scenario: { microphone: null },
      act: () => {},
      closing: { type: 'error', message: 'No usable microphone was found.' },
    },
    {
      name: 'stop before recording began',
      scenario: { speechPrompt: null },
      act: (s) => once(s, 'starting').then(() => s.stop()),
      closing: { type: 'final', text: '' },
    },
    {
      name: 'a final far longer than any pipe buffer',
      scenario: { recognition: [{ at: 0.05, final: huge }] },
      act: () => {},
      closing: { type: 'final', text: huge },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const session = simSession(c.scenario);
      await c.act(session);
      assert.deepEqual(await session.done, c.closing);
    });
  }
});

test('stand-ins that break the rules are killed and reported', async (t) => {
  const limits = { start: 0.5, stopGrace: 0.2, margin: 0.1, cap: 0.3, exit: 0.3 };
  const cases = [
    { name: 'silent at start', body: 'exec sleep 30', code: 'timeout' },
    {
      name: 'never closes after listening',
      body: `echo '{"type":"state","state":"listening"}'; exec sleep 30`,
      code: 'timeout',
    },
    {
      name: 'ignores stop',
      body: `${LISTENING}; exec sleep 30`,
      act: (s) => once(s, 'listening').then(() => s.stop()),
      code: 'timeout',
      message: 'no closing message after "stop"',
    },
    {
      // A stop sent before "starting" still bounds the run once "starting" comes.
      name: 'hangs after a "starting" that follows a stop',
      body: `read line; ${STARTING}; exec sleep 30`,
      act: (s) => s.stop(),
      code: 'timeout',
      message: 'no closing message after "stop"',
    },
    {
      // A "listening" after the stop must not put the far cap in its place.
      name: 'hangs after a "listening" that follows a stop',
      body: `${STARTING}; read line; ${LISTENING}; exec sleep 30`,
      act: (s) => once(s, 'starting').then(() => s.stop()),
      code: 'timeout',
      message: 'no closing message after "stop"',
    },
    { name: 'ended by a signal', body: `${LISTENING}; kill -TERM $$`, code: 'crash', signal: 'SIGTERM' },
    {
      name: 'ended by a signal after its closing message',
      body: `echo '{"type":"final","text":""}'; kill -TERM $$`,
      code: 'crash',
      signal: 'SIGTERM',
    },
    { name: 'error with exit status 0', body: `echo '{"type":"error","message":"x"}'`, code: 'exit-status' },
    { name: 'final with exit status 1', body: `echo '{"type":"final","text":""}'; exit 1`, code: 'exit-status' },
    { name: 'exits without a closing message', body: `echo '{"type":"state","state":"starting"}'`, code: 'protocol' },
    { name: 'not JSON', body: `echo 'hello'; exec sleep 30`, code: 'protocol' },
    {
      name: 'a line after the closing message',
      body: `echo '{"type":"final","text":""}'; echo '{"type":"interim","text":"late"}'`,
      code: 'protocol',
    },
    {
      name: 'does not exit after closing',
      body: `echo '{"type":"final","text":""}'; exec sleep 30 </dev/null`,
      code: 'timeout',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const session = scriptSession(c.body, limits);
      let closings = 0;
      session.on('closing', () => closings++);
      if (c.act) await c.act(session);
      const expected = { code: c.code };
      if (c.message) expected.message = c.message;
      if (c.signal) expected.signal = c.signal;
      await assert.rejects(session.done, expected);
      assert.equal(closings, 0, "'closing' only once the exit status matched");
    });
  }
  await t.test('a missing executable', async () => {
    const session = new DictationSession(path.join(scratch, 'missing'));
    await assert.rejects(session.done, { code: 'spawn' });
  });
});

test('lines that are JSON objects but not messages are protocol failures', async (t) => {
  const lines = [
    '{"type":5}',
    '{"type":null}',
    '{"text":"no type"}',
    '[1,2]',
    '{"type":"interim","text":null}',
    '{"type":"interim"}',
    '{"type":"state","state":1}',
    '{"type":"final","text":["a"]}',
    '{"type":"error","message":false}',
    '{"type":"level","level":"loud"}',
    '{"type":"level","level":1.5}',
  ];
  for (const line of lines) {
    await t.test(line, async () => {
      const session = scriptSession(`${LISTENING}; echo '${line}'; exec sleep 30`, { start: 2 });
      await assert.rejects(session.done, { code: 'protocol' });
      assert.deepEqual(session.seen, ['listening']);
    });
  }
});

test('unknown types are skipped and the closing event follows the exit check', async () => {
  const body = [
    `echo '{"type":"meter","value":0.5}'`,
    `echo '{"type":"interim","text":"kept","extra":[1]}'`,
    `echo '{"type":"final","text":"done"}'`,
  ].join('\n');
  const session = scriptSession(body, { start: 2 });
  const order = [];
  session.on('closing', (message) => order.push(`closing ${message.text}`));
  session.done.then(() => order.push('done'));
  assert.deepEqual(await session.done, { type: 'final', text: 'done' });
  await new Promise(setImmediate);
  assert.deepEqual(session.seen, ['interim kept']);
  assert.deepEqual(order, ['closing done', 'done']);
});

test('env adds to the host environment unless inheritEnv is false', async (t) => {
  process.env.PULSE_SOURCE = 'host';
  process.env.ORLIMBO_HOST_ONLY = 'yes';
  t.after(() => {
    delete process.env.PULSE_SOURCE;
    delete process.env.ORLIMBO_HOST_ONLY;
  });
  const body = 'echo "{\\"type\\":\\"final\\",\\"text\\":\\"${PULSE_SOURCE-unset},${ORLIMBO_HOST_ONLY-unset}\\"}"';
  const cases = [
    { options: {}, seen: 'host,yes' },
    { options: { env: { PULSE_SOURCE: 'chosen' } }, seen: 'chosen,yes' },
    { options: { env: { PULSE_SOURCE: 'chosen' }, inheritEnv: false }, seen: 'chosen,unset' },
    { options: { inheritEnv: false }, seen: 'unset,unset' },
  ];
  for (const c of cases) {
    const session = scriptSession(body, { start: 2 }, c.options);
    assert.deepEqual(await session.done, { type: 'final', text: c.seen }, JSON.stringify(c.options));
  }
});

test('kill() ends the helper at once and rejects with "killed"', async () => {
  const session = scriptSession(`${LISTENING}; exec sleep 30`, { start: 2 });
  await once(session, 'listening');
  assert.ok(Number.isInteger(session.pid) && session.pid > 0);
  session.kill();
  await assert.rejects(session.done, { code: 'killed' });
});

test('stdin stays open until the closing message', async () => {
  // Like the helper, the stand-in cancels when its input ends after "stop".
  const body = [
    `echo '{"type":"state","state":"listening"}'`,
    'read line',
    'read -t 0.3 more; ended=$?',
    `[ $ended -gt 128 ] && echo '{"type":"final","text":"kept"}' ||`,
    `  echo '{"type":"state","state":"cancelled"}'`,
  ].join('\n');
  const session = scriptSession(body, { start: 2, exit: 2 });
  await once(session, 'listening');
  session.stop();
  assert.deepEqual(await session.done, { type: 'final', text: 'kept' });
});

test('simulated helper answers --version and --status', { skip: !sim }, async () => {
  assert.equal((await version(sim)).type, 'version');
  assert.equal((await version(sim)).protocol, 1);
  assert.deepEqual(await status(sim, { locale: 'fr-FR' }), {
    type: 'status',
    available: false,
    locale: 'fr-FR',
    reason: 'Speech recognition is unavailable for fr-FR.',
  });
});

test('real helper: a session that is cancelled while listening', { skip: !helper }, async (t) => {
  const answer = await status(helper, { locale: 'en-US' });
  if (!answer.available) return t.skip(`unavailable: ${answer.reason}`);
  const session = record(new DictationSession(helper, { locale: 'en-US' }));
  await once(session, 'listening');
  session.cancel();
  assert.deepEqual(await session.done, { type: 'state', state: 'cancelled' });
});
