// A typed CommonJS host, checked with tsc --noEmit against the package's
// declarations; it also runs: one dictation, stopped once the helper listens.
import client = require('orlimbo-dictation-client');

const session: client.DictationSession = new client.DictationSession(process.argv[2]);
session.on('state', (state: client.State) => {
  if (state === 'listening') session.stop();
});
session.done.then(
  (closing: client.ClosingMessage) => {
    console.log(closing.type === 'final' ? `final: ${closing.text}` : JSON.stringify(closing));
  },
  (error: client.DictationClientError) => {
    console.log(`failure ${error.code}: ${error.message}`);
    process.exitCode = 1;
  },
);
