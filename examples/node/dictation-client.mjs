// The client as an ES module: the same objects as the CommonJS module.
import client from './dictation-client.js';

export const { DictationSession, DictationClientError, LineSplitter, DEFAULT_LIMITS, status, version } = client;
