// What the tests of this folder share: a failed check counted and told,
// free loopback ports, and a wait until something listens.
import net from "node:net";

let failures = 0;

// Tells what failed, once a check fails; returns ok.
export function check(ok, what) {
  if (!ok) {
    failures++;
    console.log("FAIL " + what);
  }
  return ok;
}

export const failed = () => failures > 0;

// Ends the test: status 1 when any check failed.
export function finish(name) {
  if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log(`${name}: every check passed`);
}

export function listen(server, host) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, host, () => resolve(server.address().port));
  });
}

// A port nothing listens on now (taken and given back).
export async function freePort(host) {
  const s = net.createServer();
  const port = await listen(s, host);
  await new Promise((r) => s.close(r));
  return port;
}

export function connectOnce(host, port) {
  return new Promise((resolve) => {
    const s = net.connect({ host, port });
    s.once("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

// Polls until host:port takes a connection (the hub logs "Starting
// server" before it listens), or child has ended.
export async function waitListening(child, host, port, log = () => "") {
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error("the hub ended: " + log());
    if (await connectOnce(host, port)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
}

// One request as bytes on its own connection; the answer as status,
// headers (names in lower case) and body. The hub closes a connection
// whose request asked it to, and after every refusal.
export function raw(host, port, bytes, { hold = false } = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host, port });
    const chunks = [];
    s.on("data", (d) => chunks.push(d));
    s.on("error", reject);
    s.on("end", () => {
      const text = Buffer.concat(chunks).toString("latin1");
      const split = text.indexOf("\r\n\r\n");
      const head = text.slice(0, split).split("\r\n");
      const status = Number(head[0].split(" ")[1]);
      const headers = {};
      for (const line of head.slice(1)) {
        const colon = line.indexOf(":");
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ status, headers, body: Buffer.from(text.slice(split + 4), "latin1").toString("utf8") });
    });
    s.on("connect", () => {
      s.write(bytes);
      if (!hold) return;
    });
  });
}
