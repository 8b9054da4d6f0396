export * from './dictation-client.js';
