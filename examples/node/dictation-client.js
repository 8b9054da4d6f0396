// A host-side client for orlimbo-dictation, with nothing beyond Node's standard
// library (it runs in Electron's main process as well). It follows the rules
// every host must keep:
//  - read standard output as lines of any length (a final transcript of 16000
//    emoji is about 400 KB on one line);
//  - keep standard input open until the closing message has been read: the end
//    of input means "cancel";
//  - bound every wait, and kill a helper that overruns one;
//  - trust a run only when its exit status matches its closing message;
//  - treat any line that is not a valid message as a failure of the run.
'use strict';

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');

// Seconds. The helper itself ends a recording after 60 s and delivers within
// about 3 s of a stop; the margin covers process start-up and a loaded machine.
const DEFAULT_LIMITS = Object.freeze({
  start: 10, // spawn until the first message
  stopGrace: 3, // stop or cancel until the closing message
  cap: 60, // listening until the helper stops by itself
  margin: 2, // added to every limit but the first
  exit: 2, // closing message until the process has exited
});

const CLOSING_STATUS = Object.freeze({ final: 0, cancelled: 0, error: 1 });

class DictationClientError extends Error {
  constructor(code, message, signal = null) {
    super(message);
    this.name = 'DictationClientError';
    this.code = code; // 'spawn', 'timeout', 'protocol', 'crash', 'exit-status' or 'killed'
    this.signal = signal; // for 'crash': the signal that ended the helper, e.g. 'SIGSEGV'
  }
}

// Splits a byte stream at line feeds. Lines are decoded whole, so a UTF-8
// sequence cut between two chunks is never mangled; there is no length limit.
class LineSplitter {
  constructor(onLine) {
    this.onLine = onLine;
    this.pieces = [];
  }

  push(chunk) {
    let start = 0;
    for (let end = chunk.indexOf(0x0a); end !== -1; end = chunk.indexOf(0x0a, start)) {
      this.pieces.push(chunk.subarray(start, end));
      const line = Buffer.concat(this.pieces).toString('utf8');
      this.pieces = [];
      start = end + 1;
      this.onLine(line);
    }
    if (start < chunk.length) this.pieces.push(chunk.subarray(start));
  }

  // Bytes after the last line feed: a line the helper never finished.
  get rest() {
    return Buffer.concat(this.pieces).length;
  }
}

// The helper's environment: `env` on top of the host's own, or on top of
// nothing when `inheritEnv` is false.
function helperEnvironment(env, inheritEnv = true) {
  return inheritEnv ? { ...process.env, ...env } : { ...env };
}

const isString = (value) => typeof value === 'string';

// What each message type carries and what the session does with it. A type
// that is not listed is skipped, so a newer helper does not break this host;
// a listed type whose keys are not strings is not a valid message.
const MESSAGES = {
  state: {
    valid: (message) => isString(message.state),
    handle: (session, message) => session.onState(message),
  },
  interim: {
    valid: (message) => isString(message.text),
    handle: (session, message) => session.emit('interim', message.text),
  },
  level: {
    valid: (message) => typeof message.level === 'number' && message.level >= 0 && message.level <= 1,
    handle: (session, message) => session.emit('level', message.level),
  },
  final: {
    valid: (message) => isString(message.text),
    handle: (session, message) => session.close(message),
  },
  error: {
    valid: (message) => isString(message.message),
    handle: (session, message) => session.close(message),
  },
};

// One dictation. Events: 'state' (name), 'interim' (text), 'level' (the
// microphone's loudness from 0 to 1, about ten times a second while listening,
// only with the `levels` option), 'closing' (message, once the exit status
// matched it). `done` resolves with the closing
// message ({type:'final',text}, {type:'state',state:'cancelled'} or
// {type:'error',message}) once the helper has exited with the matching status;
// it rejects with a DictationClientError when the helper cannot be started,
// overruns a limit, breaks the protocol, crashes, exits with the wrong status
// or is killed by kill(). The helper no longer runs when `done` settles.
class DictationSession extends EventEmitter {
  constructor(helperPath, { locale, levels = false, env, inheritEnv = true, limits } = {}) {
    super();
    this.limits = { ...DEFAULT_LIMITS, ...limits };
    this.closing = null;
    this.finished = false;
    this.timer = null;
    // The limit of the current phase (start, listening, exit) and the one a
    // stop or cancel set: the nearer of the two applies. The command's limit
    // only ever comes closer, so no later state can lift it.
    this.deadlines = { phase: null, command: null };
    this.done = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
    // Nobody has to await `done` for an error to stay quiet.
    this.done.catch(() => {});

    const args = locale === undefined ? [] : ['--locale', locale];
    if (levels) args.push('--levels');
    this.child = spawn(helperPath, args, {
      env: helperEnvironment(env, inheritEnv),
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    this.child.on('error', (error) => this.fail('spawn', `the helper did not start: ${error.message}`));
    // Writing after the helper exited raises EPIPE here, not in the caller.
    this.child.stdin.on('error', () => {});
    const lines = new LineSplitter((line) => this.onLine(line));
    this.child.stdout.on('data', (chunk) => lines.push(chunk));
    this.child.on('close', (status, signal) => this.onExit(status, signal, lines.rest));
    this.setDeadline('phase', this.limits.start, 'no message within the start limit');
  }

  // The helper's process id; undefined when it could not be started.
  get pid() {
    return this.child.pid;
  }

  // Asks for the transcript. Before recording began the helper answers at once
  // with an empty final.
  stop() {
    this.send('stop');
  }

  // Asks to discard everything.
  cancel() {
    this.send('cancel');
  }

  // Ends the helper at once with SIGKILL (for example when the host quits);
  // `done` rejects with code 'killed' unless it has settled already.
  kill() {
    this.fail('killed', 'the host killed the helper');
  }

  send(command) {
    if (this.closing || this.finished) return;
    this.child.stdin.write(JSON.stringify({ command }) + '\n');
    const seconds = this.limits.stopGrace + this.limits.margin;
    const current = this.deadlines.command;
    if (current === null || Date.now() + seconds * 1000 < current.at) {
      this.setDeadline('command', seconds, `no closing message after "${command}"`);
    }
  }

  onLine(line) {
    if (this.finished) return;
    if (this.closing) return this.fail('protocol', 'a line after the closing message');
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return this.fail('protocol', `not a JSON line: ${line.slice(0, 80)}`);
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) {
      return this.fail('protocol', `not a JSON object: ${line.slice(0, 80)}`);
    }
    if (!isString(message.type)) return this.fail('protocol', `not a valid message: ${line.slice(0, 80)}`);
    const kind = Object.hasOwn(MESSAGES, message.type) ? MESSAGES[message.type] : undefined;
    if (kind === undefined) return;
    if (!kind.valid(message)) return this.fail('protocol', `not a valid message: ${line.slice(0, 80)}`);
    kind.handle(this, message);
  }

  onState(message) {
    if (message.state === 'cancelled') return this.close(message);
    // A permission prompt may be open between "starting" and "listening":
    // it waits for the user, so only the user's stop or cancel bounds it.
    if (message.state === 'starting') this.clearDeadline('phase');
    if (message.state === 'listening') {
      const limits = this.limits;
      this.setDeadline('phase', limits.cap + limits.stopGrace + limits.margin, 'no closing message after the cap');
    }
    this.emit('state', message.state);
  }

  close(message) {
    this.closing = message;
    // Only now may standard input close: earlier it would cancel the run.
    this.child.stdin.end();
    // The closing message came in time; from now on only the exit is awaited.
    this.clearDeadline('command');
    this.setDeadline('phase', this.limits.exit, 'the helper did not exit after its closing message');
  }

  onExit(status, signal, unfinishedBytes) {
    if (this.finished) return;
    if (signal) return this.fail('crash', `the helper was ended by ${signal}`, signal);
    if (!this.closing) {
      const partial = unfinishedBytes ? ` and ${unfinishedBytes} bytes of an unfinished line` : '';
      return this.fail('protocol', `the helper exited (status ${status}) without a closing message${partial}`);
    }
    const expected = CLOSING_STATUS[this.closing.type === 'state' ? 'cancelled' : this.closing.type];
    if (status !== expected) {
      return this.fail('exit-status', `exit status ${status} after "${this.closing.type}"`);
    }
    this.finish();
    this.emit('closing', this.closing);
    this.resolve(this.closing);
  }

  fail(code, text, signal = null) {
    if (this.finished) return;
    this.finish();
    this.child.kill('SIGKILL');
    this.reject(new DictationClientError(code, text, signal));
  }

  finish() {
    this.finished = true;
    this.clearDeadline('phase');
    this.clearDeadline('command');
  }

  setDeadline(which, seconds, text) {
    this.deadlines[which] = { at: Date.now() + seconds * 1000, text };
    this.rearm();
  }

  clearDeadline(which) {
    this.deadlines[which] = null;
    this.rearm();
  }

  // One timer, for the nearer of the two deadlines.
  rearm() {
    clearTimeout(this.timer);
    this.timer = null;
    const { phase, command } = this.deadlines;
    const nearest = phase === null || (command !== null && command.at < phase.at) ? command : phase;
    if (nearest === null) return;
    this.timer = setTimeout(() => this.fail('timeout', nearest.text), Math.max(0, nearest.at - Date.now()));
  }
}

// Runs the helper once with `option` ('--status' or '--version') and resolves
// with its one line, parsed.
function ask(helperPath, option, { locale, env, inheritEnv = true, limits } = {}) {
  const seconds = { ...DEFAULT_LIMITS, ...limits }.start;
  const args = locale === undefined ? [option] : [option, '--locale', locale];
  return new Promise((resolve, reject) => {
    const child = spawn(helperPath, args, {
      env: helperEnvironment(env, inheritEnv),
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const found = [];
    const lines = new LineSplitter((line) => found.push(line));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new DictationClientError('timeout', `no answer to ${option}`));
    }, seconds * 1000);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(new DictationClientError('spawn', `the helper did not start: ${error.message}`));
    });
    child.stdout.on('data', (chunk) => lines.push(chunk));
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      if (signal) return reject(new DictationClientError('crash', `${option}: ended by ${signal}`, signal));
      let message;
      try {
        message = found.length === 1 ? JSON.parse(found[0]) : undefined;
      } catch {
        message = undefined;
      }
      if (message === null || typeof message !== 'object' || status !== 0) {
        reject(new DictationClientError('protocol', `${option}: ${found.length} lines, status ${status}`));
      } else {
        resolve(message);
      }
    });
  });
}

const status = (helperPath, options) => ask(helperPath, '--status', options);
const version = (helperPath, options) => ask(helperPath, '--version', options);

module.exports = { DictationSession, DictationClientError, LineSplitter, DEFAULT_LIMITS, status, version };
