// The recorder from outside, on the manual clock and audio device: the file a
// Stop finished is whole when the API answers, an offline render of any
// length is recorded whole, and a run killed while it recorded keeps its file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm, stat } from 'node:fs/promises';
import path from 'node:path';
import { makeTempDir, startQuillon, until } from '../e2e/quillon_harness.js';

// The frames a WAV file's header counts (16-bit stereo), and whether its
// sizes agree with the file's.
function wavFrames(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8, 'the RIFF size counts the whole file');
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString('latin1', at, at + 4) === 'data') {
      assert.equal(at + 8 + size, bytes.length, 'the data chunk ends the file');
      return size / 4;
    }
    at += 8 + size + (size % 2);
  }
  assert.fail('no data chunk');
}

async function program(t, home) {
  const app = await startQuillon({ home, audio: 'manual' });
  t.after(() => app.stop({ keepHome: true }));
  const ok = (res) => assert.equal(res.status, 200, res.text);
  return {
    app,
    ui: async (control, event = 'click', extra = {}) =>
      ok(await app.api('POST', '/api/ui', { control, event, ...extra })),
    advance: async (ms) => ok(await app.api('POST', '/api/clock', { advance_ms: ms })),
    recorder: async () => (await app.state()).recorder,
  };
}

test('twenty seconds in one step are recorded whole, and the file is complete when Stop answers', async (t) => {
  const home = await makeTempDir('rec-home');
  t.after(() => rm(home, { recursive: true, force: true }));
  const { app, ui, advance, recorder } = await program(t, home);
  const take = path.join(home, 'take.wav');
  await ui('RecFileBrowse');
  assert.equal((await app.api('POST', '/api/dialog', { path: take })).status, 200);
  await ui('cmdRecord');
  assert.equal((await recorder()).recording, true);
  await advance(20000);
  await ui('cmdStop');
  const frames = wavFrames(await readFile(take));  // read before anything else is asked
  assert.equal(frames, 20 * 44100);
  const state = await recorder();
  assert.deepEqual([state.recording, state.finishing, state.cmdRecordEnabled, state.dropped, state.seconds],
    [false, false, true, 0, 20]);
});

test('a run killed while it records automatically keeps its file; the next run records into a new one', async (t) => {
  const home = await makeTempDir('rec-home');
  t.after(() => rm(home, { recursive: true, force: true }));
  const first = await program(t, home);
  await first.ui('chkAuto');
  await first.app.stop({ keepHome: true });

  const second = await program(t, home);
  const killed = (await second.recorder()).EdRecFileName;
  assert.equal(path.basename(killed), 'Rec_1.mp3');
  await second.advance(3000);
  // The writer keeps its own pace: wait until the file holds some of it.
  await until(async () => (await second.recorder()).bytes > 0, 'the first blocks written');
  second.app.child.kill('SIGKILL');
  await new Promise((resolve) => second.app.child.once('exit', resolve));
  const { size } = await stat(killed);
  assert.ok(size > 0);

  const third = await program(t, home);
  const state = await third.recorder();
  assert.equal(state.recording, true);
  assert.equal(path.basename(state.EdRecFileName), 'Rec_2.mp3');
  assert.equal((await stat(killed)).size, size, 'the killed run\'s recording is as it was');
});
