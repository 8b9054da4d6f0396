// Types of the orlimbo-dictation host client (dictation-client.js).
import { EventEmitter } from 'node:events';

/** Seconds. */
export interface Limits {
  /** spawn until the first message (10) */
  start: number;
  /** stop or cancel until the closing message (3) */
  stopGrace: number;
  /** listening until the helper stops by itself (60) */
  cap: number;
  /** added to every limit but the first (2) */
  margin: number;
  /** closing message until the process has exited (2) */
  exit: number;
}

export declare const DEFAULT_LIMITS: Readonly<Limits>;

export interface FinalMessage {
  type: 'final';
  text: string;
}
export interface CancelledMessage {
  type: 'state';
  state: 'cancelled';
}
export interface ErrorMessage {
  type: 'error';
  /** A sentence to show the user verbatim. */
  message: string;
}
export type ClosingMessage = FinalMessage | CancelledMessage | ErrorMessage;

/** 'killed' only after kill(). */
export type FailureCode = 'spawn' | 'timeout' | 'protocol' | 'crash' | 'exit-status' | 'killed';

export declare class DictationClientError extends Error {
  constructor(code: FailureCode, message: string, signal?: NodeJS.Signals | null);
  readonly name: 'DictationClientError';
  code: FailureCode;
  /** For 'crash': the signal that ended the helper. */
  signal: NodeJS.Signals | null;
}

export interface SessionOptions {
  /** Passed as --locale; the helper's own default otherwise. */
  locale?: string;
  /** true: passes --levels, so that 'level' events come while listening. Default false. */
  levels?: boolean;
  /** Added to the helper's environment, replacing variables of the same name. */
  env?: NodeJS.ProcessEnv;
  /** false: the helper's environment is `env` alone, not the host's plus `env`. Default true. */
  inheritEnv?: boolean;
  limits?: Partial<Limits>;
}

export type State = 'starting' | 'listening' | 'stopping' | (string & {});

export declare class DictationSession extends EventEmitter {
  constructor(helperPath: string, options?: SessionOptions);
  /** Settles once the helper has exited; rejects with a DictationClientError. */
  readonly done: Promise<ClosingMessage>;
  readonly limits: Limits;
  /** The helper's process id; undefined when it could not be started. */
  readonly pid: number | undefined;
  stop(): void;
  cancel(): void;
  /** Ends the helper with SIGKILL; `done` rejects with code 'killed'. */
  kill(): void;

  on(event: 'state', listener: (state: State) => void): this;
  on(event: 'interim', listener: (text: string) => void): this;
  on(event: 'level', listener: (level: number) => void): this;
  on(event: 'closing', listener: (message: ClosingMessage) => void): this;
  once(event: 'state', listener: (state: State) => void): this;
  once(event: 'interim', listener: (text: string) => void): this;
  once(event: 'level', listener: (level: number) => void): this;
  once(event: 'closing', listener: (message: ClosingMessage) => void): this;
  off(event: 'state', listener: (state: State) => void): this;
  off(event: 'interim', listener: (text: string) => void): this;
  off(event: 'level', listener: (level: number) => void): this;
  off(event: 'closing', listener: (message: ClosingMessage) => void): this;
}

export declare class LineSplitter {
  constructor(onLine: (line: string) => void);
  push(chunk: Buffer): void;
  readonly rest: number;
}

export interface StatusMessage {
  type: 'status';
  available: boolean;
  locale: string;
  reason: string | null;
}
export interface VersionMessage {
  type: 'version';
  version: string;
  protocol: number;
}

export type AskOptions = Omit<SessionOptions, 'limits'> & { limits?: Partial<Pick<Limits, 'start'>> };

export declare function status(helperPath: string, options?: AskOptions): Promise<StatusMessage>;
export declare function version(helperPath: string, options?: AskOptions): Promise<VersionMessage>;
