// A typed ES module host, checked with tsc --noEmit against the package's
// declarations; it also runs: one dictation, stopped once the helper listens.
import {
  DictationSession,
  DictationClientError,
  DEFAULT_LIMITS,
  status,
  version,
  type ClosingMessage,
  type FailureCode,
} from 'orlimbo-dictation-client';

const helper: string = process.argv[2];
const session = new DictationSession(helper, {
  locale: 'en-US',
  env: { PULSE_SOURCE: 'default' },
  inheritEnv: true,
  limits: { start: DEFAULT_LIMITS.start * 2 },
});
const pid: number | undefined = session.pid;
session.on('state', (state) => {
  if (state === 'listening') session.stop();
});
session.on('interim', (text: string) => void text.length);
session.on('closing', (message: ClosingMessage) => void message.type);
const available: boolean = (await status(helper, { locale: 'en-US' })).available;
const protocol: number = (await version(helper)).protocol;
try {
  const closing = await session.done;
  if (closing.type === 'final') console.log(`final: ${closing.text}`);
  else if (closing.type === 'error') console.log(`error: ${closing.message}`);
  else console.log(`cancelled (${closing.state})`);
} catch (error) {
  if (!(error instanceof DictationClientError)) throw error;
  const code: FailureCode = error.code;
  console.log(`failure ${code}: ${error.message} ${error.signal ?? ''}`);
  process.exitCode = 1;
}
void [pid, available, protocol, session.kill];
