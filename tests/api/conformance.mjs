// Holds the real hub to its API documents: docs/openapi.yaml must list
// exactly the commands and parameters that list_commands answers, and every
// answer the hub gives (successes, each kind of failure, each refusal) must
// validate against the document's schema for that operation and status.
// The same for a broker answer and the retained status against
// docs/asyncapi.yaml, over a private Mosquitto (tests/fixtures/mosquitto.sh).
//
// Usage: tests/api/run.sh conformance.mjs HUB_BINARY FIXTURES_DIR
// Prints one line per failed check and exits 1 when any failed.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { once } from "node:events";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import SwaggerParser from "@apidevtools/swagger-parser";
import specs from "@asyncapi/specs";
import Ajv2020 from "ajv/dist/2020.js";
import AjvDraft7 from "ajv";
import addFormats from "ajv-formats";
import yaml from "js-yaml";

import { check, finish, freePort, raw, waitListening } from "./support.mjs";

const [hubBinary, fixtures] = process.argv.slice(2);
const docs = path.join(process.env.HUB_REPO ?? path.join(path.dirname(fileURLToPath(import.meta.url)), "..", ".."), "docs");
const token = "conformance-token";

// ---------------------------------------------------------------------------
// The documents themselves.

const openapiText = readFileSync(path.join(docs, "openapi.yaml"), "utf8");
const openapi = yaml.load(openapiText);
await SwaggerParser.validate(structuredClone(openapi)).catch((e) =>
  check(false, "openapi.yaml is not a valid OpenAPI document: " + e.message),
);
const api = await SwaggerParser.dereference(structuredClone(openapi));

const asyncapi = yaml.load(readFileSync(path.join(docs, "asyncapi.yaml"), "utf8"));
{
  const ajv = new AjvDraft7({ strict: false, allErrors: true, validateFormats: false, meta: false, validateSchema: false });
  const validate = ajv.compile(specs.schemas["3.0.0"]);
  check(validate(asyncapi), "asyncapi.yaml is not a valid AsyncAPI 3 document: " + ajv.errorsText(validate.errors));
}

// The AsyncAPI document with every local $ref replaced by what it names.
function deref(node, root) {
  if (Array.isArray(node)) return node.map((n) => deref(n, root));
  if (node === null || typeof node !== "object") return node;
  if (typeof node.$ref === "string" && node.$ref.startsWith("#/")) {
    let at = root;
    for (const part of node.$ref.slice(2).split("/")) at = at[part];
    return deref(at, root);
  }
  return Object.fromEntries(Object.entries(node).map(([k, v]) => [k, deref(v, root)]));
}
const resolved = deref(asyncapi, asyncapi);

const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
function valid(schema, value, what) {
  const v = ajv.compile(schema);
  return check(v(value), what + ": " + ajv.errorsText(v.errors) + "\n  " + JSON.stringify(value).slice(0, 400));
}

// ---------------------------------------------------------------------------
// The real hub, on IPv6 loopback ("-host ::1"), with a private home.

async function startHub(args, env, host, port) {
  const child = spawn(hubBinary, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  await waitListening(child, host, port, () => stderr);
  return child;
}

function post(host, port, command, body, { auth = "Bearer " + token, headers = {} } = {}) {
  const data = Buffer.from(body, "utf8");
  let head = `POST /commands/${command} HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n`;
  if (auth) head += `Authorization: ${auth}\r\n`;
  for (const [k, v] of Object.entries(headers)) head += `${k}: ${v}\r\n`;
  head += `Content-Type: application/json\r\nContent-Length: ${data.length}\r\n\r\n`;
  return raw(host, port, Buffer.concat([Buffer.from(head), data]));
}

// The document's answer for path and method at status: its body schema
// (JSON or text) and header schemas.
function answerOf(p, method, status) {
  const op = api.paths[p]?.[method];
  if (!check(op, `no ${method.toUpperCase()} ${p} in openapi.yaml`)) return null;
  const r = op.responses[String(status)];
  if (!check(r, `${method.toUpperCase()} ${p}: no answer ${status} in openapi.yaml`)) return null;
  return r;
}

function conforms(p, method, answer, what) {
  const r = answerOf(p, method, answer.status);
  if (!r) return;
  for (const [name, h] of Object.entries(r.headers ?? {})) {
    const got = answer.headers[name.toLowerCase()];
    if (got === undefined) continue;  // headers are documented as may-be-present
    valid(h.schema, got, `${what}: header ${name}`);
  }
  if (!r.content) {
    check(answer.body === "", `${what}: a body where the document has none`);
    return;
  }
  const type = (answer.headers["content-type"] ?? "").split(";")[0];
  const media = r.content[type];
  if (!check(media, `${what}: content type ${type} is not the document's (${Object.keys(r.content)})`)) return;
  const value = type === "application/json" ? JSON.parse(answer.body) : answer.body;
  valid(media.schema, value, what);
}

const home = mkdtempSync(path.join(os.tmpdir(), "hub-api-"));
const env = {
  PATH: process.env.PATH,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, "config"),
  XDG_STATE_HOME: path.join(home, "state"),
  COMPANY_SLUG: "acme",
  HUB_ID: "h1",
  HUB_TOKEN: token,
};

// The version, on standard output.
{
  for (const flag of ["-version", "--version"]) {
    const out = execFileSync(hubBinary, [flag], { env }).toString();
    check(/^hub \d+\.\d+\.\d+ \([a-z0-9_]+-[a-z0-9_]+\)\n$/.test(out), `${flag} printed ${JSON.stringify(out)}`);
  }
}

const host = "::1";
const port = await freePort(host);
const children = [];
let printer;
try {
  // "-host [::1]" as well as "-host ::1": both listen on IPv6 loopback.
  {
    const p2 = await freePort(host);
    const c = await startHub(["-show-gui=false", "-host", "[::1]", "-port", String(p2)], env, host, p2);
    const r = await post(host, p2, "ping", "");
    check(r.status === 200, `-host [::1]: ping answered ${r.status}`);
    c.kill("SIGKILL");
  }
  children.push(await startHub(["-show-gui=false", "-host", host, "-port", String(port)], env, host, port));

  // The stand-in receipt printer: takes whatever is sent, answers nothing.
  const received = [];
  printer = net.createServer((s) => s.on("data", (d) => received.push(d)));
  await new Promise((r) => printer.listen(0, "127.0.0.1", r));
  const printerPort = printer.address().port;
  const closedPort = await freePort("127.0.0.1");
  // A device path the hub cannot open because it is in use: a program
  // running from that very file (opening it to write is "Text file busy").
  const held = path.join(home, "held-device");
  copyFileSync("/bin/sleep", held);
  chmodSync(held, 0o755);
  const holder = spawn(held, ["600"], { stdio: "ignore" });
  children.push(holder);
  await once(holder, "spawn");

  // The command list and parameters, both ways.
  const listed = JSON.parse((await post(host, port, "list_commands", "")).body).output;
  const documented = {};
  for (const [p, item] of Object.entries(api.paths)) {
    const m = /^\/commands\/([a-z_]+)$/.exec(p);
    if (!m || !item.post) continue;
    const body = item.post.requestBody?.content?.["application/json"]?.schema ?? {};
    const params = Object.keys(body.properties?.params?.properties ?? {});
    // list_commands names the payload among the parameters of the commands
    // that require it.
    if ((body.required ?? []).includes("payload")) params.push("payload");
    documented[m[1]] = params;
  }
  for (const [name, params] of Object.entries(listed)) {
    if (!check(name in documented, `command ${name} is not in openapi.yaml`)) continue;
    const want = [...(params ?? [])].sort().join(",");
    const got = [...documented[name]].sort().join(",");
    check(want === got, `${name}: the hub takes parameters [${want}], openapi.yaml documents [${got}]`);
  }
  for (const name of Object.keys(documented))
    check(name in listed, `openapi.yaml documents ${name}, which the hub does not have`);

  // Answers: successes, then each failure with its code.
  const calls = [
    ["ping", "{}", null],
    ["whodis", "{}", null],
    ["hub_info", "{}", null],
    ["stats", "{}", null],
    ["list_commands", "{}", null],
    ["printers", "{}", null],
    ["add_socket_printer", JSON.stringify({ params: { name: "till", ip: "127.0.0.1", port: printerPort } }), null],
    ["set_printer_type", JSON.stringify({ params: { name: "till", ptype: "receipt" } }), null],
    ["add_socket_printer", JSON.stringify({ params: { name: "gone", ip: "127.0.0.1", port: closedPort } }), null],
    ["set_printer_type", JSON.stringify({ params: { name: "gone", ptype: "receipt" } }), null],
    ["add_socket_printer", JSON.stringify({ params: { name: "held", dev: held } }), null],
    ["set_printer_type", JSON.stringify({ params: { name: "held", ptype: "receipt" } }), null],
    ["print", JSON.stringify({ params: { name: "till", job_key: "conformance-1" }, payload: "SGVsbG8K" }), null],
    ["list_jobs", "{}", null],
    ["job_status", JSON.stringify({ params: { job_key: "conformance-1" } }), null],
    // Failures: the code, and the text as it always was.
    ["print", JSON.stringify({ params: { name: "nope" }, payload: "SGVsbG8K" }), "unknown_printer",
     'unknown printer "nope": no such printer'],
    ["print", JSON.stringify({ params: { name: "Till" }, payload: "SGVsbG8K" }), "unknown_printer",
     'unknown printer "Till": no such printer (did you mean "till"?)'],
    ["print", JSON.stringify({ params: { name: "gone" }, payload: "SGVsbG8K" }), "printer_unreachable",
     `dial tcp 127.0.0.1:${closedPort}: Connection refused`],
    ["print", JSON.stringify({ params: { name: "held" }, payload: "SGVsbG8K" }), "busy",
     `open ${held}: Text file busy`],
    ["add_socket_printer", JSON.stringify({ params: { name: "p", ip: "127.0.0.1", port: "abc" } }),
     "invalid_parameter", 'invalid port "abc": expected 1 to 65535'],
    ["print", JSON.stringify({ params: { name: 42 }, payload: "SGVsbG8K" }), "invalid_parameter",
     "invalid parameter name: expected a string"],
    ["print", JSON.stringify({ params: { name: "till", wait: 500 }, payload: "SGVsbG8K" }), "invalid_parameter",
     "invalid wait: want whole seconds from 1 to 120"],
    ["list_jobs", JSON.stringify({ params: { state: "lost" } }), "invalid_parameter",
     "invalid state: lost (accepted: queued, sending, sent, printed, failed, unknown)"],
    ["job_status", JSON.stringify({ params: { id: 999 } }), "invalid_parameter", "no job with id 999"],
    ["set_printer_type", JSON.stringify({ params: { name: "till", ptype: "fax" } }), "invalid_parameter",
     "unsupported printer type: fax (accepted: a4, label, receipt, in any letter case)"],
    ["print", JSON.stringify({ params: { name: "till" } }), "missing_parameter", "missing required parameter: payload"],
    ["print", JSON.stringify({ name: "till", payload: "SGVsbG8K" }), "missing_parameter",
     'missing required parameter: name (parameters go inside "params")'],
    ["add_smb_printer", JSON.stringify({ params: { name: "x" } }), "missing_parameter",
     "missing required parameter: name, server, or share"],
    ["print", "{\"params\":", "missing_parameter",
     "missing required parameter: name (the request body is not valid JSON: line 1, column 11: unexpected end of input; expected '[', '{', or a literal)"],
    ["escpos", JSON.stringify({ params: { printer: "till", content: "not base64!" } }), "payload_invalid", null],
    ["no_such_command", "{}", "not_supported", "unknown command: no_such_command"],
  ];
  for (const [command, body, code, text] of calls) {
    const what = `${command} ${body}`;
    const r = await post(host, port, command, body);
    const pathOf = command in documented ? `/commands/${command}` : "/commands/{command}";
    conforms(pathOf, "post", r, what);
    const env = JSON.parse(r.body);
    check((env.code ?? null) === code, `${what}: code ${env.code}, want ${code} (${env.error})`);
    if (text) check(env.error === text, `${what}: error ${JSON.stringify(env.error)}, want ${JSON.stringify(text)}`);
  }
  check(Buffer.concat(received).includes("Hello"), "the stand-in printer got no receipt");

  // Refusals, each with its status and body.
  const ping = (extra, body = "") =>
    Buffer.from(`POST /commands/ping HTTP/1.1\r\nHost: hub\r\n${extra}Content-Length: ${body.length}\r\n\r\n${body}`);
  const refusals = [
    [401, "/commands/ping", "post", ping("")],
    [401, "/commands/ping", "post", ping("Authorization: Bearer wrong\r\n")],
    [400, "/commands/ping", "post", Buffer.from(`POST /commands/ping HTTP/1.1\r\nHost: hub\r\nAuthorization: Bearer ${token}\r\nTransfer-Encoding: gzip\r\n\r\n`)],
    [403, "/commands/ping", "post", ping(`Authorization: Bearer ${token}\r\nOrigin: http://elsewhere.test\r\n`)],
    [403, "/commands/{command}", "options", Buffer.from("OPTIONS /commands/ping HTTP/1.1\r\nHost: hub\r\nOrigin: http://elsewhere.test\r\n\r\n")],
    [404, "/commands/ping", "post", Buffer.from("POST /other HTTP/1.1\r\nHost: hub\r\nContent-Length: 0\r\n\r\n")],
    [405, "/commands/ping", "post", Buffer.from("GET /commands/ping HTTP/1.1\r\nHost: hub\r\n\r\n")],
    [405, "/openapi.json", "get", Buffer.from("POST /openapi.json HTTP/1.1\r\nHost: hub\r\nContent-Length: 0\r\n\r\n")],
    [405, "/commands/ping", "post", Buffer.from("OPTIONS /commands/ping HTTP/1.1\r\nHost: hub\r\n\r\n")],
    [413, "/commands/ping", "post", Buffer.from(`POST /commands/ping HTTP/1.1\r\nHost: hub\r\nAuthorization: Bearer ${token}\r\nContent-Length: 99999999999\r\n\r\n`)],
    [431, "/commands/ping", "post", ping(`X-Big: ${"x".repeat(64 * 1024)}\r\n`)],
  ];
  for (const [status, p, method, bytes] of refusals) {
    const r = await raw(host, port, bytes);
    const what = `refusal ${status} (${bytes.toString().split("\r\n")[0]})`;
    if (!check(r.status === status, `${what}: answered ${r.status} ${r.body}`)) continue;
    conforms(p, method, r, what);
    if (status === 401) check(r.headers["www-authenticate"] === "Bearer", `${what}: WWW-Authenticate ${r.headers["www-authenticate"]}`);
    if (status === 405) {
      const allow = p === "/openapi.json" ? "GET" : "POST";
      check(r.headers["allow"] === allow, `${what}: Allow ${r.headers["allow"]}`);
    }
  }
  // 503: one connection past the peer's share (64 at once from one address).
  {
    const held = [];
    for (let i = 0; i < 64; i++) {
      held.push(
        await new Promise((resolve, reject) => {
          const s = net.connect({ host, port }, () => resolve(s));
          s.on("error", reject);
        }),
      );
    }
    // The hub counts a connection once it has taken it: a request on the
    // last one answered shows all 64 are in.
    const r = await raw(host, port, ping(`Authorization: Bearer ${token}\r\n`));
    if (check(r.status === 503, `503: the 65th connection answered ${r.status}`))
      conforms("/commands/ping", "post", r, "refusal 503");
    for (const s of held) s.destroy();
  }
  // The document itself, without a token, is the one in the repository.
  {
    const r = await raw(host, port, Buffer.from("GET /openapi.json HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n"));
    check(r.status === 200, `GET /openapi.json answered ${r.status}`);
    check(JSON.stringify(JSON.parse(r.body)) === JSON.stringify(openapi), "GET /openapi.json is not docs/openapi.yaml");
  }
} finally {
  for (const c of children) c.kill("SIGKILL");
  printer?.close();
}

// ---------------------------------------------------------------------------
// The broker: a real answer, its user properties, and the retained status.
{
  const dir = path.join(home, "broker");
  const mosq = path.join(fixtures, "mosquitto.sh");
  const bport = await freePort("127.0.0.1");
  const cport = await freePort("127.0.0.1");
  execFileSync(mosq, ["init", dir], { stdio: "inherit" });
  execFileSync(mosq, ["start", dir, String(bport), String(cport)], { stdio: "inherit" });
  const hport = await freePort("127.0.0.1");
  const benv = {
    ...env,
    HUB_BROKER_URL: `mqtts://127.0.0.1:${bport}`,
    HUB_BROKER_USER: "acme/h1",
    HUB_BROKER_PASSWORD: "pw-acme/h1",
    HUB_BROKER_CA: path.join(dir, "ca.crt"),
  };
  const hub = await startHub(["-show-gui=false", "-host", "127.0.0.1", "-port", String(hport)], benv, "127.0.0.1", hport);
  const client = ["-h", "127.0.0.1", "-p", String(bport), "--cafile", path.join(dir, "ca.crt"), "-u", "observer", "-P", "pw-observer", "-V", "5"];
  try {
    // The retained status: waited for until the hub has published it.
    const status = JSON.parse(
      execFileSync("mosquitto_sub", [...client, "-t", "varend/acme/h1/status", "-C", "1", "-W", "30"]).toString(),
    );
    const statusMsg = resolved.components.messages[status.status];
    if (check(statusMsg, `status ${JSON.stringify(status)}: no such message in asyncapi.yaml`))
      valid(statusMsg.payload, status, "the retained status");

    // A command and its answer, with the answer's properties (-F %j: the
    // message as JSON, properties included).
    // mosquitto_rr subscribes to the response topic, then publishes and
    // waits for the one answer.
    const answers = [];
    for (const [auth, command, body, code, extra = []] of [
      [`Bearer ${token}`, "ping", "{}", null],
      ["Bearer wrong", "ping", "{}", null],
      [`Bearer ${token}`, "print", JSON.stringify({ params: { name: "nope", job_key: "b1" }, payload: "SGk=" }), "unknown_printer"],
      [`Bearer ${token}`, "print", JSON.stringify({ params: { name: "nope" }, payload: "SGk=" }), "missing_parameter"],
      // The service's deadline, long past, and one that cannot be read.
      [`Bearer ${token}`, "ping", "{}", "timeout", ["-D", "publish", "user-property", "deadline_ms", "1000"]],
      [`Bearer ${token}`, "ping", "{}", "invalid_parameter", ["-D", "publish", "user-property", "expires_at", "soon"]],
    ]) {
      const out = execFileSync("mosquitto_rr", [
        ...client, "-t", `varend/acme/h1/commands/${command}`, "-e", "varend/acme/h1/replies/conformance", "-m", body,
        "-q", "1", "-W", "30", "-F", "%j",
        "-D", "publish", "correlation-data", "c-1",
        "-D", "publish", "user-property", "authorization", auth, ...extra,
      ]).toString();
      answers.push([auth, command, out, code]);
      if (process.env.CONFORMANCE_DEBUG) console.log(out);
    }
    const schema = resolved.components.messages.answer.payload;
    for (const [auth, command, out, code] of answers) {
      const what = `broker answer to ${command} (${auth}, want code ${code})`;
      if (!check(out.trim(), `${what}: none`)) continue;
      const m = JSON.parse(out);
      const props = m.properties?.["user-properties"] ?? {};
      valid(resolved.components.schemas.AnswerProperties, props, `${what}: user properties`);
      const json = (m.properties?.["content-type"] ?? "").startsWith("application/json");
      const body = json ? JSON.parse(m.payload) : m.payload;
      valid(schema, body, what);
      if (json) check((body.code ?? null) === code, `${what}: code ${body.code} (${body.error})`);
      check(m.properties?.["correlation-data"] === "c-1", `${what}: correlation ${JSON.stringify(m.properties)}`);
    }
  } finally {
    hub.kill("SIGKILL");
    execFileSync(mosq, ["stop", dir]);
  }
}

rmSync(home, { recursive: true, force: true });
finish("conformance");
