// The analysis shared by the soak's runs (Quillon's and the reference
// client's): a recording of the sink's monitor searched for 5 ms windows of
// near silence and for jumps in the signal's second difference.
import { open } from 'node:fs/promises';

export const kRate = 44100;
// A window this quiet on both sides is a dropout: the tones sum to far more.
const kSilence = 0.01;
const kWindowFrames = Math.round(kRate * 0.005);
// The tones' second difference stays under 0.01 of full scale; a gap or a
// repeated block jumps by a good part of their amplitude.
const kJump = 0.05;
// The recorder's own start and stop are not judged.
const kEdgeFrames = kRate / 2;

export async function readFloats(file) {
  const handle = await open(file);
  const buffer = await handle.readFile();
  await handle.close();
  return new Float32Array(buffer.buffer, buffer.byteOffset, Math.floor(buffer.length / 4));
}

// Counts silent windows and discontinuities (a jump, and any others within
// 5 ms of it, count once) of interleaved stereo `audio`.
export function analyse(audio) {
  const frames = audio.length / 2;
  const from = kEdgeFrames;
  const to = frames - kEdgeFrames;
  let silentWindows = 0;
  for (let w = from; w + kWindowFrames <= to; w += kWindowFrames) {
    let peak = 0;
    for (let i = 2 * w; i < 2 * (w + kWindowFrames); ++i) peak = Math.max(peak, Math.abs(audio[i]));
    if (peak < kSilence) silentWindows += 1;
  }
  let discontinuities = 0;
  let last = -Infinity;
  let peak = 0;
  for (let f = Math.max(from, 2); f < to; ++f) {
    for (let c = 0; c < 2; ++c) {
      const x = audio[2 * f + c];
      peak = Math.max(peak, Math.abs(x));
      const d2 = x - 2 * audio[2 * (f - 1) + c] + audio[2 * (f - 2) + c];
      if (Math.abs(d2) > kJump && f - last > kWindowFrames) {
        discontinuities += 1;
        last = f;
      }
    }
  }
  return { recordedSeconds: Number((frames / kRate).toFixed(1)), peak: Number(peak.toFixed(3)),
    silentWindows, discontinuities };
}
