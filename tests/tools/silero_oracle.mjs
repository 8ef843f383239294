// ONNX Runtime running the Silero voice-activity model over raw 16 kHz float samples, as
// the reference for our own network: one probability per 512-sample window (the last one
// padded with silence), each with the 64 samples before it as context and the state carried
// from window to window.
//   node silero_oracle.mjs MODEL.onnx SAMPLES.f32   ->   [p0, p1, ...]
import { readFileSync } from "node:fs";
import ort from "onnxruntime-node";

const [model, samplesFile] = process.argv.slice(2);
const bytes = readFileSync(samplesFile);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 1, interOpNumThreads: 1 });
const WINDOW = 512, CONTEXT = 64;
let state = new ort.Tensor("float32", new Float32Array(2 * 128), [2, 1, 128]);
const sr = new ort.Tensor("int64", BigInt64Array.from([16000n]), []);
let context = new Float32Array(CONTEXT);
const out = [];
for (let at = 0; at < samples.length; at += WINDOW) {
  const input = new Float32Array(CONTEXT + WINDOW);
  input.set(context, 0);
  input.set(samples.subarray(at, Math.min(at + WINDOW, samples.length)), CONTEXT);
  const result = await session.run({ input: new ort.Tensor("float32", input, [1, CONTEXT + WINDOW]), state, sr });
  out.push(result.output.data[0]);
  state = result.stateN;
  context = input.slice(WINDOW);
}
process.stdout.write(JSON.stringify(out));
