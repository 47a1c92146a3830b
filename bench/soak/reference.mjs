// The soak's reference: the sound server's own client (paplay at 20 ms of
// latency) playing a tone file into a sink of its own on the same private
// server, beside Quillon's run and under the same load, recorded and analysed
// the same way. Whatever dropouts it shows belong to the server and the
// machine, not to Quillon. Prints one JSON line with the figures.
//
// Environment: SOAK_SECONDS (60), SOAK_WORK (a folder for the files),
// SOAK_REF_SINK (the sink to play into; its monitor is recorded).
import { spawn } from 'node:child_process';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { analyse, kRate, readFloats } from './analyse.mjs';

const kSeconds = Number(process.env.SOAK_SECONDS || 60);
const kWork = process.env.SOAK_WORK || '/tmp';
const kSink = process.env.SOAK_REF_SINK || 'quillon_ref';

function run(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: 'inherit' });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${command} exited ${code}`))));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The same two tones as the decks' (440 Hz and 330 Hz), mixed on both sides.
const tone = path.join(kWork, 'reference-tone.wav');
await run('sox', ['-n', '-r', String(kRate), '-c', '2', '-b', '16', tone, 'synth',
  String(kSeconds + 30), 'sine', '440', 'sine', '330', 'remix', '1,2', '1,2', 'gain', '-6']);

const raw = path.join(kWork, 'reference.raw');
const player = spawn('paplay', ['--latency-msec=20', `--device=${kSink}`, tone], { stdio: 'inherit' });
const played = new Promise((resolve) => player.once('exit', resolve));
let result;
try {
  await sleep(1000);  // past the stream's start
  const recorder = spawn('chrt', ['-f', '20', 'parecord', '--raw', `--device=${kSink}.monitor`,
    `--rate=${kRate}`, '--channels=2', '--format=float32le', '--latency-msec=100', raw],
  { stdio: 'inherit' });
  const recorded = new Promise((resolve) => recorder.once('exit', resolve));
  await sleep(300 + kSeconds * 1000);
  recorder.kill('SIGINT');
  await recorded;
  const stillPlaying = player.exitCode === null;
  result = { client: 'paplay --latency-msec=20', seconds: kSeconds, ...analyse(await readFloats(raw)),
    stillPlaying };
} finally {
  player.kill('SIGTERM');
  await played;
  await rm(raw, { force: true });
  await rm(tone, { force: true });
}
console.log(JSON.stringify(result));
