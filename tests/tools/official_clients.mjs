// Talks to a server with the services' official clients and prints what they understood,
// as one JSON line, so a test can compare it with what our client understood.
//
//   node official_clients.mjs anthropic BASE_URL   -> the SDK's final streamed message
//   node official_clients.mjs ollama BASE_URL      -> {"tags": [...], "content": "..."}
import Anthropic from "@anthropic-ai/sdk";
import { Ollama } from "ollama";

const [kind, base] = process.argv.slice(2);

if (kind === "anthropic") {
  const client = new Anthropic({ apiKey: "sdk-test-key", baseURL: base, maxRetries: 0 });
  const stream = client.messages.stream({
    model: "claude-opus-4-8",
    max_tokens: 32000,
    messages: [{ role: "user", content: "Step 1" }],
  });
  const message = await stream.finalMessage();
  console.log(JSON.stringify({ stop_reason: message.stop_reason, content: message.content }));
} else if (kind === "ollama") {
  const client = new Ollama({ host: base });
  const tags = (await client.list()).models.map((m) => m.name);
  const reply = await client.chat({ model: "llava", messages: [{ role: "user", content: "hi" }], stream: false });
  console.log(JSON.stringify({ tags, content: reply.message.content }));
} else {
  console.error("usage: official_clients.mjs anthropic|ollama BASE_URL");
  process.exit(2);
}
