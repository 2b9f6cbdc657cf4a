// Sends the kit's table requests for the test host. The host answers "fetch" synchronously, as
// the engine's host does, so the main thread blocks on the signal while this thread waits for
// the stand-in; the answer travels back on the port.
import { workerData, parentPort } from "node:worker_threads";

const { port } = workerData;

parentPort.on("message", async ({ request, signal }) => {
  let answer;
  try {
    const response = await fetch(request.url, {
      method: request.method,
      headers: request.headers,
      body: request.body ?? undefined,
    });
    answer = {
      status: response.status,
      contentRange: response.headers.get("content-range"),
      body: await response.text(),
    };
  } catch (error) {
    answer = { failure: String(error) };
  }
  port.postMessage(answer);
  Atomics.store(signal, 0, 1);
  Atomics.notify(signal, 0);
});
