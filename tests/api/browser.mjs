// A real browser calling the hub: Debian's headless Chromium opens a page
// served on a loopback origin that the hub allows (HUB_ALLOWED_ORIGINS) and
// one on another loopback origin that it does not. Each page prints a
// receipt with fetch and the token, and reports what fetch gave back to the
// server it came from. The allowed page's receipt reaches the stand-in
// printer; the other page's request is refused and prints nothing.
//
// Usage: tests/api/run.sh browser.mjs HUB_BINARY
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { check, failed, finish, freePort, listen, raw, waitListening } from "./support.mjs";

const [hubBinary] = process.argv.slice(2);
const token = "browser-token";
// The stand-in receipt printer: keeps what it is sent.
const received = [];
const printer = net.createServer((s) => s.on("data", (d) => received.push(d)));
const printerPort = await listen(printer, "127.0.0.1");

// A page that prints a receipt through the hub and posts fetch's outcome
// back to its own server (/report).
function page(hubPort, text) {
  const payload = Buffer.from(text + "\n").toString("base64");
  return `<!doctype html><meta charset="utf-8"><title>till</title><script>
(async () => {
  let report;
  try {
    const r = await fetch("http://127.0.0.1:${hubPort}/commands/print", {
      method: "POST",
      headers: {"Authorization": "Bearer ${token}", "Content-Type": "application/json"},
      body: JSON.stringify({params: {name: "till"}, payload: "${payload}"}),
    });
    report = {status: r.status, body: await r.json()};
  } catch (e) {
    report = {refused: String(e)};
  }
  await fetch("/report", {method: "POST", body: JSON.stringify(report)});
})();
</script>`;
}

// Serves the page and resolves with the report it sends.
async function pageServer(hubPort, text) {
  let resolveReport;
  const report = new Promise((r) => (resolveReport = r));
  const server = http.createServer((req, res) => {
    if (req.method === "POST" && req.url === "/report") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        res.end("ok");
        resolveReport(JSON.parse(body));
      });
      return;
    }
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.end(page(hubPort, text));
  });
  const port = await listen(server, "127.0.0.1");
  return { server, port, report };
}

function hubCall(port, command, params) {
  return fetch(`http://127.0.0.1:${port}/commands/${command}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
    body: JSON.stringify({ params }),
  }).then((r) => r.json());
}

const home = mkdtempSync(path.join(os.tmpdir(), "hub-browser-"));
const hubPort = await freePort("127.0.0.1");
const allowed = await pageServer(hubPort, "FROM THE SHOP PAGE");
const foreign = await pageServer(hubPort, "FROM ANOTHER SITE");
const hub = spawn(hubBinary, ["-show-gui=false", "-host", "127.0.0.1", "-port", String(hubPort)], {
  env: {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_STATE_HOME: path.join(home, "state"),
    COMPANY_SLUG: "acme",
    HUB_ID: "h1",
    HUB_TOKEN: token,
    HUB_ALLOWED_ORIGINS: `http://127.0.0.1:${allowed.port}`,
  },
  stdio: ["ignore", "ignore", "pipe"],
});
let hubLog = "";
hub.stderr.on("data", (d) => (hubLog += d));
const browsers = [];
try {
  await waitListening(hub, "127.0.0.1", hubPort, () => hubLog);
  await hubCall(hubPort, "add_socket_printer", { name: "till", ip: "127.0.0.1", port: printerPort });
  await hubCall(hubPort, "set_printer_type", { name: "till", ptype: "receipt" });

  // Chrome's Private Network Access preflight, as Chrome sends it from a
  // public page: granted to the allowed origin only when asked, and to
  // another origin not at all (no Access-Control-* header of any kind).
  const preflight = (origin, extra = "") =>
    raw("127.0.0.1", hubPort, Buffer.from(
      `OPTIONS /commands/print HTTP/1.1\r\nHost: 127.0.0.1:${hubPort}\r\nOrigin: ${origin}\r\n` +
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: authorization,content-type\r\n" +
      `${extra}Connection: close\r\n\r\n`));
  const pna = "Access-Control-Request-Private-Network: true\r\n";
  const shop = `http://127.0.0.1:${allowed.port}`;
  for (const [origin, extra, status, want] of [
    [shop, pna, 204, { "access-control-allow-origin": shop, "access-control-allow-private-network": "true" }],
    [shop, "", 204, { "access-control-allow-origin": shop, "access-control-allow-private-network": undefined }],
    [`http://127.0.0.1:${foreign.port}`, pna, 403, {}],
  ]) {
    const what = `preflight from ${origin}${extra ? " asking for the private network" : ""}`;
    const r = await preflight(origin, extra);
    check(r.status === status, `${what}: status ${r.status}, want ${status}`);
    for (const [name, value] of Object.entries(want))
      check(r.headers[name] === value, `${what}: ${name} ${r.headers[name]}, want ${value}`);
    if (status === 403) {
      const cors = Object.keys(r.headers).filter((h) => h.startsWith("access-control-"));
      check(cors.length === 0, `${what}: answered ${cors.join(", ")}`);
    }
  }

  // One browser per page, each with a profile of its own.
  function open(url) {
    const profile = mkdtempSync(path.join(home, "chromium-"));
    const b = spawn(
      "chromium",
      ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
       `--user-data-dir=${profile}`, url],
      // A group of its own, so that its helpers (zygote, renderers) go
      // with it at the end.
      { stdio: "ignore", detached: true },
    );
    browsers.push(b);
    return b;
  }
  const guard = (what) =>
    new Promise((_, reject) =>
      setTimeout(() => reject(new Error(what + ": no report within 60 s")), 60000).unref());

  open(`http://127.0.0.1:${allowed.port}/`);
  const good = await Promise.race([allowed.report, guard("the allowed page")]);
  check(good.status === 200, `the allowed page: ${JSON.stringify(good)}`);
  check(good.body && !good.body.error, `the allowed page's print failed: ${JSON.stringify(good)}`);
  check(Buffer.concat(received).includes("FROM THE SHOP PAGE"), "the allowed page's receipt did not reach the printer");

  open(`http://127.0.0.1:${foreign.port}/`);
  const bad = await Promise.race([foreign.report, guard("the other page")]);
  check(bad.refused !== undefined, `the other page's request was not refused: ${JSON.stringify(bad)}`);
  // Nothing of it reached the printer, and the hub ran no print for it.
  check(!Buffer.concat(received).includes("FROM ANOTHER SITE"), "the other page printed");
  const stats = await hubCall(hubPort, "stats", {});
  check(stats.output.commands.print === 1, `prints run: ${JSON.stringify(stats.output.commands)}`);
} catch (e) {
  check(false, String(e));
} finally {
  // Every child gone before its files are removed.
  const ended = (c) => (c.exitCode !== null || c.signalCode !== null ? null : new Promise((r) => c.once("exit", r)));
  const waits = [...browsers, hub].map(ended);
  for (const b of browsers) {
    try {
      process.kill(-b.pid, "SIGKILL");
    } catch {
      // the group is gone already
    }
  }
  hub.kill("SIGKILL");
  await Promise.all(waits);
  printer.close();
  allowed.server.close();
  foreign.server.close();
  // A helper of a browser may still be closing its files in the profile.
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
if (failed()) console.log("the hub's log:\n" + hubLog);
finish("browser");
